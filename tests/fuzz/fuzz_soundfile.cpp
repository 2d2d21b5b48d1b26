// whx3's sound file opening, on any bytes: the input is written to a file and
// opened and decoded to its end through SoundFile, exactly as whx3 does before
// playing. No crash, no undefined behaviour, no endless decoding.
//
// The first byte picks the file name's extension, which libsndfile consults
// for headerless formats.

#include "player/SoundFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char* const Extensions[] = {".wav", ".aiff", ".au",  ".flac", ".ogg", ".caf",
                                  ".w64", ".voc",  ".raw", ".snd",  ""};
constexpr size_t ExtensionCount = sizeof Extensions / sizeof *Extensions;

// A folder of this run's own; a run that ends normally leaves nothing behind.
const std::string& scratchFolder()
{
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/wardkeep-fuzz-sound.XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        return pattern;
    }();
    return folder;
}

void removeScratchFolder()
{
    for (const char* extension : Extensions)
        std::remove((scratchFolder() + "/sound" + extension).c_str());
    rmdir(scratchFolder().c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The folder first: the clean-up must run before the folder's name is gone.
    static const bool cleanUpAtExit = (scratchFolder(), std::atexit(removeScratchFolder) == 0);
    (void)cleanUpAtExit;
    const size_t pick = size > 0 ? data[0] % ExtensionCount : 0;
    const std::string path = scratchFolder() + "/sound" + Extensions[pick];

    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        std::perror(path.c_str());
        std::abort();
    }
    if (size > 1 && std::fwrite(data + 1, 1, size - 1, out) != size - 1) {
        std::perror(path.c_str());
        std::abort();
    }
    std::fclose(out);

    std::string reason;
    const auto file = SoundFile::open(path, reason);
    if (!file) {
        if (reason.empty()) {
            std::fprintf(stderr, "a refused file without a reason\n");
            std::abort();
        }
        return 0;
    }
    if (file->channels() < 1 || file->sampleRate() < 1 || file->bytesPerFrame() < 1) {
        std::fprintf(stderr, "an opened file without a usable shape\n");
        std::abort();
    }

    // Read as the audio callback does. A header may promise any length, but
    // decoding must end. Compressed silence can stand for tens of millions
    // of frames in a few kilobytes; hundreds of millions means the decoder
    // is going round in circles.
    constexpr sf_count_t Block = 1024;
    std::vector<std::byte> buffer(size_t(Block * file->bytesPerFrame()));
    sf_count_t total = 0;
    for (;;) {
        const sf_count_t got = file->read(buffer.data(), Block);
        if (got < 0 || got > Block) {
            if (got < 0 && !file->error().empty())
                break;
            std::fprintf(stderr, "read gave %lld frames for a block of %lld\n", (long long)got,
                         (long long)Block);
            std::abort();
        }
        total += got;
        if (got < Block)
            break;
        if (total > (sf_count_t(1) << 28)) {
            std::fprintf(stderr, "decoding does not end: %lld frames from %zu bytes\n", (long long)total,
                         size);
            std::abort();
        }
    }
    return 0;
}
