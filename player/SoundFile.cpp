#include "player/SoundFile.h"

#include "player/QuietStderr.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr sf_count_t HeadFrames = 4096;

SoundFile::SampleType sampleTypeFor(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
    case SF_FORMAT_DPCM_8:
    case SF_FORMAT_DPCM_16:
    case SF_FORMAT_ALAC_16:
        return SoundFile::SampleType::Int16;
    default:
        // Deeper or lossy encodings: float keeps what 16 bits would cut off.
        return SoundFile::SampleType::Float32;
    }
}

// Why a file of this type is no sound file, or nothing for a regular file.
const char* notASoundFile(mode_t mode)
{
    if (S_ISREG(mode))
        return nullptr;
    if (S_ISDIR(mode))
        return "is a folder, not a sound file";
    if (S_ISFIFO(mode))
        return "is a pipe, not a sound file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "is a device, not a sound file";
    return "is not a regular file";
}

// The open file behind path, when it is a regular file; -1 with the reason otherwise.
int openRegularFile(const std::string& path, std::string& reason)
{
    // Looked at first, so that a device is never opened at all: opening one can have effects of
    // its own (a tape rewinds, a terminal becomes ours).
    struct stat status = {};
    if (::stat(path.c_str(), &status) != 0) {
        reason = std::strerror(errno);
        return -1;
    }
    if (const char* why = notASoundFile(status.st_mode)) {
        reason = why;
        return -1;
    }
    // The name may have been pointed elsewhere since: what counts is what was opened. Without
    // O_NONBLOCK a pipe swapped in now would keep this open waiting for a writer forever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return -1;
    }
    if (::fstat(fd, &status) != 0) {
        reason = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (const char* why = notASoundFile(status.st_mode)) {
        reason = why;
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Started with standard error closed, the file lands on its number, where silencing the
    // libraries would put /dev/null in its place: keep it above the standard three.
    if (fd <= STDERR_FILENO) {
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        ::close(fd);
        if (moved < 0) {
            reason = std::strerror(errno);
            return -1;
        }
        return moved;
    }
    return fd;
}

} // namespace

std::unique_ptr<SoundFile> SoundFile::open(const std::string& path, std::string& reason)
{
    if (path.empty()) {
        reason = "no file named";
        return nullptr;
    }
    const int fd = openRegularFile(path, reason);
    if (fd < 0)
        return nullptr;
    // Decoders report damage on standard error themselves (mpg123 a line per bad frame), while
    // the player's one line says it all.
    const QuietStderr quiet;
    // The descriptor just checked is the one decoded: the name is not looked up again.
    SF_INFO info{};
    SNDFILE* handle = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    if (!handle) {
        reason = sf_strerror(nullptr);
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<SoundFile> file(new SoundFile(fd, handle, info));
    if (info.channels < 1 || info.samplerate < 1) {
        reason = "no usable sample rate or channel count";
        return nullptr;
    }

    file->m_head.resize(static_cast<std::size_t>(HeadFrames * file->bytesPerFrame()));
    file->m_headFrames = file->decode(file->m_head.data(), HeadFrames);
    if (file->m_headFrames < 0) {
        reason = "cannot be decoded: " + file->error();
        return nullptr;
    }
    if (file->m_headFrames == 0) {
        reason = "holds no sound";
        return nullptr;
    }
    return file;
}

SoundFile::SoundFile(int fd, SNDFILE* file, const SF_INFO& info)
    : m_fd(fd), m_file(file), m_info(info), m_type(sampleTypeFor(info.format))
{
}

SoundFile::~SoundFile()
{
    sf_close(m_file);
    ::close(m_fd);
}

int SoundFile::bytesPerFrame() const
{
    const int sampleBytes = m_type == SampleType::Int16 ? sizeof(short) : sizeof(float);
    return sampleBytes * m_info.channels;
}

sf_count_t SoundFile::read(void* out, sf_count_t frames)
{
    auto* target = static_cast<std::byte*>(out);
    const sf_count_t fromHead = std::min(frames, m_headFrames - m_headUsed);
    if (fromHead > 0) {
        std::memcpy(target, m_head.data() + m_headUsed * bytesPerFrame(),
                    static_cast<std::size_t>(fromHead * bytesPerFrame()));
        m_headUsed += fromHead;
    }
    if (fromHead == frames || m_atEnd)
        return fromHead;
    const sf_count_t decoded = decode(target + fromHead * bytesPerFrame(), frames - fromHead);
    return decoded < 0 ? -1 : fromHead + decoded;
}

sf_count_t SoundFile::decode(std::byte* out, sf_count_t frames)
{
    // The samples are written into raw bytes: the audio buffer, or our own head block.
    const sf_count_t decoded = m_type == SampleType::Int16
                                   ? sf_readf_short(m_file, reinterpret_cast<short*>(out), frames)
                                   : sf_readf_float(m_file, reinterpret_cast<float*>(out), frames);
    if (decoded < frames) {
        m_atEnd = true;
        // A short read is the normal end of the file unless the decoder says otherwise.
        if (sf_error(m_file) != SF_ERR_NO_ERROR) {
            m_failed = true;
            return -1;
        }
    }
    return decoded;
}

std::string SoundFile::error() const
{
    return m_failed ? sf_strerror(m_file) : std::string();
}
