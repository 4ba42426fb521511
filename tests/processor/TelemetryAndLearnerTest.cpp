#include "ProcessorRig.h"
#include "Signals.h"
#include "dsp/LevelMatchLearner.h"
#include "processor/ParameterIds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace korvane
{
namespace
{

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
