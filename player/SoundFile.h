#pragma once

#include <sndfile.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// One sound file, decoded block by block as it is played, so a long file costs no more memory
// than a short one.
class SoundFile
{
public:
    enum class SampleType { Int16, Float32 };

    // Opens path and decodes its first block already, so that a file which opens but holds
    // nothing we can decode is refused here, before any audio device is touched. Only a regular
    // file is opened: a pipe, a device or a folder could keep the player waiting for sound that
    // never ends. On failure returns null and puts the reason into reason.
    static std::unique_ptr<SoundFile> open(const std::string& path, std::string& reason);
    ~SoundFile();

    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    int sampleRate() const { return m_info.samplerate; }
    int channels() const { return m_info.channels; }
    // Int16 where the file holds no more than that, so those samples reach the device unchanged.
    SampleType sampleType() const { return m_type; }
    int bytesPerFrame() const;

    // Fills out with up to frames interleaved frames of sampleType(). Returns how many it
    // wrote; fewer than asked means the end was reached, -1 that decoding failed (see error()).
    // Safe to call from the audio thread: it allocates nothing.
    sf_count_t read(void* out, sf_count_t frames);
    std::string error() const;

private:
    SoundFile(int fd, SNDFILE* file, const SF_INFO& info);
    sf_count_t decode(std::byte* out, sf_count_t frames);

    int m_fd; // ours to close: the decoder reads it but leaves it open
    SNDFILE* m_file;
    SF_INFO m_info;
    SampleType m_type;
    bool m_atEnd = false;
    bool m_failed = false;
    std::vector<std::byte> m_head; // the block decoded by open(), handed out first
    sf_count_t m_headFrames = 0;
    sf_count_t m_headUsed = 0;
};
