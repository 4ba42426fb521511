#include "Signals.h"
#include "engine/CompressorCore.h"
#include "engine/Ramps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace korvane
{
namespace
{

constexpr double fs = 48000.0;
constexpr int block = 4;

CompressorSettings ratio(int r)
{
    CompressorSettings s;
    s.ratio = r;
    s.input = 0.6; // well into reduction at every ratio
    return s;
}

struct Signal
{
    std::vector<float> l = test::sine(1000.0, 0.7, fs, 9600);
    std::vector<float> r = test::sine(1300.0, 0.5, fs, 9600);
};

// Runs [begin, end) of a copy of the signal through a core in small blocks.
void run(CompressorCore& core, Signal& out, int begin, int end)
{
    for (int i = begin; i < end; i += block)
        core.process(out.l.data() + i, out.r.data() + i, std::min(block, end - i));
}

double smootherstep(double p)
{
    return p * p * p * (p * (6.0 * p - 15.0) + 10.0);
}

// The crossfading core must output exactly old*(1 - B) + new*B, where "old" is a core that never
// changed and "new" a core that took the change at once.
void expectCrossfade(const Signal& x, const Signal& old, const Signal& next, int start, int fadeLength,
                     int delay)
{
    for (int i = start; i < start + delay + fadeLength + 50; ++i)
    {
        const int k = i - start;
        const double p = k < delay ? 0.0 : std::min(1.0, (k - delay + 1.0) / fadeLength);
        const double b = smootherstep(p);
        ASSERT_NEAR(x.l[i], old.l[i] * (1.0 - b) + next.l[i] * b, 2e-7) << k;
        ASSERT_NEAR(x.r[i], old.r[i] * (1.0 - b) + next.r[i] * b, 2e-7) << k;
    }
}

struct RatioChange : ::testing::Test
{
    RatioChange()
    {
        for (CompressorCore* c : {&changing, &stays})
        {
            c->applySettings(ratio(0), true);
            c->prepare(fs, 64);
        }
    }
    CompressorCore changing, stays;
    Signal x, old;
};

TEST_F(RatioChange, OldRatioHoldsForTheFilterSpanThenASmootherstepFadeOfFiveMilliseconds)
{
    const int t = 2400;
    run(changing, x, 0, t);
    run(stays, old, 0, t);
    CompressorCore immediate = stays; // takes the change at once, as an inactive core does
    Signal next = old;
    immediate.applySettings(ratio(1), false);
    changing.applySettings(ratio(1), true);
    EXPECT_TRUE(changing.isCrossfading());
    EXPECT_EQ(changing.crossfadeDelay(), 88);
    EXPECT_EQ(changing.crossfadeLength(), 240);

    run(changing, x, t, 4000);
    run(stays, old, t, 4000);
    run(immediate, next, t, 4000);
    expectCrossfade(x, old, next, t, 240, 88);
    EXPECT_FALSE(changing.isCrossfading());
    // The two ratios really differ at this level, so the test above sees the blend.
    EXPECT_GT(std::abs(old.l[3000] - next.l[3000]), 1e-3);
}

TEST_F(RatioChange, AChangeDuringTheFadeIsQueuedAndStartsItsOwnFade)
{
    const int t = 2400, firstEnd = t + 88 + 240;
    run(changing, x, 0, t);
    run(stays, old, 0, t);
    CompressorCore eight = stays;
    Signal eightOut = old;
    eight.applySettings(ratio(1), false);
    changing.applySettings(ratio(1), true);
    run(changing, x, t, t + 100);
    run(eight, eightOut, t, t + 100);
    changing.applySettings(ratio(2), true); // queued; the primary keeps 8:1 for now
    run(changing, x, t + 100, firstEnd);
    run(eight, eightOut, t + 100, firstEnd);
    EXPECT_TRUE(changing.isCrossfading()); // the queued fade has begun

    CompressorCore twelve = eight;
    Signal twelveOut = eightOut;
    twelve.applySettings(ratio(2), false);
    run(changing, x, firstEnd, 9600);
    run(eight, eightOut, firstEnd, 9600);
    run(twelve, twelveOut, firstEnd, 9600);
    expectCrossfade(x, eightOut, twelveOut, firstEnd, 240, 88);
}

TEST_F(RatioChange, ChangingBackDuringTheFadeQueuesAFadeBack)
{
    const int t = 2400;
    run(changing, x, 0, t);
    changing.applySettings(ratio(3), true);
    run(changing, x, t, t + 40);
    changing.applySettings(ratio(0), true);
    run(changing, x, t + 40, t + 328);
    EXPECT_TRUE(changing.isCrossfading());
    EXPECT_EQ(changing.primary().constants().ratio, 0);
    EXPECT_EQ(changing.shadow().constants().ratio, 3);
}

TEST_F(RatioChange, OtherSettingsDuringTheFadeReachBothModelsWithTheirOwnRatios)
{
    run(changing, x, 0, 2400);
    changing.applySettings(ratio(1), true);
    CompressorSettings faster = ratio(1);
    faster.attack = 0.9;
    changing.applySettings(faster, true);
    EXPECT_EQ(changing.primary().settings().attack, 0.9);
    EXPECT_EQ(changing.shadow().settings().attack, 0.9);
    EXPECT_EQ(changing.primary().constants().ratio, 1);
    EXPECT_EQ(changing.shadow().constants().ratio, 0);
}

TEST_F(RatioChange, StoppedOrInactiveCoresChangeAtOnce)
{
    changing.applySettings(ratio(2), true); // not running yet
    EXPECT_FALSE(changing.isCrossfading());
    EXPECT_EQ(changing.primary().constants().ratio, 2);

    run(changing, x, 0, 2400);
    changing.applySettings(ratio(3), true);
    ASSERT_TRUE(changing.isCrossfading());
    changing.applySettings(ratio(4), false); // cancels the fade
    EXPECT_FALSE(changing.isCrossfading());
    EXPECT_EQ(changing.primary().constants().ratio, 4);
}

TEST(DelayedFade, CountsTheWaitThenEachStepOfTheFadeWhateverTheChunks)
{
    DelayedFade whole;
    whole.start(3, 4);
    std::vector<int> steps;
    for (int i = 0; i < 7; ++i)
        steps.push_back(whole.stepAt(i));
    EXPECT_EQ(steps, std::vector<int>({-2, -1, 0, 1, 2, 3, 4}));

    // Counted in chunks of 2, 1 and 4: the same steps, and it ends after the last.
    DelayedFade pieces;
    pieces.start(3, 4);
    std::vector<int> chunked;
    for (int chunk : {2, 1, 4})
    {
        for (int i = 0; i < chunk; ++i)
            chunked.push_back(pieces.stepAt(i));
        EXPECT_TRUE(pieces.running());
        pieces.advance(chunk);
    }
    EXPECT_EQ(chunked, steps);
    EXPECT_FALSE(pieces.running());
}

} // namespace
} // namespace korvane
