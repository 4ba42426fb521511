/*
 * Checks VuMeter's static mapping from gain reduction or output level to a needle position and
 * angle. It also checks the spring-driven needle, which advances in frame-sized steps split into
 * millisecond sub-steps and stops at lowStop and highStop. Further tests cover the peak marker
 * refreshed from a HistoryRing and the titles and face text of the display modes. A needle is
 * first set with placeAtRest and then advanced toward a target from needleTarget or positionForVu.
 */
#include "editor/VuMeter.h"
#include "AnalyzerRig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvane
{
namespace
{

// One 60 fps frame, the step most tests advance the needle by.
constexpr double frame = 1.0 / 60.0;

TEST(VuMeter, TargetsOnTheGainReductionAndOutputScales)
{
    struct Case
    {
        const char* name;
        int mode;
        float grDb, level;
        double target;
    };
    const double zeroVu = 0.70794578; // 10^(-3/20)
    // A sine's mean absolute value is its RMS / 1.1107: a -18 dBFS (RMS) sine reads 0 VU in +4.
    const float sineAtMinus18 = static_cast<float>(std::pow(10.0, -18.0 / 20.0) / 1.1107);
    const float sineAtMinus14 = static_cast<float>(std::pow(10.0, -14.0 / 20.0) / 1.1107);
    // In gainReduction mode the level is ignored and the target is 0 VU's position times
    // 10^(grDb/20): -20 dB gives 0.70794578 × 0.1 = 0.070794578, and positive or NaN readings act
    // as 0 dB. In the output modes grDb is ignored, and +8 needs 4 dB more level than +4 to reach
    // 0 VU, so the -18 dBFS sine reads -4 there.
    const Case cases[] = {
        {"no reduction", VuMeter::gainReduction, 0.0f, 0.3f, zeroVu},
        {"20 dB", VuMeter::gainReduction, -20.0f, 0.0f, 0.070794578},
        {"positive reading clamps to 0", VuMeter::gainReduction, 1.5f, 0.0f, zeroVu},
        {"NaN meter", VuMeter::gainReduction, std::nanf(""), 0.0f, zeroVu},
        {"+4 at -18 dBFS", VuMeter::outputPlus4, -5.0f, sineAtMinus18, zeroVu},
        {"+8 at -14 dBFS", VuMeter::outputPlus8, -5.0f, sineAtMinus14, zeroVu},
        {"+8 at -18 dBFS reads -4", VuMeter::outputPlus8, 0.0f, sineAtMinus18, VuMeter::positionForVu(-4.0)},
        {"silence", VuMeter::outputPlus4, 0.0f, 0.0f, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(VuMeter::needleTarget(c.mode, c.grDb, c.level), c.target, 1e-5) << c.name;
    // 0 VU stands 0.357 rad right of vertical; the scale spans ±49.3°.
    EXPECT_NEAR(VuMeter::angleFor(zeroVu), 0.357, 0.001);
    // Position 1.0, the right end of the scale, stands 0.8604 rad (about 49.3°) from vertical.
    EXPECT_NEAR(VuMeter::angleFor(1.0), 0.860447347164154, 1e-12);
}

TEST(VuMeter, SpringRisesLikeAVuMovementWithSlightOvershoot)
{
    VuMeter meter;
    // Starts at rest at 0 and steps toward 0 VU one frame at a time for two seconds.
    meter.placeAtRest(0.0);
    const double target = VuMeter::positionForVu(0.0);
    double t = 0.0, peak = 0.0, reached99 = -1.0;
    while (t < 2.0)
    {
        meter.advance(target, frame);
        t += frame;
        peak = std::max(peak, meter.position());
        if (reached99 < 0.0 && meter.position() >= 0.99 * target)
            reached99 = t;
    }
    // About 300 ms to 99 % of the reading and an overshoot near 1.5 %, as a VU movement.
    EXPECT_GT(reached99, 0.25);
    EXPECT_LT(reached99, 0.35);
    EXPECT_GT(peak / target, 1.010);
    EXPECT_LT(peak / target, 1.020);
    // After two seconds the needle has settled on the target to within 1e-6.
    EXPECT_NEAR(meter.position(), target, 1e-6);
}

TEST(VuMeter, FrameStepsIntegrateInMillisecondSubSteps)
{
    EXPECT_EQ(VuMeter::subSteps(0.0), 1);
    // One frame is 16.67 ms, which rounds up to 17 one-millisecond sub-steps; a zero step still
    // counts as one.
    EXPECT_EQ(VuMeter::subSteps(frame), 17);
    EXPECT_EQ(VuMeter::subSteps(0.1), 100);

    // A 0.1 s step is exactly a hundred 1 ms steps.
    VuMeter once, hundred;
    once.placeAtRest(0.2);
    hundred.placeAtRest(0.2);
    once.advance(0.9, 0.1);
    for (int i = 0; i < 100; ++i)
        hundred.advance(0.9, 0.001);
    // One 0.1 s step runs the same hundred 1 ms sub-steps, so both results agree to within a few
    // ulps.
    EXPECT_DOUBLE_EQ(once.position(), hundred.position());
    EXPECT_DOUBLE_EQ(once.velocity(), hundred.velocity());

    // A step of 0 leaves a swinging needle where it is; longer steps are capped at 0.1 s.
    const double x = once.position(), v = once.velocity();
    once.advance(0.9, 0.0);
    EXPECT_EQ(once.position(), x);
    EXPECT_EQ(once.velocity(), v);
    VuMeter capped;
    capped.placeAtRest(0.2);
    // The 3 s step is capped at 0.1 s, so it lands exactly where the reference step does.
    capped.advance(0.9, 3.0);
    VuMeter reference;
    reference.placeAtRest(0.2);
    reference.advance(0.9, 0.1);
    EXPECT_EQ(capped.position(), reference.position());
}

TEST(VuMeter, SilenceInPlus4SettlesOnTheLeftStop)
{
    VuMeter meter;
    meter.placeAtRest(VuMeter::positionForVu(0.0));
    double lowest = 1.0;
    for (int i = 0; i < 180; ++i)
    {
        meter.advance(VuMeter::needleTarget(VuMeter::outputPlus4, 0.0f, 0.0f), frame);
        lowest = std::min(lowest, meter.position());
    }
    // Falling from 0 VU to silence, the needle never passes the left stop.
    EXPECT_GE(lowest, VuMeter::lowStop);
    EXPECT_NEAR(meter.position(), 0.0, 1e-4);

    // Pushed below the scale, the needle rests on the stop at -0.02 and does not bounce back.
    meter.advance(-1.0, 0.1);
    EXPECT_EQ(meter.position(), VuMeter::lowStop);
    // At the stop the velocity is no longer negative, so the next step does not drive it further
    // down.
    EXPECT_GE(meter.velocity(), 0.0);
    meter.advance(-1.0, 0.1);
    EXPECT_EQ(meter.position(), VuMeter::lowStop);
}

TEST(VuMeter, AVeryLoudOutputHoldsTheNeedleOnTheRightStop)
{
    VuMeter meter;
    meter.placeAtRest(0.0);
    // Level 0.9 on the +8 scale asks for more than the scale holds.
    const double target = VuMeter::needleTarget(VuMeter::outputPlus8, 0.0f, 0.9f);
    ASSERT_GT(target, VuMeter::highStop);
    int frames = 0;
    // The needle must reach the right stop within one second.
    while (meter.position() < VuMeter::highStop && frames < 60)
    {
        meter.advance(target, frame);
        ++frames;
    }
    ASSERT_EQ(meter.position(), VuMeter::highStop);
    for (int i = 0; i < 60; ++i)
    {
        meter.advance(target, frame);
        ASSERT_EQ(meter.position(), VuMeter::highStop) << i;
    }
}

TEST(VuMeter, PeakMarkerHoldsTheDeepestReductionOfTheLastThreeSeconds)
{
    HistoryRing ring;
    VuMeter meter;
    meter.refreshMarker(ring);
    EXPECT_FALSE(meter.showsMarker(VuMeter::gainReduction)); // no reduction, no marker

    // History arrives at 750 points per second, which is 12.5 per 60 fps frame; owed carries the
    // half point over, so frames alternate between 12 and 13 points.
    double owed = 0.0;
    const auto frames = [&](double seconds, float grDb)
    {
        for (int i = 0; i < static_cast<int>(std::lround(seconds * 60.0)); ++i)
        {
            owed += 12.5;
            const int n = static_cast<int>(owed);
            owed -= n;
            test::append(ring, test::steadyPoints(n, grDb));
            meter.refreshMarker(ring);
        }
    };
    frames(1.0, 0.0f);
    frames(0.5, -6.0f); // a 6 dB reduction burst
    EXPECT_FLOAT_EQ(meter.markerDb(), -6.0f);
    // The burst ends 2.95 s before this check, still inside the three-second window.
    frames(2.95, -0.1f);
    EXPECT_FLOAT_EQ(meter.markerDb(), -6.0f);
    EXPECT_TRUE(meter.showsMarker(VuMeter::gainReduction));
    EXPECT_FALSE(meter.showsMarker(VuMeter::outputPlus4)); // only on the GR scale
    // At 3.05 s the burst has left the window; a -0.1 dB marker is not shown.
    frames(0.1, -0.1f);
    EXPECT_FLOAT_EQ(meter.markerDb(), -0.1f);
    EXPECT_FALSE(meter.showsMarker(VuMeter::gainReduction));
}

TEST(VuMeter, DisplayModesAndTitles)
{
    EXPECT_EQ(VuMeter::shownDisplayMode(2, false), 2);
    // With the second argument true, mode 2 is shown as mode 0.
    EXPECT_EQ(VuMeter::shownDisplayMode(2, true), 0);
    EXPECT_EQ(VuMeter::title(VuMeter::gainReduction), "GAIN REDUCTION dB");
    EXPECT_EQ(VuMeter::title(VuMeter::outputPlus4), "OUTPUT VU  +4");
    EXPECT_EQ(VuMeter::title(VuMeter::outputPlus8), "OUTPUT VU  +8");

    juce::Image image(juce::Image::RGB, 1159, 496, true);
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(0.5f));
    test::RecordingPainter scale;
    VuMeter::drawFaceBackground(g, scale, VuMeter::outputPlus8, 0);
    // Negative labels use the Unicode minus sign U+2212, not a hyphen.
    const auto minus = juce::String::charToString(juce::juce_wchar(0x2212));
    for (const juce::String& text : {minus + "20", juce::String("10"), juce::String("7"), juce::String("0"),
                                     juce::String("+3"), juce::String("OUTPUT VU  +8")})
        EXPECT_TRUE(scale.saw(text)) << text;
    test::RecordingPainter graph;
    // The gainReduction face with last argument 1 draws five labels and no title.
    VuMeter::drawFaceBackground(g, graph, VuMeter::gainReduction, 1);
    EXPECT_EQ(graph.texts.size(), 5u); // "0" … "24"
    EXPECT_FALSE(graph.saw("GAIN REDUCTION dB"));
}

} // namespace
} // namespace korvane
