/*
 * Builds test signals (sines, bursts, impulses, drum-like hits) and measures them (RMS, peak,
 * single-frequency amplitude, delay, peak position). Generators return vectors of the requested
 * length. Measurers take a half-open range [begin, end), and for rms and peak a negative end means
 * the whole vector. Levels convert between linear gain and dB with 20·log10. None of the functions
 * check bounds, so callers must pass indices inside the vectors.
 */
#include "Signals.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvane::test
{

namespace
{
int endOf(const std::vector<float>& x, int end)
{
    return end < 0 ? static_cast<int>(x.size()) : end;
}
} // namespace

std::vector<float> sine(double frequencyHz, double amplitude, double sampleRate, int numSamples, double phase)
{
    std::vector<float> out(static_cast<size_t>(numSamples));
    // Radians per sample; for example, 1000 Hz at 48000 Hz gives about 0.1309.
    const double w = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    for (int n = 0; n < numSamples; ++n)
        out[n] = static_cast<float>(amplitude * std::sin(w * n + phase));
    return out;
}

std::vector<float> drumHits(int numSamples, int period, float amplitude, double sampleRate)
{
    std::vector<float> x(static_cast<size_t>(numSamples), 0.0f);
    // The first hit starts at period / 4 and each later one a period further on; each lasts one
    // period, cut short at the end. For example, period 4800 starts hits at 1200, 6000, 10800 and
    // so on.
    for (int start = period / 4; start < numSamples; start += period)
        for (int i = 0; i < std::min(numSamples - start, period); ++i)
        {
            const double t = i / sampleRate;
            // A 180 Hz sine decaying with a 60 ms time constant, plus a click at 0.3 × amplitude
            // decaying over 2 ms.
            x[static_cast<size_t>(start + i)] =
                amplitude *
                static_cast<float>(std::exp(-t / 0.06) * std::sin(2.0 * std::numbers::pi * 180.0 * t) +
                                   0.3 * std::exp(-t / 0.002));
        }
    return x;
}

std::vector<float> impulse(int numSamples, int position, float amplitude)
{
    std::vector<float> out(static_cast<size_t>(numSamples), 0.0f);
    // position must lie in [0, numSamples).
    out[position] = amplitude;
    return out;
}

std::vector<float> burst(double frequencyHz, double amplitude, double sampleRate, int numSamples, int start,
                         int length)
{
    std::vector<float> out(static_cast<size_t>(numSamples), 0.0f);
    const double w = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    // The sine's phase restarts at zero at start, and the burst is clipped at numSamples.
    for (int n = start; n < std::min(numSamples, start + length); ++n)
        out[n] = static_cast<float>(amplitude * std::sin(w * (n - start)));
    return out;
}

double rms(const std::vector<float>& x, int begin, int end)
{
    end = endOf(x, end);
    double sum = 0.0;
    for (int n = begin; n < end; ++n)
        sum += static_cast<double>(x[n]) * x[n];
    // An empty range gives 0 instead of dividing by zero.
    return end > begin ? std::sqrt(sum / (end - begin)) : 0.0;
}

double peak(const std::vector<float>& x, int begin, int end)
{
    end = endOf(x, end);
    double m = 0.0;
    for (int n = begin; n < end; ++n)
        m = std::max(m, static_cast<double>(std::abs(x[n])));
    return m;
}

double toDb(double gain)
{
    // The floor makes silence read -600 dB instead of minus infinity.
    return 20.0 * std::log10(std::max(gain, 1e-30));
}

double fromDb(double db)
{
    return std::pow(10.0, db / 20.0);
}

double toneAmplitude(const std::vector<float>& x, double frequencyHz, double sampleRate, int begin, int end)
{
    const double w = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    double re = 0.0, im = 0.0;
    for (int n = begin; n < end; ++n)
    {
        re += x[n] * std::cos(w * n);
        im -= x[n] * std::sin(w * n);
    }
    // This is one DFT bin. A sine of amplitude A gives a magnitude near A·N/2, so 2/N recovers A
    // exactly over whole cycles.
    return 2.0 * std::hypot(re, im) / (end - begin);
}

int delayByCrossCorrelation(const std::vector<float>& x, const std::vector<float>& y, int maxLag)
{
    int best = 0;
    double bestValue = -1e300;
    // Only non-negative lags are tried, so y is assumed to trail x. Strict > keeps the smallest
    // lag on ties.
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        for (size_t n = static_cast<size_t>(lag); n < y.size() && n - lag < x.size(); ++n)
            sum += static_cast<double>(x[n - lag]) * y[n];
        if (sum > bestValue)
        {
            bestValue = sum;
            best = lag;
        }
    }
    return best;
}

int peakIndex(const std::vector<float>& x)
{
    int best = 0;
    // Ties keep the earliest index; an empty vector returns 0.
    for (int n = 1; n < static_cast<int>(x.size()); ++n)
        if (std::abs(x[n]) > std::abs(x[best]))
            best = n;
    return best;
}

} // namespace korvane::test
