#include "engine/DiodeLaw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvane
{
namespace
{

long double omegaExact(long double y)
{
    long double w = y > 1.0L ? y - std::log(y) : std::exp(y);
    for (int i = 0; i < 100; ++i)
        w -= (w + std::log(w) - y) / (1.0L + 1.0L / w);
    return w;
}

// Every cell, at its edges and inside, against Newton's method in long double.
TEST(DiodeLaw, OmegaTableSolvesItsEquationToTheLastPlace)
{
    double worst = 0.0;
    for (double y = DiodeLaw::omegaLowest; y < DiodeLaw::omegaHighest; y += 1.0 / 64.0)
        for (const double offset : {0.0, 1e-12, 0.003, 0.007, 1.0 / 128.0 - 1e-12})
        {
            const double at = y + offset;
            const long double expected = omegaExact(at);
            const long double error = std::abs(DiodeLaw::omegaOf(at) - expected) / expected;
            worst = std::max(worst, static_cast<double>(error));
        }
    EXPECT_LE(worst, 2.0 * std::numeric_limits<double>::epsilon());

    EXPECT_TRUE(DiodeLaw::coversOmega(DiodeLaw::omegaLowest));
    EXPECT_TRUE(DiodeLaw::coversOmega(std::nextafter(DiodeLaw::omegaHighest, 0.0)));
    EXPECT_FALSE(DiodeLaw::coversOmega(DiodeLaw::omegaHighest));
    EXPECT_FALSE(DiodeLaw::coversOmega(std::nextafter(DiodeLaw::omegaLowest, -100.0)));
    EXPECT_FALSE(DiodeLaw::coversOmega(std::nan("")));
}

// The model's law in long double: the start, then exactly three Newton steps, ex from the last.
DiodeLaw::Solution threeNewtonSteps(long double s, long double ud, long double vd)
{
    const long double w = vd / ud;
    long double g = s <= 4.0L * ud ? w * s / (w + 1.0L) : std::max(s - ud * std::log(s / vd + 1.0L), 0.0L);
    long double ex = 0.0L;
    for (int step = 0; step < 3; ++step)
    {
        ex = std::exp(std::min((s - g) / ud, 40.0L));
        g = std::max(g - (g - (ex - 1.0L) * vd) / (ex * w + 1.0L), 0.0L);
    }
    return {static_cast<double>(g), static_cast<double>(ex * w)};
}

// Across the attack range of both model families and beyond (W from 1e-4 to 40) and drives from
// a trace to a thousand diode voltages, on the table's side of the threshold and on the steps'.
// Where three steps have not converged (W near 0.1 and S near 4 Ud leave g off by 1e-4), the
// result must still be theirs, not the exact solution.
TEST(DiodeLaw, AgreesWithTheModelsThreeNewtonStepsToRounding)
{
    double worstG = 0.0, worstExW = 0.0;
    for (const double ud : {0.03373812018018808, 0.04810973511292897})
        for (double lnW = std::log(1e-4); lnW < std::log(40.0); lnW += 0.05)
        {
            const double vd = std::exp(lnW) * ud;
            const DiodeLaw law(ud, vd);
            for (double lnX = std::log(1e-6); lnX < std::log(1000.0); lnX += 0.01)
            {
                const double s = std::exp(lnX) * ud;
                const DiodeLaw::Solution expected = threeNewtonSteps(s, ud, vd);
                for (const DiodeLaw::Solution got : {law.solve<false>(s), law.solve<true>(s)})
                {
                    // g against the scale of its own rounding: f(g) = g - Vd(e^t - 1) is formed
                    // from terms as large as g + Vd e^t.
                    const double scale = expected.current + expected.exW * ud;
                    worstG = std::max(worstG, std::abs(got.current - expected.current) / scale);
                    worstExW = std::max(worstExW, std::abs(got.exW - expected.exW) / expected.exW);
                }
            }
        }
    // y = S/Ud + W + ln W is rounded at up to 2^-50 for |y| >= 8, which bounds the table's side;
    // where three steps have not converged, the exact solution differs by 1e-12 and more.
    EXPECT_LE(worstG, 0x1p-46);
    EXPECT_LE(worstExW, 0x1p-46);
}

} // namespace
} // namespace korvane
