#include "engine/Oversampling.h"
#include "Signals.h"
#include "engine/GainCellModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>

namespace korvane
{
namespace
{

TEST(Oversampling, FactorTapsAndLatencyFollowTheSampleRate)
{
    struct Case
    {
        double rate;
        int factor, mixTaps, mixLatency, trackTaps, trackLatency, halfLength;
    };
    const Case cases[] = {
        {44100, 4, 345, 86, 200, 4, 43},   {48000, 4, 345, 86, 200, 4, 43},
        {60000, 2, 173, 86, 88, 7, 43},    {88200, 2, 173, 86, 88, 7, 43},
        {96000, 2, 173, 86, 88, 7, 43},    {120000, 1, 121, 120, 75, 13, 60},
        {176400, 1, 121, 120, 75, 13, 60}, {192000, 1, 121, 120, 75, 13, 60},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        GainCellModel mix, track;
        track.setLowLatency(true);
        mix.prepare(c.rate);
        track.prepare(c.rate);
        EXPECT_EQ(mix.oversamplingFactor(), c.factor);
        EXPECT_EQ(static_cast<int>(mix.filterTaps().size()), c.mixTaps);
        EXPECT_EQ(mix.latencySamples(), c.mixLatency);
        EXPECT_EQ(mix.filterHalfLength(), c.halfLength);
        EXPECT_EQ(static_cast<int>(track.filterTaps().size()), c.trackTaps);
        EXPECT_EQ(track.latencySamples(), c.trackLatency);
        EXPECT_EQ(track.filterHalfLength(), c.halfLength);
    }
    EXPECT_EQ(GainCellModel().latencySamples(), 86);
}

TEST(Oversampling, LinearPhaseTapsAreSymmetricWithUnityDcGain)
{
    for (int factor : {4, 2, 1})
    {
        SCOPED_TRACE(factor);
        const auto taps = designLinearPhaseTaps(factor);
        const double sum = std::accumulate(taps.begin(), taps.end(), 0.0);
        EXPECT_NEAR(sum, 1.0, 1e-12);
        for (size_t i = 0; i < taps.size(); ++i)
            ASSERT_EQ(taps[i], taps[taps.size() - 1 - i]) << i;
        // The centre tap of an ideal low-pass at cutoff c/factor is 2c/factor before windowing.
        EXPECT_EQ(std::max_element(taps.begin(), taps.end()) - taps.begin(),
                  static_cast<long>(taps.size() / 2));
    }
}

TEST(Oversampling, BesselSeriesMatchesKnownValues)
{
    EXPECT_DOUBLE_EQ(besselI0(0.0), 1.0);
    EXPECT_NEAR(besselI0(1.0), 1.2660658777520082, 1e-14);
    EXPECT_NEAR(besselI0(10.0) / 2815.716628466254, 1.0, 1e-12);
}

TEST(Oversampling, SampleCountsRoundHalvesAwayFromZeroAndAreAtLeastOne)
{
    EXPECT_EQ(samplesFor(0.005, 44100.0), 221); // 220.5
    EXPECT_EQ(samplesFor(0.005, 48000.0), 240);
    EXPECT_EQ(samplesFor(0.05, 44100.0), 2205);
    EXPECT_EQ(samplesFor(1e-9, 48000.0), 1);
}

// With a tiny input the model is the identity times its input and output gains (distortion terms
// are second order), so an impulse shows the interpolation and decimation filters in series:
// a response centred exactly on the latency, equal to the cascade a*sum(h[k]*h[a*i-k]).
TEST(Oversampling, ImpulseThroughInterpolationAndDecimationIsDelayedByTheLatency)
{
    for (double rate : {44100.0, 96000.0, 192000.0})
    {
        SCOPED_TRACE(rate);
        GainCellModel m;
        m.prepare(rate);
        const int latency = m.latencySamples();
        const float amplitude = 1e-5f;
        auto x = test::impulse(4 * latency, 10, amplitude);
        m.process(x.data(), nullptr, static_cast<int>(x.size()));
        EXPECT_EQ(test::peakIndex(x), 10 + latency);

        const auto& h = m.filterTaps();
        const int a = m.oversamplingFactor();
        const int n = static_cast<int>(h.size());
        const double gain = amplitude * m.constants().inputGain * m.constants().outputGain;
        double worst = 0.0;
        for (int i = 0; i <= 2 * latency; ++i)
        {
            double expected = 0.0;
            for (int k = 0; k < n; ++k)
                if (a * i - k >= 0 && a * i - k < n)
                    expected += a * h[k] * h[a * i - k];
            worst = std::max(worst, std::abs(x[10 + i] / gain - expected));
        }
        // The DC blockers (3 and 7 Hz) bend the response by about 1e-3 of the peak over this span;
        // a phase off by one oversampled step would be off by a tenth of the peak.
        EXPECT_LT(worst, 4e-3);
    }
}

// The minimum-phase filters delay low frequencies by a few samples in all (both filters together),
// never more than the latency the engine reports.
TEST(Oversampling, TrackFiltersDelayLowFrequenciesByLessThanTheReportedLatency)
{
    for (double rate : {48000.0, 96000.0, 192000.0})
    {
        SCOPED_TRACE(rate);
        GainCellModel m;
        m.setLowLatency(true);
        m.prepare(rate);
        const int n = static_cast<int>(rate);
        const double hz = 1000.0; // high enough that the DC blockers' phase lead is negligible
        auto x = test::sine(hz, 1e-4, rate, n);
        const auto in = x;
        m.process(x.data(), nullptr, n);
        // Phase of each by single-bin DFT over the second half; the lag in samples is their difference.
        auto phase = [&](const std::vector<float>& s)
        {
            double re = 0.0, im = 0.0;
            for (int i = n / 2; i < n; ++i)
            {
                re += s[i] * std::cos(2.0 * std::numbers::pi * hz * i / rate);
                im -= s[i] * std::sin(2.0 * std::numbers::pi * hz * i / rate);
            }
            return std::atan2(im, re);
        };
        const double lag = std::remainder(phase(in) - phase(x), 2.0 * std::numbers::pi) * rate /
                           (2.0 * std::numbers::pi * hz);
        const int latency = m.latencySamples();
        EXPECT_GT(lag, 0.5 * latency);
        EXPECT_LE(lag, latency);
    }
}

} // namespace
} // namespace korvane
