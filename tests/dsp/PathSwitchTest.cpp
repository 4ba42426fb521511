#include "dsp/PathSwitch.h"
#include "dsp/SpscQueue.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvane
{
namespace
{

// Plays the switch over blocks, as the processor does: the gains it applies per sample, and the
// sample positions at which it asks for the engines to swap.
struct Played
{
    std::vector<float> gains;
    std::vector<int> swaps;
};

Played play(PathSwitch& s, int settle, int blocks, int blockSize, int changeOfMindAt = -1)
{
    Played run;
    bool playingB = false, wantB = true;
    for (int b = 0; b < blocks; ++b)
    {
        const int start = b * blockSize;
        if (start == changeOfMindAt)
            wantB = !wantB;
        if (s.isIdle() && wantB == playingB)
        {
            run.gains.insert(run.gains.end(), static_cast<size_t>(blockSize), 1.0f);
            continue;
        }
        const auto swap = [&](int at)
        {
            playingB = wantB;
            run.swaps.push_back(at);
            s.settle(settle);
        };
        if (s.begin(wantB != playingB))
            swap(start);
        for (int done = 0; done < blockSize;)
        {
            const int segment = s.nextSegment(blockSize - done);
            for (int i = 0; i < segment; ++i)
                run.gains.push_back(s.gain(i));
            done += segment;
            if (s.advance(segment))
                swap(start + done);
        }
    }
    return run;
}

TEST(PathSwitch, FadesOutSwapsWaitsInSilenceAndFadesInWhateverTheBlockSize)
{
    PathSwitch s;
    s.prepare(48000.0);
    ASSERT_EQ(s.fadeLength(), 240);
    const Played whole = play(s, 172, 8, 512);
    ASSERT_EQ(whole.swaps, std::vector<int>({240}));
    // Out over 240 samples to silence, 172 silent, in over 240 to unity.
    EXPECT_LT(whole.gains[0], 1.0f);
    EXPECT_GT(whole.gains[0], 0.999f);
    EXPECT_EQ(whole.gains[239], 0.0f);
    for (int i = 240; i < 412; ++i)
        ASSERT_EQ(whole.gains[static_cast<size_t>(i)], 0.0f) << i;
    EXPECT_GT(whole.gains[412], 0.0f);
    EXPECT_LT(whole.gains[412], 0.001f);
    EXPECT_EQ(whole.gains[651], 1.0f);
    EXPECT_TRUE(s.isIdle());
    for (size_t i = 0; i < 240; ++i) // the two fades are complements
        EXPECT_FLOAT_EQ(whole.gains[i] + whole.gains[412 + i], 1.0f);

    for (int blockSize : {1, 7, 64, 4096})
    {
        PathSwitch t;
        t.prepare(48000.0);
        const Played pieces = play(t, 172, (4096 + blockSize - 1) / blockSize, blockSize);
        EXPECT_EQ(pieces.swaps, whole.swaps) << blockSize;
        EXPECT_TRUE(std::equal(whole.gains.begin(), whole.gains.begin() + 4096, pieces.gains.begin()))
            << blockSize;
    }
}

TEST(PathSwitch, AChangeOfMindFadesOutFromTheGainReachedOrSwapsBackDuringTheSilence)
{
    // During the fade-in (block 7 of 64 starts at 448, 36 samples into it): out again from there.
    PathSwitch a;
    a.prepare(48000.0);
    const Played fadeIn = play(a, 172, 20, 64, 448);
    EXPECT_GT(fadeIn.gains[447], fadeIn.gains[446]);
    EXPECT_FLOAT_EQ(fadeIn.gains[448], fadeIn.gains[446]); // turns back down from the gain reached
    ASSERT_EQ(fadeIn.swaps.size(), 2u);
    EXPECT_EQ(fadeIn.swaps[1], 448 + 36);

    // During the silence: the engines swap back at once, and the silence starts over.
    PathSwitch b;
    b.prepare(48000.0);
    const Played gap = play(b, 172, 20, 64, 320);
    EXPECT_EQ(gap.swaps, std::vector<int>({240, 320}));
    for (int i = 240; i < 320 + 172; ++i)
        ASSERT_EQ(gap.gains[static_cast<size_t>(i)], 0.0f) << i;
    EXPECT_GT(gap.gains[320 + 172], 0.0f);
}

TEST(SpscQueue, HoldsOneLessThanItsSlotsAndHandsThemOutInOrderAcrossTheWrap)
{
    SpscQueue q(4);
    std::vector<int> slots;
    for (int round = 0; round < 3; ++round)
    {
        while (q.slotToWrite() >= 0)
        {
            slots.push_back(q.slotToWrite());
            q.publish();
        }
        EXPECT_EQ(q.numReady(), 3);
        EXPECT_EQ(q.freeSpace(), 0);
        EXPECT_EQ(q.slotToRead(0), slots[slots.size() - 3]);
        EXPECT_EQ(q.slotToRead(2), slots.back());
        q.release(2);
        EXPECT_EQ(q.numReady(), 1);
        q.release(1);
    }
    EXPECT_EQ(slots, std::vector<int>({0, 1, 2, 3, 0, 1, 2, 3, 0}));
}

} // namespace
} // namespace korvane
