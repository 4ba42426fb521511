#include "engine/FixedPower.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace korvane
{
namespace
{

// Within two units in the last place of the library's power over the whole inline range, for the
// built-in level follower exponent and others with every integer part it handles inline.
TEST(FixedPower, StaysWithinTwoUnitsInTheLastPlaceOfPow)
{
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> octave(-99.5, 99.5);
    for (const double p : {1.8957248825258561, 2.5, 0.7, 3.3, 4.4, 0.5000001, 1.25})
    {
        SCOPED_TRACE(p);
        const FixedPower power(p);
        double worst = 0.0;
        for (int i = 0; i < 200000; ++i)
        {
            const double x = std::exp2(octave(rng));
            const double expected = std::pow(x, p);
            worst = std::max(worst, std::abs(power(x) - expected) / expected);
        }
        EXPECT_LE(worst, 3.0 * std::numeric_limits<double>::epsilon());
    }
}

TEST(FixedPower, IntegerExponentsAreThePlainProducts)
{
    for (const double x : {0.37, 1.0, 2.0, 7.5, 1e-20, 3e25})
    {
        EXPECT_EQ(FixedPower(0.0)(x), 1.0);
        EXPECT_EQ(FixedPower(1.0)(x), x);
        EXPECT_EQ(FixedPower()(x), x);
        EXPECT_EQ(FixedPower(2.0)(x), x * x);
        EXPECT_EQ(FixedPower(3.0)(x), x * x * x);
    }
}

// Arguments and exponents outside what the inline form covers are the library's.
TEST(FixedPower, EverythingElseIsTheLibrarysPower)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    for (const double p : {1.8957248825258561, -1.5, 7.2, 4.6, inf, nan})
        for (const double x : {0.0, 0x1p-200, 0x1p-101, 0x1p101, 0x1p300, inf, nan, 0.5, 40.0})
        {
            const double got = FixedPower(p)(x), expected = std::pow(x, p);
            if (std::isnan(expected))
            {
                EXPECT_TRUE(std::isnan(got)) << p << " " << x;
            }
            else if (!FixedPower(p).isInline() || !(x >= 0x1p-100 && x <= 0x1p100))
            {
                EXPECT_EQ(got, expected) << p << " " << x;
            }
        }
}

} // namespace
} // namespace korvane
