#include "engine/GainCellModel.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace korvane
{
namespace
{

constexpr double fs = 48000.0;

TEST(GainCellModel, NanInAStateResetsTheModelByTheEndOfTheBlock)
{
    GainCellModel m;
    m.prepare(fs);
    auto x = test::sine(1000.0, 0.8, fs, 4800);
    m.process(x.data(), nullptr, 2400);
    ASSERT_GT(m.controlState().d, 0.0);
    m.controlState().e = std::numeric_limits<double>::quiet_NaN();
    m.process(x.data() + 2400, nullptr, 256);
    EXPECT_FALSE(m.isRunning());
    EXPECT_EQ(m.controlState().d, 0.0);
    EXPECT_EQ(m.controlState().e, 0.0);
    EXPECT_EQ(m.lastGain(), m.idleGain());
    for (int i = 2400; i < 2656; ++i)
        ASSERT_TRUE(std::isfinite(x[i])) << i;

    // The next block starts from the reset state, exactly like a fresh model.
    GainCellModel fresh;
    fresh.prepare(fs);
    auto a = test::sine(300.0, 0.5, fs, 512), b = a;
    m.process(a.data(), nullptr, 512);
    fresh.process(b.data(), nullptr, 512);
    EXPECT_EQ(a, b);
}

TEST(GainCellModel, ResetBehavesLikeAFreshModel)
{
    GainCellModel used, fresh;
    used.prepare(fs);
    fresh.prepare(fs);
    auto noise = test::sine(2000.0, 0.9, fs, 4800);
    used.process(noise.data(), nullptr, 4800);
    used.reset();
    auto a = test::sine(500.0, 0.7, fs, 2048), b = a;
    used.process(a.data(), nullptr, 2048);
    fresh.process(b.data(), nullptr, 2048);
    EXPECT_EQ(a, b);
}

TEST(GainCellModel, GateNeverPassesTheRailOfItsRatio)
{
    for (int ratio = 0; ratio < 5; ++ratio)
    {
        SCOPED_TRACE(ratio);
        GainCellModel m;
        CompressorSettings s;
        s.ratio = ratio;
        s.input = 1.0;
        s.attack = 1.0;
        m.applySettings(s);
        m.prepare(fs);
        auto x = test::sine(100.0, 8.0, fs, 9600);
        for (int i = 0; i < 9600; i += 64)
        {
            m.process(x.data() + i, nullptr, 64);
            ASSERT_LE(m.gateVoltage(), m.constants().rail + 1e-12);
        }
        EXPECT_NEAR(m.gainReductionDb(), -m.coefficients().railDb[ratio], 1.0);
    }
}

TEST(GainCellModel, EngagedChangesCrossfadeLinearlyOverFiveMilliseconds)
{
    GainCellModel m;
    m.prepare(fs);
    auto warm = test::sine(1000.0, 0.5, fs, 4800);
    m.process(warm.data(), nullptr, 4800);
    CompressorSettings off;
    off.engaged = false;
    m.applySettings(off);
    std::vector<double> fade;
    float sample = 0.1f;
    for (int i = 0; i < 250; ++i)
    {
        m.process(&sample, nullptr, 1);
        fade.push_back(m.engagedFade());
    }
    EXPECT_NEAR(fade[0], 1.0 - 1.0 / 240.0, 1e-12);
    EXPECT_NEAR(fade[119], 0.5, 1e-9);
    EXPECT_NEAR(fade[239], 0.0, 1e-12); // 240 steps of 1/240, up to rounding
    EXPECT_EQ(fade[249], 0.0);
}

TEST(GainCellModel, SidechainBranchStartsWhenAnOptionTurnsOnAndFadesInOverFiftyMilliseconds)
{
    GainCellModel m;
    m.prepare(fs);
    m.setSidechainOptions(0.0, true, false, 0.0); // not running: jumps
    EXPECT_EQ(m.sidechainFade(), 1.0);
    m.setSidechainOptions(0.0, false, false, 0.0);
    auto x = test::sine(1000.0, 0.5, fs, 4800);
    m.process(x.data(), nullptr, 2400);
    m.setSidechainOptions(100.0, false, false, 0.0);
    EXPECT_EQ(m.sidechainFade(), 0.0);
    m.process(x.data() + 2400, nullptr, 1200);
    EXPECT_NEAR(m.sidechainFade(), 0.5, 1e-9);
    m.process(x.data() + 3600, nullptr, 1200);
    EXPECT_NEAR(m.sidechainFade(), 1.0, 1e-12);
    m.process(x.data() + 3600, nullptr, 2);
    EXPECT_EQ(m.sidechainFade(), 1.0);
}

// Two single-channel models run side by side must give exactly what each gives alone: on both
// paths (Mix and Track filters), in ratio modes (4:1, and 20:1 with its rail) and ALL, with a
// sidechain option and HF Make-Up on one of them, and with the two in different modes, where the
// pair falls back to one after the other. Two models in the same ratio mode step their dynamics in
// the two lanes of one vector, compiled once per oversampling factor, so every factor is run: 4 at
// 48 kHz, 2 at 96 kHz, 1 at 192 kHz.
TEST(GainCellModel, APairProcessesExactlyLikeEachModelAloneAtEveryFactor)
{
    struct Case
    {
        bool lowLatency;
        int ratioA, ratioB;
        bool railA; // drive a onto the rail of its ratio
    };
    const Case cases[] = {{false, 0, 0, false}, {true, 0, 0, false},  {false, 3, 3, true},
                          {true, 3, 3, true},   {false, 4, 4, false}, {false, 1, 4, false}};
    for (const double rate : {48000.0, 96000.0, 192000.0})
        for (const Case c : cases)
        {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << (c.lowLatency ? "Track " : "Mix ")
                                            << c.ratioA << " " << c.ratioB);
            GainCellModel pairA, pairB, aloneA, aloneB;
            for (GainCellModel* m : {&pairA, &pairB, &aloneA, &aloneB})
                m->setLowLatency(c.lowLatency);
            CompressorSettings a, b;
            a.ratio = c.ratioA;
            a.input = c.railA ? 1.0 : 0.8;
            b.ratio = c.ratioB;
            b.input = 0.6;
            b.attack = 0.2;
            for (GainCellModel* m : {&pairA, &aloneA})
            {
                m->prepare(rate);
                m->applySettings(a);
                m->setHfMakeUp(true);
            }
            for (GainCellModel* m : {&pairB, &aloneB})
            {
                m->prepare(rate);
                m->applySettings(b);
                m->setSidechainOptions(150.0, true, false, 0.0);
            }

            // 125 ms at every rate, in blocks of odd lengths that end between chunks.
            const int n = static_cast<int>(0.125 * rate);
            auto x = test::sine(220.0, c.railA ? 8.0 : 0.9, rate, n), y = test::sine(3100.0, 0.7, rate, n);
            auto xAlone = x, yAlone = y;
            std::vector<float> traceA(static_cast<size_t>(n)), traceAlone(static_cast<size_t>(n));
            for (int start = 0, block = 37; start < n; start += block, block = block == 37 ? 700 : 37)
            {
                const int count = std::min(block, n - start);
                GainCellModel::processPair(pairA, x.data() + start, {nullptr, nullptr, traceA.data() + start},
                                           pairB, y.data() + start, {}, count);
                aloneA.process(xAlone.data() + start, nullptr, count,
                               {nullptr, nullptr, traceAlone.data() + start});
                aloneB.process(yAlone.data() + start, nullptr, count);
            }
            EXPECT_EQ(x, xAlone);
            EXPECT_EQ(y, yAlone);
            EXPECT_EQ(traceA, traceAlone);
            EXPECT_EQ(pairB.controlState().d, aloneB.controlState().d);
            // Both compress, so the charge (which leaves the vector) has run in both lanes.
            EXPECT_LT(aloneA.gainReductionDb(), -1.0);
            EXPECT_LT(aloneB.gainReductionDb(), -1.0);
            if (c.railA)
            {
                EXPECT_NEAR(aloneA.gainReductionDb(), -aloneA.coefficients().railDb[c.ratioA], 1.0);
            }
        }
}

} // namespace
} // namespace korvane
