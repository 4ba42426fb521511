/*
 * Runs whole CompressorEngine instances through EngineRig on synthetic test signals and checks the
 * engine end to end. The checks cover exact silence, reduction that grows with level and stays
 * above each ratio's rail, attack and release timing, bypass and parallel mix against the
 * latency-delayed dry input, and ratio clamping. They also cover mono input, non-finite and huge
 * samples, independence from block size, and continuous gain reduction when one engine copies
 * another's state. Each rig receives its settings and options before prepare, and most tests run
 * both the mix and the track (low-latency) engine. The per-sample gain-reduction trace, in dB, is
 * the main observation wherever a buffer for it is passed.
 */
#include "EngineRig.h"
#include "Signals.h"
#include "engine/CompressorEngine.h"
#include "engine/ControlLaws.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvane
{
namespace
{

using test::EngineRig;
constexpr double fs = 48000.0;

TEST(Engine, SilenceInGivesExactSilenceOut)
{
    struct Case
    {
        const char* name;
        bool track;
        CompressorSettings s;
        EngineOptions o;
    };
    CompressorSettings all;
    all.ratio = 4;
    all.input = 1.0;
    EngineOptions busy;
    busy.scfHz = 120.0;
    busy.punch = true;
    busy.hf = true;
    busy.ext = true;
    busy.extDb = 20.0;
    EngineOptions parallelUnlinked;
    parallelUnlinked.mix = 0.5;
    parallelUnlinked.linked = false;
    // The cases cover both engines, the defaults, ALL driven hard with every option switched on,
    // and a half-wet unlinked setting.
    const Case cases[] = {{"mix default", false, {}, {}},
                          {"track default", true, {}, {}},
                          {"mix ALL busy", false, all, busy},
                          {"track ALL busy", true, all, busy},
                          {"mix parallel", false, {}, parallelUnlinked},
                          {"track parallel", true, all, parallelUnlinked}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineRig rig(c.track, c.s, c.o);
        // The trace is filled with 1.0 so that a zero result proves the engine wrote it.
        std::vector<float> l(24000, 0.0f), r(24000, 0.0f), trace(24000, 1.0f);
        rig.run(l, r, 256, &trace);
        EXPECT_EQ(test::peak(l), 0.0);
        EXPECT_EQ(test::peak(r), 0.0);
        EXPECT_EQ(test::peak(trace), 0.0);
    }
}

TEST(Engine, SteadyToneReductionGrowsWithLevelAndStopsAtTheRail)
{
    const ModelCoefficients coeffs;
    for (int ratio = 0; ratio < 5; ++ratio)
    {
        SCOPED_TRACE(ratio);
        // Starting at 1.0 only asks the first, quietest level to show some reduction; each louder
        // level must then reduce more than the one before.
        double previous = 1.0;
        for (double levelDb : {-12.0, -6.0, 0.0, 12.0, 30.0})
        {
            CompressorSettings s;
            s.ratio = ratio;
            s.input = 1.0; // +22 dB of drive, enough to reach the rail
            EngineRig rig(false, s);
            const int n = 24000;
            auto l = test::sine(1000.0, test::fromDb(levelDb), fs, n), r = l;
            std::vector<float> trace(n);
            rig.run(l, r, 512, &trace);
            // The mean of the last 4800 samples (100 ms) serves as the steady-state reduction.
            const double gr = test::meanOf(trace, n - 4800, n);
            EXPECT_LT(gr, previous) << levelDb;
            for (float g : trace)
                ASSERT_GE(g, -coeffs.railDb[ratio] - 0.05);
            previous = gr;
        }
        EXPECT_LT(previous, -25.0); // heavily driven: deep into reduction
    }
}

// Time for the trace to reach 90 % of its final reduction after a burst starts, and to recover to
// within 1 dB after it stops.
struct BurstTimes
{
    double attackMs, releaseMs;
};

BurstTimes measureBurst(double attack, double release)
{
    CompressorSettings s;
    s.attack = attack;
    s.release = release;
    EngineRig rig(false, s);
    // The tone starts at 0.1 s and lasts 0.3 s, followed by 2 s of silence for the release.
    const int start = 4800, length = 14400, total = start + length + 96000;
    auto l = test::burst(1000.0, 0.5, fs, total, start, length), r = l;
    std::vector<float> trace(total);
    rig.run(l, r, 256, &trace);
    // The trace is negative, so the attack loop stops once it falls to 90 % of the reduction
    // reached on the burst's last sample.
    const double finalGr = trace[start + length - 1];
    int a = start;
    while (a < start + length && trace[a] > 0.9 * finalGr)
        ++a;
    int rel = start + length;
    // Release counts until reduction is within 1 dB; if it never gets there, the full 2 s is
    // returned.
    while (rel < total && trace[rel] < -1.0)
        ++rel;
    // Samples become milliseconds at 48 kHz: a count of 240 samples gives 5 ms.
    return {1000.0 * (a - start) / fs, 1000.0 * (rel - start - length) / fs};
}

TEST(Engine, FasterAttackGrabsSoonerAndFasterReleaseRecoversSooner)
{
    const BurstTimes slowAttack = measureBurst(0.2, 0.5);
    const BurstTimes fastAttack = measureBurst(0.8, 0.5);
    // A fast attack knob must be at least 1.8 times quicker than a slow one, and a fast release
    // knob at least 2.5 times quicker.
    EXPECT_LT(fastAttack.attackMs * 1.8, slowAttack.attackMs);
    EXPECT_GT(fastAttack.attackMs, 0.5); // program-dependent, never instantaneous at 90 %

    const BurstTimes slowRelease = measureBurst(0.5, 0.2);
    const BurstTimes fastRelease = measureBurst(0.5, 0.8);
    EXPECT_LT(fastRelease.releaseMs * 2.5, slowRelease.releaseMs);
    EXPECT_GT(fastRelease.releaseMs, 20.0);
    EXPECT_LT(slowRelease.releaseMs, 3000.0);
}

TEST(Engine, BypassReturnsTheInputDelayedByTheLatencyTimesTheMatchGain)
{
    for (bool track : {false, true})
    {
        SCOPED_TRACE(track);
        EngineRig rig(track);
        const int n = 24000, change = 9600;
        auto l = test::sine(1000.0, 0.7, fs, n), r = test::sine(300.0, 0.4, fs, n);
        const auto inL = l, inR = r;
        rig.run(l, r, 0, change);
        CompressorSettings off;
        off.engaged = false;
        rig.engine.setSettings(off);
        rig.engine.setMatchGain(0.5);
        rig.run(l, r, change, n);
        // Latency is read from the engine rather than assumed, so the check holds for both
        // engines.
        const int latency = rig.engine.latencySamples();
        const int settled = change + 480 + 240; // after the 10 ms match ramp and the 5 ms fade
        for (int i = settled; i < n; ++i)
        {
            // Once settled, the output is the input delayed by the latency and scaled by the 0.5
            // match gain.
            ASSERT_NEAR(l[i], 0.5 * inL[i - latency], 1e-6) << i;
            ASSERT_NEAR(r[i], 0.5 * inR[i - latency], 1e-6) << i;
        }
        // The fade itself moves monotonically from processed to dry: no overshoot beyond either.
        EXPECT_LT(test::peak(l, change, settled), 0.75);
    }
}

TEST(Engine, ParallelMixIsAnExactSumOfWetAndLatencyAlignedDry)
{
    const int n = 19200;
    auto in = test::sine(1000.0, 0.6, fs, n);
    // A 7919 Hz component is added so that the mix is checked on more than a single tone.
    auto noise = test::sine(7919.0, 0.2, fs, n);
    for (int i = 0; i < n; ++i)
        in[i] += noise[i];

    EngineRig wetRig;
    auto wetL = in, wetR = in;
    // The rig with default options gives the fully wet output used as the reference.
    wetRig.run(wetL, wetR);

    EngineOptions half;
    half.mix = 0.5;
    EngineRig mixRig(false, {}, half);
    auto l = in, r = in;
    mixRig.run(l, r);
    const int latency = mixRig.engine.latencySamples();
    double worst = 0.0;
    // The loop starts at the latency so that the dry index i - latency is never negative.
    for (int i = latency; i < n; ++i)
        worst = std::max(worst, std::abs(l[i] - (0.5 * wetL[i] + 0.5 * in[i - latency])));
    EXPECT_LT(worst, 1e-6);
}

TEST(Engine, DryFollowsTheOutputKnobRelativeToItsDefault)
{
    EngineOptions dryOnly;
    dryOnly.mix = 0.0;
    CompressorSettings louder;
    louder.output = 0.75; // 12.57 dB on the output law vs about 8.9 dB at the default
    for (const auto& s : {CompressorSettings{}, louder})
    {
        EngineRig rig(false, s, dryOnly);
        const int n = 4800;
        auto in = test::sine(500.0, 0.25, fs, n);
        auto l = in, r = in;
        rig.run(l, r);
        const double expected =
            outputGainFromKnob(s.output) / outputGainFromKnob(CompressorSettings{}.output);
        // From sample 86 on, each output sample must equal the input 86 samples earlier times that
        // ratio.
        for (int i = 86; i < n; ++i)
            ASSERT_NEAR(l[i], expected * in[i - 86], 1e-6) << i;
    }
}

TEST(Engine, OutOfRangeRatiosClamp)
{
    auto render = [](int ratio)
    {
        CompressorSettings s;
        s.ratio = ratio;
        EngineRig rig(false, s);
        auto l = test::sine(1000.0, 0.8, fs, 9600), r = l;
        rig.run(l, r);
        return l;
    };
    // Whole rendered outputs must match exactly, not just approximately.
    EXPECT_EQ(render(7), render(4));
    EXPECT_EQ(render(-1), render(0));
}

TEST(Engine, MonoUsesChannelZeroOnly)
{
    for (bool track : {false, true})
    {
        for (int ratio : {0, 4})
        {
            SCOPED_TRACE(ratio);
            CompressorSettings s;
            s.ratio = ratio;
            EngineOptions unlinked;
            unlinked.linked = false; // one channel runs on the linked core whatever the link says
            EngineRig mono(track, s, unlinked), stereo(track, s);
            const int n = 9600;
            // An empty right buffer makes the rig pass nullptr, which is the mono call.
            auto l = test::sine(700.0, 0.9, fs, n), none = std::vector<float>{};
            auto sl = l, sr = std::vector<float>(n, 0.0f);
            std::vector<float> monoTrace(n), stereoTrace(n);
            mono.run(l, none, 256, &monoTrace);
            stereo.run(sl, sr, 256, &stereoTrace);
            // Mono output and trace must equal those of linked stereo with a silent right channel,
            // even though the mono rig is set unlinked.
            EXPECT_EQ(l, sl);
            EXPECT_EQ(monoTrace, stereoTrace);
            EXPECT_LT(test::meanOf(monoTrace, n - 480, n), -3.0);
        }
    }
}

TEST(Engine, NonFiniteInputGivesFiniteOutput)
{
    for (bool track : {false, true})
    {
        EngineOptions o;
        o.mix = 0.5;
        o.ext = true;
        EngineRig rig(track, {}, o);
        const int n = 4800;
        auto l = test::sine(1000.0, 0.8, fs, n), r = l, ext = l;
        // NaN, +inf and -inf go into left, right and the external key at the same four samples,
        // with the mix at 0.5 so the dry path sees them too.
        for (int i : {100, 101, 2000, 3000})
        {
            l[i] = std::numeric_limits<float>::quiet_NaN();
            r[i] = std::numeric_limits<float>::infinity();
            ext[i] = -std::numeric_limits<float>::infinity();
        }
        std::vector<float> trace(n);
        rig.run(l, r, 0, n, 256, &trace, &ext, nullptr);
        for (int i = 0; i < n; ++i)
        {
            ASSERT_TRUE(std::isfinite(l[i])) << i;
            ASSERT_TRUE(std::isfinite(r[i])) << i;
            ASSERT_TRUE(std::isfinite(trace[i])) << i;
        }
    }
}

// A corrupt sample (1e30 from a damaged file or a runaway plug-in upstream) is held at the input's
// bound of 64 (+36 dBFS): the output is exactly that of a spike at the bound, in the signal and in
// the external sidechain, and dies away as a click does instead of ringing for seconds.
TEST(Engine, AHugeSampleIsHeldAtTheInputBoundAndDiesAwayAsAClick)
{
    const int n = 48000, at = 4800;
    const float bound = 64.0f;
    for (bool track : {false, true})
        for (bool viaSidechain : {false, true})
            for (float spike : {1e30f, -1e30f, 1e6f, std::numeric_limits<float>::max()})
            {
                SCOPED_TRACE(testing::Message()
                             << (track ? "Track" : "Mix") << (viaSidechain ? " sidechain " : " ") << spike);
                auto render = [&](float value)
                {
                    EngineOptions o;
                    o.ext = viaSidechain;
                    EngineRig rig(track, {}, o);
                    std::vector<float> l(n, 0.0f), r(n, 0.0f), ext(n, 0.0f);
                    if (viaSidechain)
                        l = r = test::sine(1000.0, 0.1, fs, n); // a programme for the key to duck
                    (viaSidechain ? ext : l)[at] = value;
                    rig.run(l, r, 0, n, 256, nullptr, &ext, nullptr);
                    return l;
                };
                const auto out = render(spike);
                // Every spike, including the float maximum, must give exactly the output of a
                // spike at plus or minus 64.
                EXPECT_EQ(out, render(std::copysign(bound, spike)));
                if (!viaSidechain)
                {
                    double tail = 0.0;
                    // The window runs from 0.5 s to 0.51 s after the spike, and its peak must be
                    // below -80 dB.
                    for (int i = at + 24000; i < at + 24480; ++i)
                        tail = std::max(tail, static_cast<double>(std::abs(out[i])));
                    EXPECT_LT(test::toDb(tail), -80.0) << "still ringing half a second later";
                }
            }
}

// At full wet the dry signal is only stored, for a later parallel mix: turning the mix down
// mid-stream reads it back. Sample by sample and in blocks of any size, both engines store it
// alike.
TEST(Engine, DryStoredAtFullWetIsTheSameInBlocksOfAnySize)
{
    for (bool track : {false, true})
    {
        const int n = 12288, change = 6144;
        const auto inL = test::sine(1000.0, 0.8, fs, n), inR = test::sine(450.0, 0.3, fs, n);
        std::vector<std::vector<float>> outputs;
        // Blocks of 1, 96 and 512 samples must give bit-identical output, including after the mix
        // drops to 0.3 mid-stream.
        for (int block : {1, 96, 512})
        {
            EngineRig rig(track);
            auto l = inL, r = inR;
            rig.run(l, r, 0, change, block);
            EngineOptions parallel;
            parallel.mix = 0.3;
            rig.engine.setOptions(parallel);
            rig.run(l, r, change, n, block);
            // Right is appended to left so that one comparison covers both channels.
            l.insert(l.end(), r.begin(), r.end());
            outputs.push_back(l);
        }
        EXPECT_EQ(outputs[1], outputs[0]) << track;
        EXPECT_EQ(outputs[2], outputs[0]) << track;
    }
}

TEST(Engine, ProcessingDoesNotDependOnBlockSizeEvenBeyondThePreparedMaximum)
{
    EngineOptions parallel;
    parallel.mix = 0.4;
    EngineOptions unlinked;
    unlinked.linked = false;
    CompressorSettings all;
    all.ratio = 4;
    CompressorSettings hard; // deep into reduction, where every gain-cell table moves
    hard.input = 0.95;
    for (const auto& [s, o] : {std::pair{CompressorSettings{}, EngineOptions{}}, std::pair{all, parallel},
                               std::pair{CompressorSettings{}, unlinked}, std::pair{hard, EngineOptions{}}})
    {
        const int n = 6000;
        auto inL = test::sine(1000.0, 0.8, fs, n), inR = test::sine(450.0, 0.3, fs, n);
        // Both rigs are prepared for 64-sample blocks, so 37-sample blocks stay under that maximum
        // and 1500-sample blocks exceed it.
        EngineRig small(false, s, o, fs, 64), big(false, s, o, fs, 64);
        auto l1 = inL, r1 = inR, l2 = inL, r2 = inR;
        std::vector<float> t1(n), t2(n);
        small.run(l1, r1, 0, n, 37, &t1);
        big.run(l2, r2, 0, n, 1500, &t2);
        EXPECT_EQ(l1, l2);
        EXPECT_EQ(r1, r2);
        // Traces match only when the channels are linked; unlinked runs check just the oversized
        // rig, which reports zero.
        if (o.linked)
            EXPECT_EQ(t1, t2);
        else
            EXPECT_EQ(test::peak(t2), 0.0); // unlinked oversize blocks report no reduction
    }
}

TEST(Engine, PathSwitchCopyKeepsGainReductionContinuous)
{
    const int n = 48000, half = 24000;
    auto l = test::sine(1000.0, 0.7, fs, n), r = l;
    EngineRig mix(false), track(true);
    std::vector<float> mixTrace(n), trackTrace(n);
    auto ml = l, mr = r;
    mix.run(ml, mr, 0, half, 256, &mixTrace);

    CompressorEngine& t = track.engine;
    t.reset();
    t.setSettings(mix.engine.settings());
    t.setOptions(mix.engine.options());
    t.setMatchGain(1.0);
    t.reset();
    // The track engine takes the mix engine's settings with a unity match gain and then copies its
    // state at the halfway point.
    t.copyStateFrom(mix.engine);
    mix.run(ml, mr, half, n, 256, &mixTrace);
    auto tl = l, tr = r;
    track.run(tl, tr, half, n, 256, &trackTrace);

    // Reduction at the switch must exceed 3 dB, so continuity is tested where there is gain
    // reduction to carry over.
    ASSERT_LT(mixTrace[half - 1], -3.0);
    for (int i = half; i < half + 4800; ++i)
        ASSERT_NEAR(trackTrace[i], mixTrace[i], 0.25) << i;
}

} // namespace
} // namespace korvane
