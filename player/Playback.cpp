#include "player/Playback.h"

#include "player/QuietStderr.h"
#include "player/SoundFile.h"

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The audio thread wakes the wait for the end as soon as the last frame is handed over; this is
// only how often the wait also looks whether the device is still there and still taking frames.
// Every look wakes the process, so a look every few milliseconds would cost more CPU than the
// whole sound.
constexpr auto LookInterval = 100ms;
// A device that takes no frames for this long will not take any more.
constexpr auto StallLimit = 5s;

// Shared with the audio thread. The callback stores length before position, and the waiting
// side reads position before length: so position >= length is only ever seen once the last
// frame has really been handed to the device, even when the header announced too few frames.
struct Feed
{
    SoundFile* file = nullptr;
    sf_count_t announced = 0;
    bool ended = false; // audio thread only
    std::atomic<bool> failed{false};
    std::atomic<sf_count_t> position{0};
    std::atomic<sf_count_t> length{0};
    // Held by the waiting side while it compares position and length, so a wake-up sent after
    // the last store can never fall between its comparison and its sleep.
    std::mutex endLock;
    std::condition_variable endReached;

    bool atEnd() const
    {
        const sf_count_t handedOver = position;
        return handedOver >= length;
    }

    // True once the last frame has been handed over; false when timeout passed first.
    bool waitForEnd(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(endLock);
        return endReached.wait_for(lock, timeout, [this] { return atEnd(); });
    }

    void wakeWaiter()
    {
        {
            const std::lock_guard<std::mutex> passed(endLock);
        }
        endReached.notify_one();
    }
};

void SDLCALL fillBuffer(void* userdata, Uint8* stream, int bytes)
{
    auto* feed = static_cast<Feed*>(userdata);
    const int bytesPerFrame = feed->file->bytesPerFrame();
    const sf_count_t wanted = bytes / bytesPerFrame;

    sf_count_t got = 0;
    bool endedNow = false;
    if (!feed->ended) {
        got = feed->file->read(stream, wanted);
        if (got < 0) {
            feed->failed = true;
            got = 0;
        }
        feed->ended = endedNow = got < wanted;
    }
    // Both sample types we ask for are silent at zero.
    std::memset(stream + got * bytesPerFrame, 0, static_cast<std::size_t>(bytes - got * bytesPerFrame));

    const sf_count_t position = feed->position.load() + got;
    feed->length = feed->ended ? position : std::max(feed->announced, position + 1);
    feed->position = position;
    if (endedNow)
        feed->wakeWaiter();
}

// The smallest power of two frames that spans 10 ms. The last sample is heard one buffer after
// it was handed over, and closing the device waits two more, so small buffers make the program
// end soon after its sound; much smaller and sound servers start to drop out.
Uint16 bufferFrames(int sampleRate)
{
    Uint16 frames = 64;
    while (frames < sampleRate / 100 && frames < 8192)
        frames *= 2;
    return frames;
}

void SDLCALL discardLog(void*, int, SDL_LogPriority, const char*) {}

PlaybackResult fail(PlaybackResult::Status status, std::string reason)
{
    return {status, std::move(reason)};
}

} // namespace

PlaybackResult playToEnd(SoundFile& file)
{
    // SDL mixes at most this many channels; more is a property of the file, not of the device.
    if (file.channels() > 8) {
        return fail(PlaybackResult::Status::FileUnusable,
                    "has " + std::to_string(file.channels()) + " channels, more than 8 cannot be played");
    }

    const QuietStderr quiet; // until the device is closed again, so the audio thread is covered too
    SDL_LogSetOutputFunction(discardLog, nullptr);
    // SDL would otherwise turn SIGINT and SIGTERM into quit events that nobody here reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "whx3");
    SDL_SetMainReady();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return fail(PlaybackResult::Status::NoDevice, std::string("no audio device: ") + SDL_GetError());

    Feed feed;
    feed.file = &file;
    feed.announced = file.announcedFrames();
    feed.length = std::max<sf_count_t>(feed.announced, 1);

    SDL_AudioSpec wanted{};
    wanted.freq = file.sampleRate();
    wanted.format = file.sampleType() == SoundFile::SampleType::Int16 ? AUDIO_S16SYS : AUDIO_F32SYS;
    wanted.channels = static_cast<Uint8>(file.channels());
    wanted.samples = bufferFrames(file.sampleRate());
    wanted.callback = fillBuffer;
    wanted.userdata = &feed;

    // No changes allowed: where the device cannot take the file's rate or channels, SDL converts
    // behind the callback, which therefore always sees the file's own layout.
    SDL_AudioSpec obtained{};
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device == 0) {
        std::string reason = std::string("no audio device: ") + SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return fail(PlaybackResult::Status::NoDevice, std::move(reason));
    }
    SDL_PauseAudioDevice(device, 0);

    PlaybackResult result;
    sf_count_t lastPosition = -1;
    auto lastProgress = std::chrono::steady_clock::now();
    while (!feed.waitForEnd(LookInterval)) {
        const sf_count_t position = feed.position;
        const auto now = std::chrono::steady_clock::now();
        if (position != lastPosition) {
            lastPosition = position;
            lastProgress = now;
        }
        if (SDL_GetAudioDeviceStatus(device) != SDL_AUDIO_PLAYING) {
            result = fail(PlaybackResult::Status::NoDevice, "the audio device went away");
            break;
        }
        if (now - lastProgress > StallLimit) {
            result = fail(PlaybackResult::Status::NoDevice, "the audio device stopped taking sound");
            break;
        }
    }

    if (!feed.failed && result.status == PlaybackResult::Status::Played) {
        // The last frames were only handed over; they are heard during the next device buffer.
        const auto bufferPeriod =
            std::chrono::microseconds(1'000'000LL * obtained.samples / obtained.freq + 1);
        std::this_thread::sleep_for(bufferPeriod);
    }
    SDL_CloseAudioDevice(device); // also waits for the audio thread, so the file is ours again
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (feed.failed)
        result = fail(PlaybackResult::Status::FileUnusable, "cannot be decoded: " + file.error());
    return result;
}
