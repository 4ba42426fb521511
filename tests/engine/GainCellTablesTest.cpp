#include "engine/GainCellTables.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvane
{
namespace
{

struct BuiltTables : ::testing::Test
{
    BuiltTables() { tables.build(coeffs); }
    double gainAt(const GainCellTables::Family& f, double v) const { return tables.lookup(f.gain, v); }
    ModelCoefficients coeffs;
    GainCellTables tables;
};

TEST_F(BuiltTables, GridSpansTheKnotRangeWithMargin)
{
    EXPECT_NEAR(tables.xMin, -0.12, 1e-12);
    EXPECT_NEAR(tables.xMin + 4095 * tables.step, 0.36, 1e-12);
}

TEST_F(BuiltTables, RatioModeGainIsOneAtIdleAboveOneBelowAndFlatFromTheLastKnots)
{
    const auto& f = tables.ratioModes;
    // Linear interpolation between grid points costs a few parts per million on the curved slope.
    EXPECT_NEAR(gainAt(f, coeffs.idle), 1.0, 1e-5);
    EXPECT_GT(f.gain.front(), 1.0f);
    // The last two knots are equal, so the curve is constant from knot 11 upwards.
    const float top = f.gain.back();
    for (int n = 0; n < GainCellTables::size; ++n)
    {
        if (tables.xMin + n * tables.step >= 0.2201)
        {
            ASSERT_EQ(f.gain[n], top) << n;
        }
    }
    EXPECT_LT(top, 0.01f);
}

TEST_F(BuiltTables, AllModeGainIsOneAtTheKneeAboveOneAtIdleAndKeepsFalling)
{
    const auto& f = tables.all;
    EXPECT_NEAR(gainAt(f, coeffs.kneeAll), 1.0, 1e-5);
    EXPECT_GT(gainAt(f, coeffs.idleAll), 1.0);
    // Strictly falling from the knee to the top of the grid (no flat extension in ALL); the idle
    // voltage lies below the grid, where the gain has saturated at its maximum.
    EXPECT_LT(coeffs.idleAll, tables.xMin);
    EXPECT_EQ(gainAt(f, coeffs.idleAll), f.gain.front());
    for (int n = static_cast<int>(tables.gridPosition(coeffs.kneeAll)) + 1; n < GainCellTables::size; ++n)
        ASSERT_LT(f.gain[n], f.gain[n - 1]) << n;
}

TEST_F(BuiltTables, GainNeverRisesWithVoltage)
{
    for (const auto* f : {&tables.ratioModes, &tables.all})
        for (int n = 1; n < GainCellTables::size; ++n)
            ASSERT_LE(f->gain[n], f->gain[n - 1]) << n;
}

TEST_F(BuiltTables, DecreasingKnotsAreLiftedSoGainStaysMonotone)
{
    ModelCoefficients c;
    c.setCoefficient("lnRho6", -3.0); // well below its neighbours
    GainCellTables t;
    t.build(c);
    for (int n = 1; n < GainCellTables::size; ++n)
        ASSERT_LE(t.ratioModes.gain[n], t.ratioModes.gain[n - 1]) << n;
    // Lifted to knot 5, the curve is flat between knots 5 and 6.
    EXPECT_EQ(t.lookup(t.ratioModes.gain, 0.101), t.lookup(t.ratioModes.gain, 0.119));
}

TEST_F(BuiltTables, RailsSitWhereGainHasFallenByRailDbBelowIdle)
{
    for (int r = 0; r < 5; ++r)
    {
        SCOPED_TRACE(r);
        const auto& f = tables.family(r);
        const double rail = tables.railVoltage[r];
        EXPECT_GT(rail, f.idleVoltage);
        EXPECT_LT(rail, tables.xMin + 4095 * tables.step);
        const double dropDb = 20.0 * std::log10(gainAt(f, f.idleVoltage) / gainAt(f, rail));
        EXPECT_NEAR(dropDb, coeffs.railDb[r], 0.01);
    }
}

TEST_F(BuiltTables, NanRailDbMeansNoRail)
{
    ModelCoefficients c;
    c.setCoefficient("railDb2", std::nan(""));
    GainCellTables t;
    t.build(c);
    EXPECT_TRUE(std::isinf(t.railVoltage[2]));
    EXPECT_TRUE(std::isfinite(t.railVoltage[1]));
}

TEST_F(BuiltTables, DepthAndFadeFollowTheirBreakpoints)
{
    for (const auto* f : {&tables.ratioModes, &tables.all})
    {
        const double idleDb = 20.0 * std::log10(gainAt(*f, f->idleVoltage));
        for (int n = 0; n < GainCellTables::size; ++n)
        {
            const double g = 20.0 * std::log10(std::max(static_cast<double>(f->gain[n]), 1e-9));
            if (g >= -9.0)
            {
                ASSERT_EQ(f->depth[n], 1.0f) << n;
            }
            if (g <= -26.0)
            {
                ASSERT_FLOAT_EQ(f->depth[n], 0.2f) << n;
            }
            if (g - idleDb >= -28.0)
            {
                ASSERT_EQ(f->fade[n], 1.0f) << n;
            }
            if (g - idleDb <= -43.0)
            {
                ASSERT_FLOAT_EQ(f->fade[n], 0.34f) << n;
            }
            if (n > 0)
            {
                ASSERT_LE(f->depth[n], f->depth[n - 1]);
                ASSERT_LE(f->fade[n], f->fade[n - 1]);
            }
        }
    }
    // Halfway between -12 dB (0.85) and -15 dB (0.72) of gain.
    const auto& f = tables.ratioModes;
    for (int n = 0; n < GainCellTables::size; ++n)
    {
        const double g = 20.0 * std::log10(static_cast<double>(f.gain[n]));
        if (std::abs(g + 13.5) < 0.01)
        {
            EXPECT_NEAR(f.depth[n], 0.785, 0.001);
        }
    }
}

// The serial loop reads the pairs, and takes the fade table's flat start without reading it: both
// must give exactly what the plain tables give.
TEST_F(BuiltTables, PairsReadAsTheTablesAndTheFlatFadeStartIsExact)
{
    for (const auto* f : {&tables.ratioModes, &tables.all})
    {
        for (int n = 0; n + 1 < GainCellTables::size; n += 7)
            for (double fraction : {0.0, 0.3, 0.999})
            {
                const GainCellTables::Position at{n, fraction};
                ASSERT_EQ(GainCellTables::readPair(f->gainPairs, at), GainCellTables::read(f->gain, at)) << n;
                ASSERT_EQ(GainCellTables::readPair(f->fadePairs, at), GainCellTables::read(f->fade, at)) << n;
                ASSERT_EQ(GainCellTables::readPair(f->depthPairs, at), GainCellTables::read(f->depth, at))
                    << n;
                ASSERT_EQ(tables.slopeOfPair(f->gainPairs, at),
                          static_cast<double>(f->gain[n + 1] - f->gain[n]) * tables.invStep)
                    << n;
            }
        // Flat until about 28 dB below the idle gain, then falling: the first cell that reaches
        // the fall is the first one outside.
        ASSERT_GT(f->fadeFlatCells, 0);
        ASSERT_LT(f->fadeFlatCells + 1, GainCellTables::size);
        for (int n = 0; n < f->fadeFlatCells; ++n)
            ASSERT_EQ(GainCellTables::read(f->fade, {n, 0.999}), static_cast<double>(f->fade[0])) << n;
        EXPECT_NE(GainCellTables::read(f->fade, {f->fadeFlatCells, 0.5}), static_cast<double>(f->fade[0]));
        const double idleDb = 20.0 * std::log10(gainAt(*f, f->idleVoltage));
        EXPECT_NEAR(20.0 * std::log10(static_cast<double>(f->gain[f->fadeFlatCells + 1])) - idleDb, -28.0,
                    0.1);
    }
}

TEST_F(BuiltTables, NanAllKnotsTakeTheRatioModeKnots)
{
    ModelCoefficients c;
    for (int k = 0; k < 13; ++k)
        c.setCoefficient("lnRhoAll" + std::to_string(k), std::nan(""));
    c.setCoefficient("kneeAll", std::nan(""));
    GainCellTables t;
    t.build(c);
    EXPECT_EQ(t.all.gain, t.ratioModes.gain);
    EXPECT_EQ(t.all.referenceVoltage, c.idle);
}

TEST_F(BuiltTables, LookupClampsOutsideTheGridAndInterpolatesInside)
{
    const auto& g = tables.ratioModes.gain;
    EXPECT_EQ(tables.lookup(g, -10.0), g.front());
    EXPECT_EQ(tables.lookup(g, std::nan("")), g.front());
    EXPECT_NEAR(tables.lookup(g, 10.0), g.back(), 1e-9);
    const double v = tables.xMin + 100.5 * tables.step;
    EXPECT_NEAR(tables.lookup(g, v), 0.5 * (g[100] + static_cast<double>(g[101])), 1e-7);
}

} // namespace
} // namespace korvane
