/*
 * Feeds one second of signal through Telemetry in blocks of varying sizes and checks that the
 * history points and transient captures drained after each block match, exactly, those of a run in
 * 512-sample blocks. The signal is four tone bursts on silence, and the trace passed to afterBlock
 * is a slow sine. Samples 40000 to 44000 run bypassed, and blocks are cut at both edges of that
 * span. Each run drains the history and every ready snapshot after each block.
 */
#include "dsp/Telemetry.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

namespace korvane
{
namespace
{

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
    // Ranges from -6 to 0 with a period of about 3142 samples, so the history has a changing value
    // to compare.
    for (int i = 0; i < n; ++i)
        trace[i] = -3.0f - 3.0f * static_cast<float>(std::sin(i * 0.002));
    auto run = [&](std::initializer_list<int> sizes)
    {
        Telemetry t;
        // Prepared for the largest size in the list, which is 48000 for the whole-second run.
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
            // With 512-sample blocks, the block at 39936 is cut to 64 samples so that none
            // straddles 40000.
            const int length = std::min(*size, boundary - start);
            // Cycles through the sizes in turn, so uneven lists like {100, 3} give mixed block
            // lengths.
            if (++size == sizes.end())
                size = sizes.begin();
            t.captureDry(wave.data() + start, wave.data() + start, length);
            t.afterBlock(wave.data() + start, wave.data() + start, length, trace.data() + start,
                         start < 40000 || start >= 44000);
            start += length;
            // Draining after every block, not once at the end, is what lets a long block overrun
            // the capture ring.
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
    // None of the hits lies in the bypassed span, so all four must be captured.
    ASSERT_EQ(whole.captures, 4);
    // The last runs whole seconds, longer than the capture ring.
    for (const auto sizes : {std::initializer_list<int>{1, 7, 40, 86, 87, 300, 512}, {100, 3}, {n}})
    {
        const Result pieces = run(sizes);
        ASSERT_EQ(pieces.history.size(), whole.history.size());
        for (size_t k = 0; k < whole.history.size(); ++k)
        {
            // Exact equality: slicing the blocks differently must not change even the rounding.
            EXPECT_EQ(pieces.history[k].grDb, whole.history[k].grDb) << k;
            EXPECT_EQ(pieces.history[k].outPeak, whole.history[k].outPeak) << k;
            EXPECT_EQ(pieces.history[k].inPeak, whole.history[k].inPeak) << k;
        }
        EXPECT_EQ(pieces.captures, whole.captures);
        EXPECT_EQ(pieces.captured, whole.captured);
    }
}

} // namespace
} // namespace korvane
