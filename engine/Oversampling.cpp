/*
 * Picks an oversampling factor, filter half-length and latency from the base rate, builds
 * Kaiser-windowed sinc taps or copies the stored minimum-phase ones, and rounds durations to
 * sample counts.
 */
#include "engine/Oversampling.h"

#include "engine/TrackFilterTaps.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvane
{

OversamplingPlan OversamplingPlan::forRate(double sampleRate, bool lowLatency) noexcept
{
    OversamplingPlan p;
    // 44100 or 48000 Hz gives 4, 96000 Hz gives 2, and 192000 Hz gives 1.
    p.factor = sampleRate < 60000.0 ? 4 : (sampleRate < 120000.0 ? 2 : 1);
    p.halfLength = p.factor == 1 ? 60 : 43;
    // Without low latency the delay is the linear-phase filter's centre: 86 samples at factors 4
    // and 2, and 120 at factor 1.
    p.latencySamples = lowLatency ? (p.factor == 4 ? 4 : (p.factor == 2 ? 7 : 13)) : 2 * p.halfLength;
    return p;
}

double besselI0(double x) noexcept
{
    double sum = 1.0, term = 1.0;
    const double half = x / 2.0;
    for (int k = 1; k < 40; ++k)
    {
        const double ratio = half / k;
        // Each term is the previous one times (x/2k)^2, so term k is (x/2)^(2k)/(k!)^2 without any
        // factorials.
        term *= ratio * ratio;
        sum += term;
    }
    return sum;
}

std::vector<double> designLinearPhaseTaps(int factor)
{
    double beta = 22.469, cutoff = 0.49344;
    int halfLength = 43;
    if (factor == 2)
    {
        beta = 21.75;
        cutoff = 0.27844;
    }
    else if (factor == 1)
    {
        beta = 17.375;
        cutoff = 0.13375;
        halfLength = 60;
    }
    // At factor 4, m = 172 and n = 345 taps, centred on index m.
    const int m = factor * halfLength;
    const int n = 2 * m + 1;
    const double fc = cutoff / factor; // cutoff as a fraction of the oversampled rate
    const double i0Beta = besselI0(beta);

    std::vector<double> taps(static_cast<size_t>(n));
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double d = i - m;
        const double r = d / m;
        const double window = besselI0(beta * std::sqrt(std::max(1.0 - r * r, 0.0))) / i0Beta;
        const double ideal =
            d == 0 ? 2.0 * fc : std::sin(2.0 * std::numbers::pi * fc * d) / (std::numbers::pi * d);
        taps[i] = ideal * window;
        sum += taps[i];
    }
    // Dividing by the sum gives unity DC gain after windowing.
    for (double& t : taps)
        t /= sum;
    return taps;
}

std::vector<double> loadMinimumPhaseTaps(int factor)
{
    const auto stored = trackFilterTaps(factor);
    return {stored.begin(), stored.end()};
}

int samplesFor(double seconds, double sampleRate) noexcept
{
    const double n = std::round(seconds * sampleRate); // std::round: halves away from zero
    return n >= 1.0 ? static_cast<int>(n) : 1;
}

} // namespace korvane
