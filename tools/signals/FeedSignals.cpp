// korvane-feed-signals drums|vocal OUT.wav|- [SECONDS]: deterministic material to feed the editor's
// meters (korvane-snapshot --feed) with, synthesised here. "drums" is a 120 BPM loop of kick,
// snare and hats peaking near -1 dBFS: sharp onsets for the transient view and a pumping history.
// "vocal" is a sung phrase of vowels on a glottal source with vibrato and the odd consonant, at
// about -16 dBFS RMS: sustained material that keeps the needle up and the history smooth.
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
constexpr double twoPi = 2.0 * std::numbers::pi;

int at(double seconds)
{
    return static_cast<int>(std::lround(seconds * sampleRate));
}

void add(std::vector<double>& x, int index, double value)
{
    if (index >= 0 && index < static_cast<int>(x.size()))
        x[static_cast<size_t>(index)] += value;
}

std::vector<double> drums(double seconds)
{
    std::vector<double> x(static_cast<size_t>(at(seconds)), 0.0);
    Noise noise;
    const double beat = 0.5;
    for (int b = 0; b * beat < seconds; ++b)
    {
        const double t0 = b * beat;
        const int inBar = b % 4;
        // Kick on 1 and 3, and on the "and" of 4 every other bar: a pitch drop with a beater click.
        std::vector<double> kicks;
        if (inBar == 0 || inBar == 2)
            kicks.push_back(t0);
        if (inBar == 3 && (b / 4) % 2 == 1)
            kicks.push_back(t0 + beat / 2.0);
        for (double start : kicks)
        {
            double phase = 0.0;
            for (int i = 0; i < at(0.5); ++i)
            {
                const double t = i / sampleRate;
                phase += twoPi * (48.0 + 102.0 * std::exp(-t / 0.035)) / sampleRate;
                const double click = i < at(0.004) ? 0.4 * noise.next() * (1.0 - t / 0.004) : 0.0;
                add(x, at(start) + i, 0.7 * (std::sin(phase) * std::exp(-t / 0.22) + click));
            }
        }
        // Snare on 2 and 4: a 190 Hz shell under brightened noise.
        if (inBar == 1 || inBar == 3)
        {
            double previous = 0.0;
            for (int i = 0; i < at(0.3); ++i)
            {
                const double t = i / sampleRate;
                const double n = noise.next();
                add(x, at(t0) + i,
                    0.5 * (0.55 * std::sin(twoPi * 190.0 * t) * std::exp(-t / 0.05) +
                           0.6 * (n - 0.7 * previous) * std::exp(-t / 0.11)));
                previous = n;
            }
        }
        // Closed hats in eighths.
        for (int h = 0; h < 2; ++h)
        {
            double p1 = 0.0, p2 = 0.0;
            for (int i = 0; i < at(0.12); ++i)
            {
                const double t = i / sampleRate;
                const double n = noise.next();
                add(x, at(t0 + h * beat / 2.0) + i,
                    (h == 0 ? 0.04 : 0.025) * (n - 2.0 * p1 + p2) * std::exp(-t / 0.02));
                p2 = p1;
                p1 = n;
            }
        }
    }
    return x;
}

// A two-pole resonator: one formant of the vocal tract.
struct Formant
{
    double a1 = 0.0, a2 = 0.0, gain = 0.0, y1 = 0.0, y2 = 0.0;
    void set(double hz, double bandwidthHz)
    {
        const double r = std::exp(-std::numbers::pi * bandwidthHz / sampleRate);
        a1 = 2.0 * r * std::cos(twoPi * hz / sampleRate);
        a2 = -r * r;
        gain = 1.0 - r;
    }
    double step(double v)
    {
        const double y = gain * v + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

std::vector<double> vocal(double seconds)
{
    std::vector<double> x(static_cast<size_t>(at(seconds)), 0.0);
    Noise noise;
    Formant f1, f2, f3;
    // "ah", "oh", "ee": first three formants (Hz).
    const double vowels[3][3] = {{700.0, 1220.0, 2600.0}, {500.0, 900.0, 2400.0}, {300.0, 2200.0, 3000.0}};
    const double notes[] = {196.0, 220.0, 246.9, 220.0, 196.0, 174.6, 196.0, 261.6, 246.9, 220.0};
    const double lengths[] = {0.9, 0.45, 0.6, 1.2, 0.5, 0.5, 0.9, 0.7, 0.45, 1.4};
    double t0 = 0.2, phase = 0.0;
    for (int k = 0; t0 < seconds - 0.3; ++k)
    {
        const double hz = notes[k % 10], length = lengths[k % 10];
        const double loudness = 0.55 + 0.1 * ((k * 7) % 5);
        const auto& vowel = vowels[k % 3];
        f1.set(vowel[0], 110.0);
        f2.set(vowel[1], 120.0);
        f3.set(vowel[2], 160.0);
        const int start = at(t0);
        for (int i = 0; i < at(length + 0.08); ++i)
        {
            const double t = i / sampleRate;
            // 40 ms onset, slow swell, 80 ms release; vibrato fading in over 0.3 s.
            const double envelope = std::min(1.0, t / 0.04) *
                                    (t < length ? 1.0 : std::max(0.0, 1.0 - (t - length) / 0.08)) *
                                    (0.85 + 0.15 * std::sin(twoPi * 0.8 * t));
            const double f = hz * (1.0 + 0.012 * std::sin(twoPi * 5.5 * t) * std::min(1.0, t / 0.3));
            phase += f / sampleRate;
            phase -= std::floor(phase);
            const double source = (2.0 * phase - 1.0) - 0.3 * std::sin(twoPi * phase);
            const double consonant = t < 0.03 && k % 3 == 0 ? 0.5 * noise.next() * (1.0 - t / 0.03) : 0.0;
            const double voiced = f1.step(source) + 0.6 * f2.step(source) + 0.25 * f3.step(source);
            add(x, start + i, loudness * envelope * (2.5 * voiced + consonant));
        }
        t0 += length + 0.12;
    }
    return x;
}

} // namespace

int main(int argc, char** argv)
{
    korvane::StandardStreams::claim();
    korvane::TemporaryFiles::removeOnSignal();
    const bool known =
        argc >= 3 && (std::strcmp(argv[1], "drums") == 0 || std::strcmp(argv[1], "vocal") == 0);
    const double seconds = argc >= 4 ? std::atof(argv[3]) : 12.0;
    if (!known || argc > 4 || !(seconds >= 1.0 && seconds <= 600.0))
    {
        std::fprintf(stderr,
                     "usage: korvane-feed-signals drums|vocal OUT.wav|- [SECONDS, 1..600, default 12]\n");
        return 2;
    }
    const bool isDrums = std::strcmp(argv[1], "drums") == 0;
    auto x = isDrums ? drums(seconds) : vocal(seconds);

    // Drums peak at -1 dBFS; the voice sits at -16 dBFS RMS.
    double peak = 0.0, sumSquares = 0.0;
    for (double v : x)
    {
        peak = std::max(peak, std::abs(v));
        sumSquares += v * v;
    }
    const double rms = std::sqrt(sumSquares / static_cast<double>(x.size()));
    const double scale = isDrums ? std::pow(10.0, -1.0 / 20.0) / std::max(peak, 1e-9)
                                 : std::pow(10.0, -16.0 / 20.0) / std::max(rms, 1e-9);

    return korvane::writeStereoWav24("korvane-feed-signals", argv[2], x, x, scale, sampleRate) ? 0 : 1;
}
