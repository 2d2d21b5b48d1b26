#include "player/Playback.h"

#include "player/QuietStderr.h"
#include "player/SoundFile.h"

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

namespace {

using namespace std::chrono_literals;

// A device that takes no frames for this long will not take any more.
constexpr std::chrono::milliseconds StallLimit = 5s;
// The audio thread wakes the wait for the end as soon as the sound has been heard; this is only
// how often the wait also looks whether the device is still there and still taking frames.
// Every look wakes the process, and with "Play Continuously" a sound can play for hours.
constexpr auto LookInterval = StallLimit / 2;

// How much sound PulseAudio holds for us, in milliseconds. libpulse reads it from this variable
// when the stream is made; without it SDL asks for no more than one of its own buffers, and the
// server then wakes itself and us every few milliseconds: together over 60 ms of CPU for each
// second of sound. Two seconds, as paplay asks for, let the server mix long stretches at a time.
// It delays nothing: the server starts as soon as it is filled, which SDL does at once; the
// player still ends soon after its last frame was heard (see tailFrames); and the sound stops at
// once when the player is stopped, since the server drops a closed stream's buffer.
constexpr const char* PulseLatencyVariable = "PULSE_LATENCY_MSEC";
constexpr const char* PulseLatencyMs = "2000";
// PulseAudio holds at most this many bytes for a stream, whatever it is asked for.
constexpr sf_count_t LargestServerBuffer = 4 << 20;

// What libpulse makes of the variable (a whole positive number, decimal or 0x hex, nothing
// else), or 0 when it ignores it.
unsigned long serverBufferMs()
{
    const char* text = std::getenv(PulseLatencyVariable);
    if (!text || !std::isdigit(static_cast<unsigned char>(*text)))
        return 0;
    char* rest = nullptr;
    errno = 0;
    const unsigned long ms = std::strtoul(text, &rest, 0);
    return errno == 0 && *rest == '\0' ? ms : 0;
}

// The frames a sound server holds for us: what the variable asks for, up to the server's limit,
// or else (SDL's own request) one of SDL's buffers.
sf_count_t serverBufferFrames(const SDL_AudioSpec& device, int bytesPerFrame)
{
    const unsigned long ms = serverBufferMs();
    if (ms == 0)
        return device.samples;
    const double asked = static_cast<double>(ms) * device.freq / 1000; // no overflow, whatever the setting
    return static_cast<sf_count_t>(std::min(asked, static_cast<double>(LargestServerBuffer / bytesPerFrame)));
}

// Shared with the audio thread, which hands the file over buffer by buffer and, after its last
// frame, silence until the device has taken enough of it for that frame to have been heard.
struct Feed
{
    SoundFile* file = nullptr;
    int bytesPerFrame = 0;
    // Silence that must have gone after the last frame before it has been heard: what the
    // device, and the server behind it, still hold when a buffer is handed over.
    sf_count_t tailFrames = 0;
    bool ended = false;               // audio thread only
    sf_count_t silenceHandedOver = 0; // audio thread only, since the last frame
    std::atomic<bool> failed{false};
    std::atomic<sf_count_t> handedOver{0}; // sound and silence, to tell a device that stopped taking any
    // done is set under the lock, so the wait can never miss it between its look and its sleep.
    std::mutex endLock;
    std::condition_variable endReached;
    std::atomic<bool> done{false};

    // True once the sound has been heard (or failed); false when timeout passed first.
    bool waitForEnd(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(endLock);
        return endReached.wait_for(lock, timeout, [this] { return done.load(); });
    }

    void finish()
    {
        {
            const std::lock_guard<std::mutex> locked(endLock);
            done = true;
        }
        endReached.notify_one();
    }
};

void SDLCALL fillBuffer(void* userdata, Uint8* stream, int bytes)
{
    auto* feed = static_cast<Feed*>(userdata);
    const sf_count_t wanted = bytes / feed->bytesPerFrame;

    // SDL calls this once the buffer before has been handed to the device, so the silence
    // counted here has left us.
    if (feed->ended && !feed->done && (feed->failed || feed->silenceHandedOver >= feed->tailFrames))
        feed->finish();

    sf_count_t got = 0;
    if (!feed->ended) {
        got = feed->file->read(stream, wanted);
        if (got < 0) {
            feed->failed = true;
            got = 0;
        }
        feed->ended = got < wanted;
    }
    // Both sample types we ask for are silent at zero.
    std::memset(stream + got * feed->bytesPerFrame, 0,
                static_cast<std::size_t>((wanted - got) * feed->bytesPerFrame));
    if (feed->ended)
        feed->silenceHandedOver += wanted - got;
    feed->handedOver += wanted;
}

// The smallest power of two frames that spans a sixth of a second. SDL writes each buffer to the
// sound server on its own, and every write wakes the server and SDL's audio thread: at 10 ms a
// buffer that is most of the CPU the sound costs. A longer buffer does not delay the start
// (the first is filled at once) and lengthens the wait after the last frame by itself only.
Uint16 bufferFrames(int sampleRate)
{
    Uint16 frames = 64;
    while (frames < sampleRate / 6 && frames < 32768)
        frames *= 2;
    return frames;
}

// Frames that may still be on their way to the speaker when SDL takes a buffer from us.
sf_count_t heldBehind(const char* driverName, const SDL_AudioSpec& device, int bytesPerFrame)
{
    const std::string_view driver = driverName ? driverName : "";
    if (driver == "disk" || driver == "dummy")
        return 0; // written out at once
    // A PulseAudio stream: SDL's own, or ALSA's, whose default device often is PulseAudio. It
    // keeps its buffer full, so once as much silence as it holds has followed the last frame,
    // that frame has been played; one buffer of ours more makes sure of it.
    if (driver == "pulseaudio" || driver == "alsa")
        return serverBufferFrames(device, bytesPerFrame) + device.samples;
    return 2 * static_cast<sf_count_t>(device.samples); // another server's client: a buffer or so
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
    // Set before SDL starts any thread; a value of the user's own is kept.
    setenv(PulseLatencyVariable, PulseLatencyMs, 0);
    SDL_SetMainReady();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return fail(PlaybackResult::Status::NoDevice, std::string("no audio device: ") + SDL_GetError());

    Feed feed;
    feed.file = &file;
    feed.bytesPerFrame = file.bytesPerFrame();

    SDL_AudioSpec wanted{};
    wanted.freq = file.sampleRate();
    wanted.format = file.sampleType() == SoundFile::SampleType::Int16 ? AUDIO_S16SYS : AUDIO_F32SYS;
    wanted.channels = static_cast<Uint8>(file.channels());
    wanted.samples = bufferFrames(file.sampleRate());
    wanted.callback = fillBuffer;
    wanted.userdata = &feed;

    // No changes allowed: the device opens at the file's own rate and channels, and where it
    // cannot take them the server or SDL converts behind the callback, which therefore always
    // sees the file's own layout. PulseAudio takes any.
    SDL_AudioSpec obtained{};
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device == 0) {
        std::string reason = std::string("no audio device: ") + SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return fail(PlaybackResult::Status::NoDevice, std::move(reason));
    }
    feed.tailFrames = heldBehind(SDL_GetCurrentAudioDriver(), obtained, feed.bytesPerFrame);
    SDL_PauseAudioDevice(device, 0);

    PlaybackResult result;
    sf_count_t lastHandedOver = -1;
    auto lastProgress = std::chrono::steady_clock::now();
    while (!feed.waitForEnd(LookInterval)) {
        const sf_count_t handedOver = feed.handedOver;
        const auto now = std::chrono::steady_clock::now();
        if (handedOver != lastHandedOver) {
            lastHandedOver = handedOver;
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

    SDL_CloseAudioDevice(device); // also waits for the audio thread, so the file is ours again
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (feed.failed)
        result = fail(PlaybackResult::Status::FileUnusable, "cannot be decoded: " + file.error());
    return result;
}
