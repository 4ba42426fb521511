// korvane-demo-mix OUT.wav|-: a short, deterministic stereo mix for the demo, synthesised here: six
// bars at 120 BPM that build from a lone pad to bass, hats and then the full kit with a snare
// fill, so a compressor has quiet and loud passages, transients and sustain to work on.
#include "tools/render/StandardStreams.h"
#include "tools/render/TemporaryFiles.h"
#include "tools/signals/Noise.h"
#include "tools/signals/StereoWav.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

namespace
{

using korvane::Noise;

constexpr double sampleRate = 48000.0;
constexpr double beatSeconds = 0.5; // 120 BPM
constexpr int bars = 6;
constexpr double twoPi = 2.0 * std::numbers::pi;

struct Mix
{
    std::vector<double> left, right;

    explicit Mix(int length) : left(static_cast<size_t>(length)), right(static_cast<size_t>(length)) {}

    void add(int index, double value, double pan) // pan -1 left .. +1 right, constant power
    {
        if (index < 0 || index >= static_cast<int>(left.size()))
            return;
        const double angle = (pan + 1.0) * std::numbers::pi / 4.0;
        left[static_cast<size_t>(index)] += value * std::cos(angle);
        right[static_cast<size_t>(index)] += value * std::sin(angle);
    }
};

int at(double seconds)
{
    return static_cast<int>(std::lround(seconds * sampleRate));
}

// A pitch drop from 150 to 48 Hz with a short click: the body and the beater.
void kick(Mix& mix, double start, double gain, Noise& noise)
{
    double phase = 0.0;
    for (int i = 0; i < at(0.6); ++i)
    {
        const double t = i / sampleRate;
        const double hz = 48.0 + 102.0 * std::exp(-t / 0.035);
        phase += twoPi * hz / sampleRate;
        const double body = std::sin(phase) * std::exp(-t / 0.22);
        const double click = i < at(0.004) ? 0.4 * noise.next() * (1.0 - t / 0.004) : 0.0;
        mix.add(at(start) + i, gain * (body + click), 0.0);
    }
}

// A drum tone at 190 Hz under a burst of brightened noise: the shell and the wires.
void snare(Mix& mix, double start, double gain, Noise& noise)
{
    double previous = 0.0;
    for (int i = 0; i < at(0.35); ++i)
    {
        const double t = i / sampleRate;
        const double n = noise.next();
        const double bright = n - 0.7 * previous; // tilts the noise towards the top
        previous = n;
        const double value =
            0.55 * std::sin(twoPi * 190.0 * t) * std::exp(-t / 0.05) + 0.6 * bright * std::exp(-t / 0.11);
        mix.add(at(start) + i, gain * value, -0.15);
    }
}

// Twice-differenced noise (mostly above 8 kHz) with a short or a long decay.
void hat(Mix& mix, double start, double gain, double decaySeconds, Noise& noise)
{
    double p1 = 0.0, p2 = 0.0;
    for (int i = 0; i < at(6.0 * decaySeconds); ++i)
    {
        const double t = i / sampleRate;
        const double n = noise.next();
        const double value = (n - 2.0 * p1 + p2) * 0.25;
        p2 = p1;
        p1 = n;
        mix.add(at(start) + i, gain * value * std::exp(-t / decaySeconds), 0.35);
    }
}

// A bass note: a band-limited sawtooth whose upper harmonics fade faster than the fundamental.
void bass(Mix& mix, double start, double seconds, double hz, double gain)
{
    for (int i = 0; i < at(seconds + 0.05); ++i)
    {
        const double t = i / sampleRate;
        double value = 0.0;
        for (int k = 1; k <= 10; ++k)
            value += std::sin(twoPi * k * hz * t) / k * std::exp(-t * (k - 1) * 3.0);
        const double attack = std::min(1.0, t / 0.004);
        const double release = t < seconds ? 1.0 : std::max(0.0, 1.0 - (t - seconds) / 0.05);
        mix.add(at(start) + i, gain * value * attack * release * (0.6 + 0.4 * std::exp(-t / 0.15)), 0.0);
    }
}

// A sustained chord: each voice a soft sawtooth, detuned between the two sides for width.
void pad(Mix& mix, double start, double seconds, const std::vector<double>& notes, double gain)
{
    for (int i = 0; i < at(seconds); ++i)
    {
        const double t = i / sampleRate;
        const double envelope = std::min(1.0, t / 0.35) * std::min(1.0, (seconds - t) / 0.25);
        double l = 0.0, r = 0.0;
        for (double hz : notes)
            for (int k = 1; k <= 6; ++k)
            {
                const double a = 1.0 / std::pow(k, 1.6);
                l += a * std::sin(twoPi * k * hz * 0.9985 * t);
                r += a * std::sin(twoPi * k * hz * 1.0015 * t + 0.7 * k);
            }
        mix.add(at(start) + i, gain * envelope * l, -1.0);
        mix.add(at(start) + i, gain * envelope * r, 1.0);
    }
}

} // namespace

int main(int argc, char** argv)
{
    korvane::StandardStreams::claim();
    korvane::TemporaryFiles::removeOnSignal();
    const char* usage =
        "usage: korvane-demo-mix OUT.wav\n"
        "Writes the demo mix (drums, bass and a pad, synthesised here) as a 24-bit stereo WAV;\n"
        "OUT - writes it to stdout.\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    {
        std::fputs(usage, stdout);
        return 0;
    }
    // Anything else that looks like an option is a mistake, not a file name.
    if (argc != 2 || (argv[1][0] == '-' && argv[1][1] != '\0'))
    {
        std::fputs(usage, stderr);
        return 2;
    }

    const double barSeconds = 4.0 * beatSeconds;
    Mix mix(at(bars * barSeconds + 0.5));
    Noise noise;

    // A minor, F, C, G, with the bass on the roots.
    const std::vector<std::vector<double>> chords = {
        {220.0, 261.63, 329.63}, {174.61, 220.0, 261.63}, {261.63, 329.63, 392.0}, {196.0, 246.94, 293.66}};
    const double roots[] = {55.0, 43.65, 65.41, 49.0};

    for (int bar = 0; bar < bars; ++bar)
    {
        const double t0 = bar * barSeconds;
        const int chord = bar % 4;
        pad(mix, t0, barSeconds + 0.2, chords[static_cast<size_t>(chord)], bar == 0 ? 0.05 : 0.035);

        if (bar >= 1) // bass in eighths, resting on the last one
            for (int e = 0; e < 7; ++e)
                bass(mix, t0 + e * beatSeconds / 2.0, 0.2, roots[chord] * (e == 3 ? 2.0 : 1.0), 0.32);

        if (bar >= 1) // hats from bar two, the open one on the last off-beat
            for (int e = 0; e < 8; ++e)
                hat(mix, t0 + e * beatSeconds / 2.0, (e % 2 == 0 ? 0.5 : 0.3) * (bar == 1 ? 0.6 : 1.0),
                    e == 7 ? 0.12 : 0.025, noise);

        if (bar >= 2)
        {
            for (double beat : {0.0, 1.75, 2.0})
                kick(mix, t0 + beat * beatSeconds, 0.9, noise);
            snare(mix, t0 + beatSeconds, 0.55, noise);
            if (bar < bars - 1)
                snare(mix, t0 + 3.0 * beatSeconds, 0.55, noise);
            else // a crescendo fill in sixteenths
                for (int s = 0; s < 4; ++s)
                    snare(mix, t0 + 3.0 * beatSeconds + s * beatSeconds / 4.0, 0.3 + 0.12 * s, noise);
        }
    }
    kick(mix, bars * barSeconds, 0.9, noise); // the downbeat that ends it
    pad(mix, bars * barSeconds, 0.5, chords[0], 0.035);

    // Peak at -3 dBFS.
    double peak = 0.0;
    for (size_t i = 0; i < mix.left.size(); ++i)
        peak = std::max({peak, std::abs(mix.left[i]), std::abs(mix.right[i])});
    const double scale = std::pow(10.0, -3.0 / 20.0) / peak;

    return korvane::writeStereoWav24("korvane-demo-mix", argv[1], mix.left, mix.right, scale, sampleRate) ? 0
                                                                                                          : 1;
}
