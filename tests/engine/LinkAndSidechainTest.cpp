#include "EngineRig.h"
#include "Signals.h"
#include "engine/ControlTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace korvane
{
namespace
{

using test::EngineRig;
constexpr double fs = 48000.0;

struct StereoSignal
{
    static constexpr int length = 36000;
    std::vector<float> l = test::sine(1000.0, 0.8, fs, length);
    std::vector<float> r = test::sine(1500.0, 0.1, fs, length);
};

TEST(Link, UnlinkingIsSeamless)
{
    StereoSignal a, b;
    EngineRig unlinking, staysLinked;
    const int t = 12000;
    unlinking.run(a.l, a.r, 0, t);
    staysLinked.run(b.l, b.r, 0, t);
    EngineOptions o;
    o.linked = false;
    unlinking.engine.setOptions(o);
    unlinking.run(a.l, a.r, t, StereoSignal::length);
    staysLinked.run(b.l, b.r, t, StereoSignal::length);
    EXPECT_EQ(unlinking.engine.linkPosition(), 0.0);
    // The single-channel cores start from the linked state: for the first samples only the slow
    // release of the quieter channel separates them from staying linked.
    for (int i = t; i < t + 32; ++i)
    {
        ASSERT_NEAR(a.l[i], b.l[i], 1e-4) << i - t;
        ASSERT_NEAR(a.r[i], b.r[i], 1e-4) << i - t;
    }
    // Later the quiet right channel is no longer held down by the loud left one.
    EXPECT_GT(test::rms(a.r, 30000, 36000), test::rms(b.r, 30000, 36000) * 1.05);
}

TEST(Link, LinkingWaitsForTheFilterSpanThenCrossfadesOverFiftyMilliseconds)
{
    StereoSignal s;
    EngineOptions unlinked;
    unlinked.linked = false;
    EngineRig rig(false, {}, unlinked);
    const int t = 12000;
    rig.run(s.l, s.r, 0, t);
    rig.engine.setOptions({});
    std::vector<double> position;
    for (int i = t; i < t + 2700; ++i)
    {
        rig.run(s.l, s.r, i, i + 1, 1);
        position.push_back(rig.engine.linkPosition());
    }
    EXPECT_EQ(position[87], 0.0); // 2*Gh + 2 = 88 samples of waiting
    EXPECT_NEAR(position[88], 1.0 / 2400.0, 1e-12);
    EXPECT_NEAR(position[88 + 1199], 0.5, 1e-9);
    EXPECT_LT(position[88 + 2398], 1.0);
    EXPECT_NEAR(position[88 + 2399], 1.0, 1e-12);
    EXPECT_EQ(position[88 + 2401], 1.0);
    for (float v : s.l)
        ASSERT_TRUE(std::isfinite(v));
}

TEST(Link, OneChannelCountsAsLinkedWhateverTheOption)
{
    // A mono engine with the link off must behave exactly as one with it on: its ratio change
    // crossfades on the core that plays, and link toggles have nothing to do.
    EngineOptions unlinked;
    unlinked.linked = false;
    EngineRig off(false, {}, unlinked), on(false, {});
    const int n = 24000;
    auto a = test::sine(1000.0, 0.8, fs, n), b = a;
    std::vector<float> none, traceOff(n), traceOn(n);
    off.run(a, none, 0, 6000, 256, &traceOff);
    on.run(b, none, 0, 6000, 256, &traceOn);
    off.engine.setOptions({}); // link on ...
    off.run(a, none, 6000, 9000, 256, &traceOff);
    off.engine.setOptions(unlinked); // ... and off again
    on.run(b, none, 6000, 9000, 256, &traceOn);
    CompressorSettings all;
    all.ratio = 4;
    off.engine.setSettings(all);
    on.engine.setSettings(all);
    off.run(a, none, 9000, n, 256, &traceOff);
    on.run(b, none, 9000, n, 256, &traceOn);
    EXPECT_EQ(off.engine.linkPosition(), 1.0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(traceOff, traceOn);

    // Unlinked stereo that turns mono: the linked core carries on exactly where the left core was.
    StereoSignal s, t;
    EngineRig turnsMono(false, {}, unlinked), staysStereo(false, {}, unlinked);
    turnsMono.run(s.l, s.r, 0, 12000);
    staysStereo.run(t.l, t.r, 0, StereoSignal::length);
    turnsMono.run(s.l, none, 12000, StereoSignal::length);
    EXPECT_EQ(s.l, t.l);
}

TEST(Sidechain, TurningTheFilterOnWhileRunningDoesNotJumpTheGain)
{
    const int n = 48000, t = 24000;
    auto l1 = test::sine(1000.0, 0.7, fs, n), r1 = l1, l2 = l1, r2 = l1;
    std::vector<float> withFilter(n), without(n);
    EngineRig a, b;
    a.run(l1, r1, 0, t, 256, &withFilter);
    b.run(l2, r2, 0, t, 256, &without);
    EngineOptions o;
    o.scfHz = 60.0;
    a.engine.setOptions(o);
    a.run(l1, r1, t, n, 256, &withFilter);
    b.run(l2, r2, t, n, 256, &without);
    ASSERT_LT(without[t], -3.0);
    // A 60 Hz high-pass barely touches a 1 kHz tone; starting the branch from the main path's state
    // means the detector sees no step either.
    for (int i = t; i < n; ++i)
        ASSERT_NEAR(withFilter[i], without[i], 0.03) << i - t;
}

TEST(Sidechain, PunchWeakensLowTonesAndStrengthensHighTonesInTheDetector)
{
    auto reduction = [](double hz, bool punch)
    {
        EngineOptions o;
        o.punch = punch;
        EngineRig rig(false, {}, o);
        const int n = 24000;
        auto l = test::sine(hz, 0.5, fs, n), r = l;
        std::vector<float> trace(n);
        rig.run(l, r, 256, &trace);
        return test::meanOf(trace, n - 4800, n);
    };
    EXPECT_GT(reduction(60.0, true), reduction(60.0, false) + 3.0);     // less reduction
    EXPECT_LT(reduction(8000.0, true), reduction(8000.0, false) - 1.0); // more reduction
}

TEST(Sidechain, ExternalInputDrivesTheDetector)
{
    const int n = 24000;
    EngineOptions o;
    o.ext = true;
    auto quiet = test::sine(1000.0, 0.05, fs, n);
    auto loudKey = test::sine(200.0, 0.9, fs, n);
    {
        EngineRig rig(false, {}, o);
        auto l = quiet, r = quiet;
        std::vector<float> trace(n);
        rig.run(l, r, 0, n, 256, &trace, &loudKey, nullptr);
        EXPECT_LT(test::meanOf(trace, n - 4800, n), -3.0); // the key compresses the quiet input
    }
    {
        // With ext on and no key buffer the detector hears silence.
        EngineRig rig(false, {}, o);
        auto l = test::sine(1000.0, 0.9, fs, n), r = l;
        std::vector<float> trace(n);
        rig.run(l, r, 0, n, 256, &trace);
        EXPECT_EQ(test::meanOf(trace, n - 4800, n), 0.0);
    }
    {
        // Mono input with a stereo key detects the louder key channel.
        EngineRig rig(false, {}, o);
        auto l = quiet, none = std::vector<float>{};
        auto silentKey = std::vector<float>(n, 0.0f);
        std::vector<float> trace(n);
        rig.run(l, none, 0, n, 256, &trace, &silentKey, &loudKey);
        EXPECT_LT(test::meanOf(trace, n - 4800, n), -3.0);
    }
}

// First-order high-pass at 1680 Hz, as the HF branch uses, evaluated at f.
std::complex<double> hfHighPass(double f)
{
    const double t = 1.0 / std::tan(std::numbers::pi * 1680.0 / fs);
    const double b0 = t / (t + 1.0), b1 = -t / (t + 1.0), a1 = (1.0 - t) / (t + 1.0);
    const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * f / fs);
    return (b0 + b1 * z) / (1.0 + a1 * z);
}

double hfBoostDb(double gr)
{
    const auto& x = controltables::hfCurveGainReductionDb;
    const auto& y = controltables::hfCurveBoostDb;
    for (int i = 0; i + 1 < controltables::hfCurvePoints; ++i)
        if (gr <= x[i + 1])
            return y[i] + (y[i + 1] - y[i]) * (gr - x[i]) / (x[i + 1] - x[i]);
    return y.back();
}

TEST(HfMakeUp, LiftsTheTopBandByTheCurveAtTheSteadyReduction)
{
    // A low tone drives the reduction; a faint 9 kHz probe measures the lift of the top band.
    const int n = 72000;
    CompressorSettings slow;
    slow.attack = 0.0;
    slow.release = 0.0;

    auto render = [&](bool hf, std::vector<float>& trace)
    {
        EngineOptions o;
        o.hf = hf;
        EngineRig rig(false, slow, o);
        auto l = test::sine(150.0, 0.9, fs, n), probe = test::sine(9000.0, 0.002, fs, n);
        for (int i = 0; i < n; ++i)
            l[i] += probe[i];
        auto r = l;
        rig.run(l, r, 512, &trace);
        return test::toneAmplitude(l, 9000.0, fs, n - 24000, n);
    };
    std::vector<float> traceOn(n), traceOff(n);
    const double on = render(true, traceOn), off = render(false, traceOff);
    const double gr = -test::meanOf(traceOn, n - 24000, n);
    ASSERT_GT(gr, 5.0);
    ASSERT_LT(gr, 20.0);
    const double amount = test::fromDb(hfBoostDb(gr)) - 1.0;
    const double expectedDb = test::toDb(std::abs(1.0 + amount * hfHighPass(9000.0)));
    EXPECT_NEAR(test::toDb(on / off), expectedDb, 0.1) << "gr " << gr;
    EXPECT_GT(expectedDb, 2.5);
}

TEST(HfMakeUp, BoostFollowsTheReductionDelayedByHalfTheLatency)
{
    // A faint high probe runs throughout; a loud low burst starts the reduction. The boost shows as
    // the difference between HF Make-Up on and off, and must begin latency/2 samples after the
    // reduction does (43 samples in the Mix engine, 2 in the Track engine).
    for (bool track : {false, true})
    {
        SCOPED_TRACE(track);
        const int n = 9600, start = 4800;
        auto in = test::sine(7000.0, 0.01, fs, n);
        const auto low = test::burst(200.0, 0.9, fs, n, start, n - start);
        for (int i = 0; i < n; ++i)
            in[i] += low[i];
        EngineOptions hf;
        hf.hf = true;
        EngineRig on(track, {}, hf), off(track);
        auto lOn = in, rOn = in, lOff = in, rOff = in;
        std::vector<float> trace(n), unused(n);
        on.run(lOn, rOn, 64, &unused);
        off.run(lOff, rOff, 64, &trace);
        int reductionStarts = 0;
        while (reductionStarts < n && trace[reductionStarts] == 0.0f)
            ++reductionStarts;
        int boostStarts = 0;
        while (boostStarts < n && lOn[boostStarts] == lOff[boostStarts])
            ++boostStarts;
        ASSERT_GT(reductionStarts, start);
        EXPECT_EQ(boostStarts - reductionStarts, off.engine.latencySamples() / 2);
    }
}

} // namespace
} // namespace korvane
