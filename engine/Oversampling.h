#pragma once

#include <vector>

namespace korvane
{

// Oversampling plan of a model at base rate fs: factor 4 below 60 kHz, 2 below 120 kHz, else 1.
struct OversamplingPlan
{
    int factor = 4;
    int halfLength = 43; // Gh, in base-rate samples
    int latencySamples = 86;

    static OversamplingPlan forRate(double sampleRate, bool lowLatency) noexcept;
    int historyLength() const noexcept { return 2 * halfLength + 2; } // Jlen
};

// Linear-phase Kaiser-windowed low-pass at the oversampled rate, normalised to unity DC gain:
// 2*factor*Gh + 1 taps, cutoff just below the base-rate Nyquist at 4x and near 26 kHz otherwise.
std::vector<double> designLinearPhaseTaps(int factor);

// Minimum-phase stored taps of the low-latency engine, as doubles.
std::vector<double> loadMinimumPhaseTaps(int factor);

// Zeroth-order modified Bessel function by its power series (40 terms).
double besselI0(double x) noexcept;

// Nearest integer with halves away from zero, at least 1: sample counts derived from a rate.
int samplesFor(double seconds, double sampleRate) noexcept;

} // namespace korvane
