#include "engine/TrackFilterTaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace korvane
{
namespace
{

using Complex = std::complex<double>;

// What each stored filter must meet. Frequencies are fractions of the base rate fs; the filter runs at
// factor * fs, so its band reaches factor / 2 in these units.
struct FilterCase
{
    int factor;
    std::size_t taps;
    double passEdge;    // within 0.1 dB of 0 dB from DC up to here
    double minus3dB;    // where the magnitude crosses -3 dB
    double stopStart;   // stopband from here up to factor / 2
    double stopLimitDb; // worst allowed stopband level
    double delayBase;   // group delay near DC, in base-rate samples

    friend std::ostream& operator<<(std::ostream& os, const FilterCase& c) { return os << c.factor << "x"; }
};

const FilterCase kCases[] = {
    {4, 200, 0.4545, 0.484, 0.600, -79.0, 1.67},
    {2, 88, 0.2405, 0.269, 0.329, -78.0, 2.75},
    {1, 75, 0.1095, 0.128, 0.166, -78.0, 5.57},
};

std::vector<double> storedTaps(int factor)
{
    const auto taps = trackFilterTaps(factor);
    return {taps.begin(), taps.end()};
}

// Frequency response at f (fraction of the base rate) of taps running at factor * fs, by direct DFT.
Complex response(const std::vector<double>& h, int factor, double f)
{
    const double w = 2.0 * std::numbers::pi * f / factor;
    Complex sum{};
    for (std::size_t n = 0; n < h.size(); ++n)
        sum += h[n] * std::polar(1.0, -w * static_cast<double>(n));
    return sum;
}

double magnitudeDb(const std::vector<double>& h, int factor, double f)
{
    return 20.0 * std::log10(std::abs(response(h, factor, f)));
}

// Group delay in base-rate samples: Re(sum n h[n] e^-jwn / H(w)) / factor.
double groupDelayBase(const std::vector<double>& h, int factor, double f)
{
    const double w = 2.0 * std::numbers::pi * f / factor;
    Complex weighted{};
    for (std::size_t n = 0; n < h.size(); ++n)
        weighted += static_cast<double>(n) * h[n] * std::polar(1.0, -w * static_cast<double>(n));
    return (weighted / response(h, factor, f)).real() / factor;
}

// In-place radix-2 FFT; inverse includes the 1/size scaling.
void fft(std::vector<Complex>& x, bool inverse)
{
    const std::size_t size = x.size();
    for (std::size_t i = 1, j = 0; i < size; ++i)
    {
        std::size_t bit = size >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    for (std::size_t len = 2; len <= size; len <<= 1)
    {
        const double angle = (inverse ? 2.0 : -2.0) * std::numbers::pi / static_cast<double>(len);
        for (std::size_t start = 0; start < size; start += len)
        {
            for (std::size_t k = 0; k < len / 2; ++k)
            {
                const Complex twiddle = std::polar(1.0, angle * static_cast<double>(k));
                const Complex a = x[start + k];
                const Complex b = x[start + k + len / 2] * twiddle;
                x[start + k] = a + b;
                x[start + k + len / 2] = a - b;
            }
        }
    }
    if (inverse)
    {
        for (auto& v : x)
            v /= static_cast<double>(size);
    }
}

// The minimum-phase filter with the same magnitude as h, by folding the real cepstrum of ln|H|.
// 16384 points: the cepstrum of these filters has died away long before it could alias.
std::vector<double> minimumPhaseOf(const std::vector<double>& h)
{
    constexpr std::size_t size = 16384;
    std::vector<Complex> x(size);
    std::copy(h.begin(), h.end(), x.begin());
    fft(x, false);
    for (auto& v : x)
        v = std::log(std::max(std::abs(v), 1e-300));
    fft(x, true);
    for (std::size_t n = 1; n < size / 2; ++n)
    {
        x[n] *= 2.0;
        x[size - n] = 0.0;
    }
    fft(x, false);
    for (auto& v : x)
        v = std::exp(v);
    fft(x, true);
    std::vector<double> out(h.size());
    for (std::size_t n = 0; n < h.size(); ++n)
        out[n] = x[n].real();
    return out;
}

double maxDifferenceRelativeToPeak(const std::vector<double>& a, const std::vector<double>& b)
{
    double diff = 0.0;
    double peak = 0.0;
    for (std::size_t n = 0; n < a.size(); ++n)
    {
        diff = std::max(diff, std::abs(a[n] - b[n]));
        peak = std::max(peak, std::abs(a[n]));
    }
    return diff / peak;
}

class TrackFilters : public ::testing::TestWithParam<FilterCase>
{
};

TEST_P(TrackFilters, HaveTheirTapCountAndUnityDcGain)
{
    const FilterCase& c = GetParam();
    const auto h = storedTaps(c.factor);
    ASSERT_EQ(h.size(), c.taps);
    double sum = 0.0;
    for (const double v : h)
    {
        ASSERT_TRUE(std::isfinite(v));
        sum += v;
    }
    EXPECT_NEAR(sum, 1.0, 1e-6);
}

TEST_P(TrackFilters, PassbandStaysWithinATenthOfADecibel)
{
    const FilterCase& c = GetParam();
    const auto h = storedTaps(c.factor);
    constexpr int points = 400; // several points per ripple: the ripple period is about 1 / taps
    for (int i = 0; i <= points; ++i)
    {
        const double f = c.passEdge * i / points;
        ASSERT_LE(std::abs(magnitudeDb(h, c.factor, f)), 0.1) << "at " << f << " fs";
    }
}

TEST_P(TrackFilters, CrossMinus3dBAtTheCutoff)
{
    const FilterCase& c = GetParam();
    const auto h = storedTaps(c.factor);
    // First crossing below -3 dB, scanning up from the passband edge in steps far finer than the tolerance.
    double crossing = -1.0;
    for (double f = c.passEdge; f < c.stopStart; f += 1e-5)
    {
        if (magnitudeDb(h, c.factor, f) < -3.0)
        {
            crossing = f;
            break;
        }
    }
    EXPECT_NEAR(crossing, c.minus3dB, 0.003);
}

TEST_P(TrackFilters, StopbandStaysBelowItsLimit)
{
    const FilterCase& c = GetParam();
    const auto h = storedTaps(c.factor);
    const double top = c.factor / 2.0;
    // About 16 points per stopband ripple, so a lobe's peak is not missed by more than a fraction of a dB.
    const int points = static_cast<int>(16.0 * static_cast<double>(c.taps) * (top - c.stopStart) / top);
    double worst = -400.0;
    for (int i = 0; i <= points; ++i)
        worst = std::max(worst, magnitudeDb(h, c.factor, c.stopStart + (top - c.stopStart) * i / points));
    EXPECT_LT(worst, c.stopLimitDb);
}

TEST_P(TrackFilters, DelayLowFrequenciesByTheStatedTime)
{
    const FilterCase& c = GetParam();
    const auto h = storedTaps(c.factor);
    // DC and the bass: 0.01 fs is about 440 Hz at 44.1 kHz. A passband bump just above DC would make the DC
    // figure alone look right while the bass is delayed tenths of a sample more.
    for (const double f : {0.0, 0.005, 0.01})
        EXPECT_NEAR(groupDelayBase(h, c.factor, f), c.delayBase, 0.1) << "at " << f << " fs";
}

TEST_P(TrackFilters, AreMinimumPhase)
{
    const auto h = storedTaps(GetParam().factor);
    // Stored minimum-phase taps rebuild to themselves within 1e-6 of the peak (cepstral aliasing); moving
    // even the stopband zero pair nearest the unit circle to the outside shows as 1e-3 or more.
    EXPECT_LT(maxDifferenceRelativeToPeak(h, minimumPhaseOf(h)), 1e-4);
}

INSTANTIATE_TEST_SUITE_P(AllFactors, TrackFilters, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FilterCase>& param)
                         { return "Factor" + std::to_string(param.param.factor); });

TEST(TrackFilters, MinimumPhaseCheckRejectsTheReversedFilter)
{
    // Same magnitude, all zeros reflected outside the unit circle: the check above must see it.
    auto h = storedTaps(1);
    std::reverse(h.begin(), h.end());
    EXPECT_GT(maxDifferenceRelativeToPeak(h, minimumPhaseOf(h)), 0.1);
}

TEST(TrackFilters, OtherFactorsHaveNoTaps)
{
    for (const int factor : {-4, 0, 3, 8})
        EXPECT_TRUE(trackFilterTaps(factor).empty()) << factor;
}

} // namespace
} // namespace korvane
