#include "engine/GainTrace.h"

#include "engine/VectorClones.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace korvane
{

namespace
{

// ln x for positive normal x, NaN for NaN, within about 1.5 units in the last place: no branch or
// library call, so the trace loops vectorise.
__attribute__((always_inline)) inline double naturalLog(double x) noexcept
{
    const auto bits = std::bit_cast<std::uint64_t>(x);
    const std::uint64_t mantissa = bits & 0x000fffffffffffffULL;
    // x = 2^e * m with m in [sqrt(1/2), sqrt(2)), so that f = m - 1 is small either side of 1.
    const std::uint64_t upper = mantissa > 0x6a09e667f3bcdULL ? 1 : 0;
    const double m = std::bit_cast<double>(mantissa | (0x3ff0000000000000ULL - (upper << 52)));
    // The exponent field as a double: its bits below 2^52's exponent, less 2^52 and the bias.
    const double field = std::bit_cast<double>(((bits >> 52) + upper) | 0x4330000000000000ULL);
    const double e = field - (0x1p52 + 1023.0);
    const double f = m - 1.0; // exact
    // ln m = 2 atanh(s) with s = f/(2 + f), |s| < 0.1716: the series to s^21 leaves below 1e-19.
    const double s = f / (2.0 + f);
    const double z = s * s;
    const double z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
    const double series = ((1.0 / 3.0 + z * (1.0 / 5.0)) + z2 * (1.0 / 7.0 + z * (1.0 / 9.0))) +
                          z4 * ((1.0 / 11.0 + z * (1.0 / 13.0)) + z2 * (1.0 / 15.0 + z * (1.0 / 17.0))) +
                          z8 * (1.0 / 19.0 + z * (1.0 / 21.0));
    const double logM = (s + s) + (s + s) * (z * series);
    constexpr double ln2High = 0x1.62e42fefa3800p-1; // trailing zeros: e * ln2High is exact
    constexpr double ln2Low = 0x1.ef35793c76730p-45;
    return (e * ln2High + (e * ln2Low + logM)) + (x - x); // x - x: NaN for NaN, else 0
}

__attribute__((always_inline)) inline float decibels(double gainOverIdle) noexcept
{
    // 20 log10 as a multiple of the natural logarithm.
    constexpr double decibelsPerNeper = 8.685889638065035; // 20 / ln 10
    return static_cast<float>(decibelsPerNeper * naturalLog(std::max(std::min(gainOverIdle, 1.0), 1e-6)));
}

} // namespace

KORVANE_VECTOR_CLONES
void traceLinkedGain(float* trace, const float* gains, double idleGain, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        trace[i] = decibels(gains[i] / idleGain);
}

KORVANE_VECTOR_CLONES
void traceUnlinkedGain(float* trace, const float* leftGains, double leftIdle, const float* rightGains,
                       double rightIdle, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        trace[i] = decibels(std::min(leftGains[i] / leftIdle, rightGains[i] / rightIdle));
}

} // namespace korvane
