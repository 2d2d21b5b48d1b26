// Writes ding.wav, our alert chime, to the path given as the only argument. The sound is made
// here from a formula rather than shipped, so the build owns every sample of it and writes the
// same bytes each time.

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace {

constexpr int SampleRate = 44100;
constexpr double Duration = 0.6; // seconds
constexpr double Peak = 0.6;     // of full scale: an alert, not an alarm

// A struck bar: a fundamental and the bar's inharmonic second mode, which rings out sooner.
struct Partial
{
    double frequency;
    double amplitude;
    double decay; // time constant, seconds
};
constexpr Partial Partials[] = {
    {1046.5, 1.0, 0.16},         // C6
    {1046.5 * 2.756, 0.4, 0.05}, // the bar's second mode
};

constexpr double Attack = 0.003;  // a hard edge would click
constexpr double Release = 0.020; // lands on exact zero at the last sample

std::vector<short> synthesize()
{
    const int frames = static_cast<int>(Duration * SampleRate);
    std::vector<double> wave(frames);
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / SampleRate;
        double value = 0.0;
        for (const Partial& partial : Partials)
            value += partial.amplitude * std::exp(-t / partial.decay) *
                     std::sin(2.0 * std::numbers::pi * partial.frequency * t);
        const double rise = std::min(1.0, t / Attack);
        const double fall = std::min(1.0, (Duration - t - 1.0 / SampleRate) / Release);
        wave[i] = value * std::sin(rise * std::numbers::pi / 2) * std::max(0.0, fall);
    }

    double loudest = 0.0;
    for (double value : wave)
        loudest = std::max(loudest, std::abs(value));
    std::vector<short> samples(frames);
    for (int i = 0; i < frames; ++i)
        samples[i] = static_cast<short>(std::lround(wave[i] / loudest * Peak * 32767.0));
    return samples;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.wav\n", argv[0]);
        return 1;
    }
    const std::vector<short> samples = synthesize();

    SF_INFO info{};
    info.samplerate = SampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(argv[1], SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    const sf_count_t written = sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    const bool complete = written == static_cast<sf_count_t>(samples.size());
    if (sf_close(file) != 0 || !complete) {
        std::fprintf(stderr, "%s: could not write the whole chime\n", argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
