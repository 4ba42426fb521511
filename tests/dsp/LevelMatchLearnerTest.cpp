/*
 * Feeds LevelMatchLearner known signals and checks what it learns. Input and output are measured
 * in matching host-sized slices and gathered into measurement blocks of a tenth of a second. Once
 * enough non-silent blocks are averaged, measureOutput reports a published estimate. The estimate
 * is readable as a dB difference and as a linear match gain. The K-weighting filter bank that
 * precedes the measurement is tested on its own.
 */
#include "dsp/LevelMatchLearner.h"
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
    // One measurement block is 0.1 s of samples: 48000 × 0.1 = 4800.
    ASSERT_EQ(learner.blockLength(), 4800);
    const int host = 480; // ten host blocks per measurement block
    auto in = test::sine(997.0, 0.5, 48000.0, host * 200);
    std::vector<float> out(in.size());
    // Halving the output is a drop of 20·log10(0.5) ≈ -6.02 dB.
    for (size_t i = 0; i < in.size(); ++i)
        out[i] = 0.5f * in[i];
    int publishedAtBlock = -1;
    for (int b = 0; b < 200; ++b)
    {
        const float* i[1] = {in.data() + b * host};
        const float* o[1] = {out.data() + b * host};
        learner.measureInput(i, 1, host);
        // Only the first block on which measureOutput reports publishing is recorded.
        if (learner.measureOutput(o, 1, host) && publishedAtBlock < 0)
            publishedAtBlock = b;
    }
    EXPECT_EQ(publishedAtBlock, 99); // 10 measurement blocks of 100 ms: exactly 1.0 s
    EXPECT_NEAR(learner.learnedDb(), -6.02, 0.01);
    // With matching on, the gain undoes the drop: 10^(-6.02/20) ≈ 0.5; off, it is unity.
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
        // Input and output are the same tone, so the learned difference must be 0 dB.
        learner.measureOutput(t, 1, 4410);
    }
    ASSERT_TRUE(learner.isValid());
    EXPECT_NEAR(learner.learnedDb(), 0.0, 0.01);
    // Restart clears the running average but keeps the published estimate valid.
    learner.restart();
    EXPECT_TRUE(learner.isValid());
    EXPECT_EQ(learner.blocksAveraged(), 0);
}

TEST(LevelMatchLearner, KWeightingMatchesTheStandardsResponse)
{
    // At 48 kHz the two stages give about +0.7 dB at 1 kHz and +4 dB high up.
    LevelMatchLearner learner;
    learner.prepare(48000.0);
    auto gainAt = [&](double hz)
    {
        // auto copies the filters, so each frequency starts from fresh state and leaves the
        // learner's own bank untouched.
        auto bank = learner.inputBank()[0];
        auto x = test::sine(hz, 1.0, 48000.0, 48000);
        double sumIn = 0.0, sumOut = 0.0;
        for (int i = 0; i < 48000; ++i)
        {
            // Stage 0 then stage 1 in series, as the learner applies them.
            const double y = bank[1].process(bank[0].process(x[i]));
            // The first half second is skipped so the filters' start-up transient does not bias
            // the power ratio.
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
    // The low stage must cut 20 Hz by more than 10 dB.
    EXPECT_LT(gainAt(20.0), -10.0);
}

} // namespace
} // namespace korvane
