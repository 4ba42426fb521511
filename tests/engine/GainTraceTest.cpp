#include "engine/GainTrace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace korvane
{
namespace
{

// Over the whole range from the floor to unity, the trace is 20 log10 of the gain over the idle
// gain, to the float's last place.
TEST(GainTrace, IsTheReductionInDecibels)
{
    const double idle = static_cast<float>(0.8912509381337456);
    std::vector<float> gains, trace(4001);
    for (int i = 0; i <= 4000; ++i)
        gains.push_back(static_cast<float>(idle * std::pow(10.0, -i * 0.03 / 20.0))); // 0 to -120 dB
    traceLinkedGain(trace.data(), gains.data(), idle, 4001);
    for (int i = 0; i <= 4000; ++i)
    {
        const auto expected = static_cast<float>(20.0 * std::log10(std::max(gains[i] / idle, 1e-6)));
        EXPECT_NEAR(trace[i], expected, std::abs(expected) * std::numeric_limits<float>::epsilon()) << i;
    }
}

TEST(GainTrace, RestIsExactlyZeroAndTheFloorHoldsAndNanShows)
{
    const double idle = static_cast<float>(0.7);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> gains = {static_cast<float>(idle), 1.0f, 0.0f, -1.0f, 1e-30f, nan};
    std::vector<float> trace(gains.size());
    traceLinkedGain(trace.data(), gains.data(), idle, static_cast<int>(gains.size()));
    EXPECT_EQ(trace[0], 0.0f); // at rest
    EXPECT_EQ(trace[1], 0.0f); // above the idle gain: no reduction
    EXPECT_FLOAT_EQ(trace[2], -120.0f);
    EXPECT_FLOAT_EQ(trace[3], -120.0f);
    EXPECT_FLOAT_EQ(trace[4], -120.0f);
    EXPECT_TRUE(std::isnan(trace[5]));

    // In place, as the linked path writes it; unlinked, the deeper of the two.
    std::vector<float> inPlace = gains;
    traceLinkedGain(inPlace.data(), inPlace.data(), idle, static_cast<int>(gains.size()));
    EXPECT_EQ(inPlace[0], trace[0]);
    EXPECT_EQ(inPlace[2], trace[2]);
    const float left[] = {0.5f, 0.25f}, right[] = {0.25f, 0.5f};
    float unlinked[2];
    traceUnlinkedGain(unlinked, left, 0.5, right, 0.5, 2);
    EXPECT_FLOAT_EQ(unlinked[0], static_cast<float>(20.0 * std::log10(0.5)));
    EXPECT_FLOAT_EQ(unlinked[1], static_cast<float>(20.0 * std::log10(0.5)));
}

} // namespace
} // namespace korvane
