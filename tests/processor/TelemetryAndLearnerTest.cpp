#include "LevelMatchLearner.h"
#include "ParameterIds.h"
#include "ProcessorRig.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace korvane
{
namespace
{

TEST(LevelMatchLearner, PublishesAfterTenGatedBlocksAndMatchesASixDbDrop)
{
    LevelMatchLearner learner;
    learner.prepare(48000.0);
    ASSERT_EQ(learner.blockLength(), 4800);
    const int host = 480; // ten host blocks per measurement block
    auto in = test::sine(997.0, 0.5, 48000.0, host * 200);
    std::vector<float> out(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        out[i] = 0.5f * in[i];
    int publishedAtBlock = -1;
    for (int b = 0; b < 200; ++b)
    {
        const float* i[1] = {in.data() + b * host};
        const float* o[1] = {out.data() + b * host};
        learner.measureInput(i, 1, host);
        if (learner.measureOutput(o, 1, host) && publishedAtBlock < 0)
            publishedAtBlock = b;
    }
    EXPECT_EQ(publishedAtBlock, 99); // 10 measurement blocks of 100 ms: exactly 1.0 s
    EXPECT_NEAR(learner.learnedDb(), -6.02, 0.01);
    EXPECT_NEAR(learner.matchGain(true), 0.5, 0.001);
    EXPECT_EQ(learner.matchGain(false), 1.0);
}

TEST(LevelMatchLearner, SilenceIsIgnoredAndARestartKeepsTheEstimate)
{
    LevelMatchLearner learner;
    learner.prepare(44100.0);
    EXPECT_EQ(learner.blockLength(), 4410);
    std::vector<float> silence(4410, 0.0f);
    const float* s[1] = {silence.data()};
    for (int b = 0; b < 20; ++b)
    {
        learner.measureInput(s, 1, 4410);
        EXPECT_FALSE(learner.measureOutput(s, 1, 4410));
    }
    EXPECT_FALSE(learner.isValid());
    EXPECT_EQ(learner.warmupBlocks(), 5);

    auto tone = test::sine(440.0, 0.3, 44100.0, 4410);
    const float* t[1] = {tone.data()};
    for (int b = 0; b < 10; ++b)
    {
        learner.measureInput(t, 1, 4410);
        learner.measureOutput(t, 1, 4410);
    }
    ASSERT_TRUE(learner.isValid());
    EXPECT_NEAR(learner.learnedDb(), 0.0, 0.01);
    learner.restart();
    EXPECT_TRUE(learner.isValid());
    EXPECT_EQ(learner.blocksAveraged(), 0);
}

TEST(LevelMatchLearner, KWeightingMatchesTheStandardsResponse)
{
    // At 48 kHz the two stages give about +0.7 dB at 1 kHz and +4 dB high up.
    LevelMatchLearner learner;
    learner.prepare(48000.0);
    auto gainAt = [&](double hz) {
        auto bank = learner.inputBank()[0];
        auto x = test::sine(hz, 1.0, 48000.0, 48000);
        double sumIn = 0.0, sumOut = 0.0;
        for (int i = 0; i < 48000; ++i)
        {
            const double y = bank[1].process(bank[0].process(x[i]));
            if (i >= 24000)
            {
                sumIn += static_cast<double>(x[i]) * x[i];
                sumOut += y * y;
            }
        }
        return 10.0 * std::log10(sumOut / sumIn);
    };
    EXPECT_NEAR(gainAt(1000.0), 0.7, 0.1);
    EXPECT_NEAR(gainAt(10000.0), 4.0, 0.1);
    EXPECT_LT(gainAt(20.0), -10.0);
}

TEST(Telemetry, HistoryFifoKeepsTheOldestAndDropsNewRecordsWhenFull)
{
    test::ProcessorRig rig;
    // One second of silence, then a tone: more than 8191 records of 64 samples in all.
    const int n = 48000 * 12;
    auto l = test::sine(1000.0, 0.5, 48000.0, n);
    std::fill(l.begin(), l.begin() + 48000, 0.0f);
    auto r = l;
    rig.run(l, r, 512);
    auto& t = rig.processor.telemetry;
    EXPECT_EQ(t.historyReady(), 8191);
    std::vector<HistoryPoint> points(8192);
    EXPECT_EQ(t.readHistory(points.data(), 8192), 8191);
    // The records kept are the oldest: the silent second first, the tone after it.
    EXPECT_EQ(points[0].outPeak, 0.0f);
    EXPECT_EQ(points[0].inPeak, 0.0f);
    EXPECT_GT(points[8190].inPeak, 0.4f);
    EXPECT_LT(points[8190].grDb, -1.0f);
    EXPECT_EQ(t.historyReady(), 0);
    EXPECT_LE(t.transientsReady(), 3);
}

TEST(Telemetry, TransientsAreCapturedAndTheFifoHoldsAtMostThree)
{
    test::ProcessorRig rig;
    const int n = 48000 * 2;
    std::vector<float> l(n, 0.0f);
    for (int hit = 0; hit < 8; ++hit)
    {
        const auto b = test::burst(2000.0, 0.8, 48000.0, n, 4800 + hit * 9600, 2400);
        for (int i = 0; i < n; ++i)
            l[i] += b[i];
    }
    auto r = l;
    rig.run(l, r, 256);
    auto& t = rig.processor.telemetry;
    EXPECT_EQ(t.transientsReady(), 3);
    TransientSnapshot snap;
    ASSERT_TRUE(t.readTransient(snap));
    EXPECT_EQ(snap.length, 960);
    EXPECT_EQ(snap.preRoll, 96);
    EXPECT_EQ(snap.sampleRate, 48000.0f);
    float minGr = 0.0f, maxIn = 0.0f;
    for (int i = 0; i < snap.length; ++i)
    {
        minGr = std::min(minGr, snap.gr[i]);
        maxIn = std::max(maxIn, std::abs(snap.input[i]));
    }
    EXPECT_LT(minGr, -1.0f);
    EXPECT_GT(maxIn, 0.5f);
    // Before the onset (the pre-roll) the input is still silent.
    EXPECT_LT(std::abs(snap.input[0]), 1e-3f);
}

TEST(Telemetry, TheCaptureTakesTheLouderChannelAndOpensAtThePreRoll)
{
    // A quiet tone on the left all along, a loud burst on the right: the burst's blocks capture
    // the right channel, whose silence fills the pre-roll exactly; the left tone must not show.
    test::ProcessorRig rig;
    const int n = 48000;
    const auto l = test::sine(300.0, 0.05, 48000.0, n);
    const auto r = test::burst(2000.0, 0.8, 48000.0, n, 24000, 2400);
    auto left = l, right = r;
    rig.run(left, right, 256);
    auto& t = rig.processor.telemetry;
    ASSERT_EQ(t.transientsReady(), 2); // the tone's own onset at the start, then the burst
    TransientSnapshot snap;
    ASSERT_TRUE(t.readTransient(snap));
    EXPECT_LE(*std::max_element(snap.input, snap.input + snap.length), 0.051f);
    ASSERT_TRUE(t.readTransient(snap));
    // The detector fires a few samples into the burst: the pre-roll ends just after its start.
    int onset = 0;
    while (onset < snap.length && snap.input[onset] == 0.0f)
        ++onset;
    EXPECT_GE(onset, snap.preRoll - 6);
    EXPECT_LE(onset, snap.preRoll);
    EXPECT_GT(*std::max_element(snap.input, snap.input + snap.length), 0.75f);
    EXPECT_EQ(t.louderChannel(), 0); // the tone again, once the burst has passed
}

// The alignment delays, the ring and the history windows carry across blocks: blocks shorter
// and longer than the delay, and longer than the ring, give the same history and the same
// captures as whole blocks.
TEST(Telemetry, HistoryAndCapturesDoNotDependOnTheBlockSize)
{
    struct Result
    {
        std::vector<HistoryPoint> history;
        std::vector<float> captured;
        int captures = 0;
    };
    const int n = 48000;
    std::vector<float> wave(n, 0.0f), trace(n);
    // Far apart, so that a whole-second block writes more than the ring between two captures.
    const int hits[] = {3000, 26000, 36000, 45000};
    for (int hit = 0; hit < 4; ++hit)
    {
        const auto b = test::burst(1500.0 + 300.0 * hit, 0.3 + 0.1 * hit, 48000.0, n, hits[hit], 1200);
        for (int i = 0; i < n; ++i)
            wave[i] += b[i];
    }
    for (int i = 0; i < n; ++i)
        trace[i] = -3.0f - 3.0f * static_cast<float>(std::sin(i * 0.002));
    auto run = [&](std::initializer_list<int> sizes) {
        Telemetry t;
        t.prepare(48000.0, std::max(sizes), 172, 172); // an 86-sample alignment delay
        Result result;
        std::vector<HistoryPoint> points(Telemetry::historyCapacity);
        TransientSnapshot snap;
        auto size = sizes.begin();
        for (int start = 0, block = 0; start < n; ++block)
        {
            // Bypassed from 40000 to 44000, where the history and captures read no reduction;
            // blocks end there.
            const int boundary = start < 40000 ? 40000 : (start < 44000 ? 44000 : n);
            const int length = std::min(*size, boundary - start);
            if (++size == sizes.end())
                size = sizes.begin();
            t.captureDry(wave.data() + start, wave.data() + start, length);
            t.afterBlock(wave.data() + start, wave.data() + start, length, trace.data() + start,
                         start < 40000 || start >= 44000);
            start += length;
            const int count = t.readHistory(points.data(), Telemetry::historyCapacity);
            result.history.insert(result.history.end(), points.begin(), points.begin() + count);
            while (t.readTransient(snap))
            {
                ++result.captures;
                result.captured.insert(result.captured.end(), snap.input, snap.input + snap.length);
                result.captured.insert(result.captured.end(), snap.gr, snap.gr + snap.length);
            }
        }
        return result;
    };
    const Result whole = run({512});
    ASSERT_EQ(whole.captures, 4);
    // The last runs whole seconds, longer than the capture ring.
    for (const auto sizes : {std::initializer_list<int>{1, 7, 40, 86, 87, 300, 512}, {100, 3}, {n}})
    {
        const Result pieces = run(sizes);
        ASSERT_EQ(pieces.history.size(), whole.history.size());
        for (size_t k = 0; k < whole.history.size(); ++k)
        {
            EXPECT_EQ(pieces.history[k].grDb, whole.history[k].grDb) << k;
            EXPECT_EQ(pieces.history[k].outPeak, whole.history[k].outPeak) << k;
            EXPECT_EQ(pieces.history[k].inPeak, whole.history[k].inPeak) << k;
        }
        EXPECT_EQ(pieces.captures, whole.captures);
        EXPECT_EQ(pieces.captured, whole.captured);
    }
}

TEST(Telemetry, LevelAccumulatorsAndBypassedMeter)
{
    test::ProcessorRig rig;
    std::vector<float> l(4800, 0.25f), r(4800, -0.5f);
    rig.run(l, r, 480, true);
    auto& t = rig.processor.telemetry;
    EXPECT_EQ(t.readMeterDb(), 0.0f);
    EXPECT_NEAR(t.takeMeanLevel(0), 0.25f * (4800 - 86) / 4800.0f, 1e-3);
    EXPECT_NEAR(t.takeMeanLevel(1), 0.5f * (4800 - 86) / 4800.0f, 1e-3);
    EXPECT_EQ(t.takeMeanLevel(0), -1.0f); // taken: nothing new
    std::vector<HistoryPoint> points(100);
    const int count = t.readHistory(points.data(), 100);
    ASSERT_GT(count, 50);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(points[i].grDb, 0.0f);
    EXPECT_EQ(points[count - 1].outPeak, 0.5f);
}

TEST(Telemetry, LearnedMatchIsPublishedWhileMatchIsOn)
{
    test::ProcessorRig rig;
    rig.set(ids::match, 1.0f);
    auto l = test::sine(1000.0, 0.9, 48000.0, 48000 * 2), r = l;
    rig.run(l, r, 480);
    auto& t = rig.processor.telemetry;
    ASSERT_TRUE(t.learnedMatchIsReady());
    EXPECT_LT(t.learnedMatchValueDb(), -3.0f); // compression and the default knobs lower the level
}

TEST(LevelMatchLearner, ASettingsChangeRestartsItButBypassDoesNot)
{
    test::ProcessorRig rig;
    rig.set(ids::match, 1.0f);
    auto l = test::sine(1000.0, 0.5, 48000.0, 48000 * 2), r = l;
    rig.run(l, r, 480);
    const auto& learner = rig.processor.levelMatchLearner();
    ASSERT_TRUE(learner.isValid());
    const int averaged = learner.blocksAveraged();
    ASSERT_GT(averaged, 5);

    auto block = test::sine(1000.0, 0.5, 48000.0, 480), right = block;
    rig.set(ids::bypass, 1.0f);
    rig.run(block, right, 480);
    rig.set(ids::bypass, 0.0f);
    rig.run(block, right, 480);
    EXPECT_EQ(learner.blocksAveraged(), averaged);
    EXPECT_EQ(learner.warmupBlocks(), 0);

    rig.set(ids::ratio, 2.0f);
    rig.run(block, right, 480);
    EXPECT_EQ(learner.blocksAveraged(), 0);
    EXPECT_EQ(learner.warmupBlocks(), 5);
    EXPECT_TRUE(learner.isValid()); // the old estimate stays in force
}

} // namespace
} // namespace korvane
