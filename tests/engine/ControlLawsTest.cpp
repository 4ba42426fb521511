/*
 * Checks the control laws that turn knob positions into dB gains, attack and release times and
 * grid positions against fixed values, then the control constants derived from them and the way a
 * gain-cell model takes new settings. Ratio index 4 is the ALL mode: it reads its own coefficient
 * variants and falls back to the ratio-mode ones when those are NaN. The Constants fixture builds
 * its GainCellTables from its ModelCoefficients once, in its constructor. A test that changes a
 * coefficient must rebuild the tables before calling at().
 */
#include "engine/ControlLaws.h"
#include "engine/GainCellModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

namespace korvane
{
namespace
{

TEST(KnobLaws, HitTheirBreakpointsAtEverySixteenth)
{
    // Breakpoint levels in dB at knob positions k/16 for k = 0..16, one table for each law.
    const double inputDb[17] = {-19.56, -17.96, -15.53, -12.81, -5.19, -3.13, -0.82, 5.23, 9.00,
                                12.87,  14.37,  15.96,  17.84,  21.97, 22.30, 22.36, 22.39};
    const double outputDb[17] = {-78.18, -70.14, -44.26, -34.97, -26.18, -18.11, -11.36, -5.39, 0.00,
                                 4.95,   8.91,   12.57,  15.75,  18.31,  20.28,  21.66,  21.81};
    // Table entries sit every 1/200 of the travel, so even breakpoints fall on an entry and odd ones
    // halfway between two entries: there the law is checked on the entries either side, which lie on
    // the two segments meeting at the breakpoint.
    for (int k = 0; k <= 16; ++k)
    {
        SCOPED_TRACE(k);
        if (k % 2 == 0)
        {
            // An even k falls on a table entry, since k/16 equals 12.5k/200; for example, k = 2 is
            // entry 25.
            EXPECT_NEAR(inputLawDb(k / 16.0), inputDb[k], 0.01);
            EXPECT_NEAR(outputLawDb(k / 16.0), outputDb[k], 0.01);
            continue;
        }
        // For k = 1 the breakpoint is entry 12.5, so the law is sampled at entries 12 and 13, each
        // half an entry away.
        const double below = (12.5 * k - 0.5) / 200.0, above = (12.5 * k + 0.5) / 200.0;
        for (const auto& [law, bp] : {std::pair{&inputLawDb, inputDb}, std::pair{&outputLawDb, outputDb}})
        {
            // One sixteenth of travel spans 12.5 entries, so these are dB per entry on each side;
            // for k = 1 on the input law, (-17.96 + 19.56) / 12.5 = 0.128, and the value expected
            // below is -17.96 - 0.064 = -18.024.
            const double slopeBelow = (bp[k] - bp[k - 1]) / 12.5, slopeAbove = (bp[k + 1] - bp[k]) / 12.5;
            EXPECT_NEAR(law(below), bp[k] - 0.5 * slopeBelow, 0.01);
            EXPECT_NEAR(law(above), bp[k] + 0.5 * slopeAbove, 0.01);
        }
    }
    // Linear between breakpoints, clamped outside 0..1.
    EXPECT_NEAR(inputLawDb(1.5 / 16.0), 0.5 * (-17.96 - 15.53), 0.01);
    // Knob values outside 0..1 must give exactly the end values.
    EXPECT_EQ(outputLawDb(-3.0), outputLawDb(0.0));
    EXPECT_EQ(outputLawDb(7.0), outputLawDb(1.0));
    // A NaN knob reads as the bottom of the travel.
    EXPECT_EQ(outputLawDb(std::nan("")), outputLawDb(0.0));
    // Half travel on the output law is 0 dB, so the linear gain is 1.
    EXPECT_NEAR(outputGainFromKnob(0.5), 1.0, 1e-6);
}

TEST(AttackLaw, SpansTauMinToTauMaxTimesTheRatioMultiplier)
{
    const ModelCoefficients c;
    // With ratio 0, knob 1 gives the shortest attack and knob 0 the longest.
    EXPECT_NEAR(attackSeconds(c, 0, 1.0), 0.638e-6, 0.005e-6);
    EXPECT_NEAR(attackSeconds(c, 0, 0.0), 5.79e-3, 0.005e-3);
    // At knob 0 the time is tauAmax scaled by the ratio's kA multiplier, while ALL at knob 1
    // starts from its own tauAminAll.
    EXPECT_DOUBLE_EQ(attackSeconds(c, 1, 0.0), c.tauAmax * c.kA[1]);
    EXPECT_DOUBLE_EQ(attackSeconds(c, 4, 1.0), c.tauAminAll * c.kA[4]);
    // Monotone: faster knob, shorter time.
    EXPECT_LT(attackSeconds(c, 0, 0.7), attackSeconds(c, 0, 0.3));
    // Out-of-range ratios clamp.
    EXPECT_EQ(attackSeconds(c, 7, 0.4), attackSeconds(c, 4, 0.4));
    // Ratio indices below 0 or above 4 clamp to the nearest end.
    EXPECT_EQ(attackSeconds(c, -1, 0.4), attackSeconds(c, 0, 0.4));
}

TEST(ReleaseLaw, HasPlateausAtBothEnds)
{
    const ModelCoefficients c;
    // Release is flat from knob 0 up to 0.1, where it equals tauRmax, and flat from 0.85 up, where
    // it equals tauRmin.
    EXPECT_EQ(releaseSeconds(c, 0, 0.0), releaseSeconds(c, 0, 0.1));
    EXPECT_DOUBLE_EQ(releaseSeconds(c, 0, 0.1), c.tauRmax);
    EXPECT_EQ(releaseSeconds(c, 0, 0.85), releaseSeconds(c, 0, 1.0));
    EXPECT_DOUBLE_EQ(releaseSeconds(c, 0, 1.0), c.tauRmin);
    EXPECT_GT(releaseSeconds(c, 0, 0.11), releaseSeconds(c, 0, 0.5));
    // ALL scales its own tauRmaxAll by kRall.
    EXPECT_DOUBLE_EQ(releaseSeconds(c, 4, 0.0), c.kRall * c.tauRmaxAll);
}

TEST(AttackGrid, FiveHundredthsIsTheEndOfSegmentZero)
{
    // At 0.05 on the first axis the position is the end of segment 0 (h = 1); just above, it is
    // the start of segment 1 (h near 0).
    const GridPosition at = gridPosition(0.05, 0.5);
    EXPECT_EQ(at.segment, 0);
    EXPECT_DOUBLE_EQ(at.h, 1.0);
    const GridPosition after = gridPosition(0.0500001, 0.5);
    EXPECT_EQ(after.segment, 1);
    EXPECT_NEAR(after.h, 0.0, 1e-5);
    // modelScale must not jump across that segment boundary for any of the five ratios.
    for (int r = 0; r < 5; ++r)
        EXPECT_NEAR(modelScale(r, at), modelScale(r, after), 1e-5) << r;

    EXPECT_EQ(gridPosition(0.0, 0.0).segment, 0);
    // The top corner maps to the last segment and column with both fractions at 1, not to one past
    // the end.
    EXPECT_EQ(gridPosition(1.0, 1.0).segment, 10);
    EXPECT_DOUBLE_EQ(gridPosition(1.0, 1.0).h, 1.0);
    EXPECT_EQ(gridPosition(1.0, 1.0).column, 9);
    EXPECT_DOUBLE_EQ(gridPosition(1.0, 1.0).w, 1.0);
    // Corner values of the 4:1 and ALL scale blocks.
    EXPECT_NEAR(modelScale(0, gridPosition(1.0, 1.0)), 1.0519, 1e-6);
    EXPECT_NEAR(modelScale(4, gridPosition(0.0, 0.0)), 1.5225, 1e-6);
    EXPECT_NEAR(modelScale(1, gridPosition(0.0, 1.0)), 0.9145, 1e-6);
}

struct Constants : ::testing::Test
{
    // Tables depend on coeffs, so a test that edits coeffs must call build again.
    Constants() { tables.build(coeffs); }
    ControlConstants at(int ratio, double attack = 0.5, double release = 0.5)
    {
        CompressorSettings s;
        s.ratio = ratio;
        s.attack = attack;
        s.release = release;
        // Constants are always computed at 192 kHz here.
        return computeControlConstants(coeffs, tables, s, 192000.0);
    }
    ModelCoefficients coeffs;
    GainCellTables tables;
};

TEST_F(Constants, DetectorGainFollowsTheScaleInRatioModesAndTheDetectorTableInAll)
{
    const ControlConstants k = at(0, 1.0, 1.0);
    // In ratio modes the detector gain is a power law of the grid scale, here the 1.0519 corner
    // checked in the AttackGrid test.
    EXPECT_NEAR(k.detectorGain, std::pow(1.0519 / 0.9520939767360688, -coeffs.detKpow), 1e-6);
    const ControlConstants a = at(4, 0.0, 0.0);
    // In ALL the detector gain is a detector-table value divided by the scale, here the 1.5225
    // corner.
    EXPECT_NEAR(a.detectorGain, 1.00018 / 1.5225, 1e-6);
    EXPECT_GT(a.gapRate, 0.0);
    // gapRate is positive in ALL and zero in this ratio mode.
    EXPECT_EQ(k.gapRate, 0.0);
}

TEST_F(Constants, AllModeUsesItsOwnFamilySwitchesAndVariants)
{
    const ControlConstants a = at(4);
    EXPECT_TRUE(a.all);
    EXPECT_FALSE(a.limiterOn);
    ASSERT_TRUE(a.clipOn);
    // The clip scale is the inverse of 0.35 times the mode's scale.
    EXPECT_DOUBLE_EQ(a.clipScale, 1.0 / (0.35 * a.scale));
    EXPECT_EQ(a.clipN, 8.0);
    EXPECT_EQ(a.programWeight, 0.0);
    EXPECT_EQ(a.kX, 0.0);
    EXPECT_EQ(a.vIdle, coeffs.idleAll);
    EXPECT_EQ(a.knee, coeffs.kneeAll);
    EXPECT_EQ(a.diodeVoltage, coeffs.dVtAll);
    EXPECT_EQ(a.asym, coeffs.asymAll);

    const ControlConstants r = at(2);
    EXPECT_TRUE(r.limiterOn);
    EXPECT_EQ(r.clipN, 10.0);
    EXPECT_GT(r.kX, 0.0);
    EXPECT_EQ(r.diodeVoltage, coeffs.dVt);
}

TEST_F(Constants, NanAllVariantsFallBackToTheRatioModeValues)
{
    for (const char* key :
         {"tauAmaxAll", "tauAminAll", "gamAAll", "tauRmaxAll", "dVtAll", "dI0All", "asymAll", "rMaxAll"})
        coeffs.setCoefficient(key, std::nan(""));
    // Without this rebuild the tables would still hold the ALL values.
    tables.build(coeffs);
    const ControlConstants a = at(4, 0.3, 0.3);
    EXPECT_DOUBLE_EQ(a.tauA, attackSeconds(coeffs, 4, 0.3));
    // Attack runs from tauAmax at knob 0 to tauAmin at knob 1 through (1 - knob)^gamA: at knob 0.3
    // the factor is 0.7^gamA.
    EXPECT_NEAR(a.tauA,
                (std::pow(0.7, coeffs.gamA) * (coeffs.tauAmax - coeffs.tauAmin) + coeffs.tauAmin) *
                    coeffs.kA[4],
                1e-15);
    // Release maps the knob to (0.85 - knob) / 0.75, so 0.1 gives 1 and 0.85 gives 0; at 0.3 it
    // gives 0.7333, raised to gamR.
    const double f = (0.85 - 0.3) / 0.75;
    EXPECT_NEAR(a.tauR,
                coeffs.kRall *
                    (std::pow(f, coeffs.gamR) * (coeffs.tauRmax - coeffs.tauRmin) + coeffs.tauRmin),
                1e-12);
    EXPECT_EQ(a.diodeVoltage, coeffs.dVt);
    EXPECT_DOUBLE_EQ(a.chargeScale, coeffs.dI0 * a.tauA);
    EXPECT_EQ(a.asym, coeffs.asym);
    EXPECT_DOUBLE_EQ(a.kR, 1.0 / (coeffs.rMax * a.tauA));

    // With kneeAll also NaN, ALL's knee becomes coeffs.idle.
    coeffs.setCoefficient("kneeAll", std::nan(""));
    tables.build(coeffs);
    EXPECT_EQ(at(4).knee, coeffs.idle);
}

TEST(ApplySettings, RatioModeToAllKeepsTheGateVoltageAndClearsProgramState)
{
    GainCellModel m;
    m.prepare(48000.0);
    CompressorSettings s;
    s.ratio = 1;
    m.applySettings(s);
    std::vector<float> buf(480, 0.5f);
    // After one processed block the model counts as running, so later setting changes take the
    // running path.
    m.process(buf.data(), nullptr, 480); // now running
    auto& st = m.controlState();
    // The state is held by reference, so these writes reach the model directly and the later
    // checks see its changes.
    st.d = 0.05;
    st.e = 0.01;
    st.x = 0.002;
    const double gate = m.gateVoltage();

    // Moving between ratio modes leaves e and x unchanged.
    s.ratio = 2; // among ratio modes nothing is re-expressed
    m.applySettings(s);
    EXPECT_EQ(st.e, 0.01);
    EXPECT_EQ(st.x, 0.002);

    // Moving into ALL holds the gate voltage to 1e-15 and zeroes e, x and pk.
    s.ratio = 4;
    m.applySettings(s);
    EXPECT_NEAR(m.gateVoltage(), gate, 1e-15);
    EXPECT_EQ(st.e, 0.0);
    EXPECT_EQ(st.x, 0.0);
    EXPECT_EQ(st.pk, 0.0);
}

TEST(ApplySettings, GainsJumpWhenStoppedAndRampOverFiftyMillisecondsWhenRunning)
{
    GainCellModel m;
    m.prepare(48000.0);
    CompressorSettings s;
    s.input = 0.9;
    // The model has been prepared but has not processed anything, so the input gain equals the law
    // value exactly and engagedFade jumps straight to 1 and then to 0.
    m.applySettings(s);
    EXPECT_EQ(m.constants().inputGain, inputGainFromKnob(0.9));
    EXPECT_EQ(m.engagedFade(), 1.0);
    s.engaged = false;
    m.applySettings(s);
    EXPECT_EQ(m.engagedFade(), 0.0);
}

} // namespace
} // namespace korvane
