#include "editor/FrameClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace korvane
{
namespace
{

struct Recorder
{
    std::vector<FrameClock::Frame> frames;
    FrameClock clock{[this](const FrameClock::Frame& f) { frames.push_back(f); }};
};

TEST(FrameClock, A144HzDisplayGivesAtMostAbout75FramesPerSecond)
{
    for (const auto& [hz, expected] : {std::pair{144.0, 72}, std::pair{120.0, 60}, std::pair{60.0, 60}})
    {
        Recorder r;
        for (int k = 1; k <= static_cast<int>(hz); ++k)
        {
            const double t = 100.0 + k / hz;
            r.clock.refreshCallback(t, t);
        }
        EXPECT_EQ(static_cast<int>(r.frames.size()), expected) << hz;
        // Skipped callbacks are not lost time: each frame's step covers the callbacks it skipped.
        for (size_t i = 1; i < r.frames.size(); ++i)
            EXPECT_NEAR(r.frames[i].dt, r.frames[i].timestamp - r.frames[i - 1].timestamp, 1e-12);
    }
}

TEST(FrameClock, FirstFrameStepsASixtiethThenTheTimestampDifference)
{
    Recorder r;
    r.clock.advanceFrame(50.0, 50.0);
    r.clock.advanceFrame(50.02, 50.03);
    r.clock.advanceFrame(50.02, 50.05); // the same timestamp again: wall time decides
    ASSERT_EQ(r.frames.size(), 3u);
    EXPECT_DOUBLE_EQ(r.frames[0].dt, 1.0 / 60.0);
    EXPECT_NEAR(r.frames[1].dt, 0.02, 1e-12);
    EXPECT_NEAR(r.frames[2].dt, 0.02, 1e-12);
}

TEST(FrameClock, ATimestampJumpFallsBackToWallTime)
{
    struct Case
    {
        const char* name;
        double a, b, dt;
    };
    // Previous frame: timestamp 10.0 at wall time 20.0.
    const Case cases[] = {
        {"back", 9.0, 20.016, 0.016},      {"far ahead", 10.3, 20.016, 0.016},
        {"just ahead", 10.2, 20.016, 0.1}, // 0.2 s is trusted, then capped
        {"long pause", 15.0, 25.0, 0.1},   {"wall clock back too", 9.0, 19.0, 0.0},
    };
    for (const auto& c : cases)
    {
        Recorder r;
        r.clock.advanceFrame(10.0, 20.0);
        r.clock.advanceFrame(c.a, c.b);
        EXPECT_NEAR(r.frames.back().dt, c.dt, 1e-9) << c.name;
    }
}

TEST(FrameClock, TimerTakesOverWhenRefreshCallbacksStop)
{
    Recorder r;
    double t = 10.0;
    for (int k = 0; k < 30; ++k, t += 1.0 / 60.0)
    {
        r.clock.refreshCallback(t, t);
        r.clock.timerTick(t + 0.001); // arriving refreshes keep the timer quiet
    }
    EXPECT_EQ(r.frames.size(), 30u);
    // Refreshes stop (window hidden): the timer drives from 0.1 s after the last one.
    const double last = t - 1.0 / 60.0;
    r.clock.timerTick(last + 0.099);
    EXPECT_EQ(r.frames.size(), 30u);
    for (double now = last + 0.132; now < last + 1.1; now += 0.033)
        r.clock.timerTick(now);
    EXPECT_NEAR(static_cast<double>(r.frames.size()) - 30.0, 30.0, 1.0);
    // The first timer frame steps from the last refresh frame, capped at 0.1 s.
    EXPECT_NEAR(r.frames[30].dt, 0.1, 1e-9);
    EXPECT_NEAR(r.frames[31].dt, 0.033, 1e-9);
    // And refreshes take over again at once.
    const auto before = r.frames.size();
    r.clock.refreshCallback(last + 1.2, last + 1.2);
    EXPECT_EQ(r.frames.size(), before + 1);
}

// The timer as the framework runs it, each tick re-armed with the interval the clock asks for, with
// refresh callbacks at 60 Hz for the first second and none after.
TEST(FrameClock, WhileRefreshesArriveTheTimerWakesOnlyToSeeThemStop)
{
    Recorder r;
    const double start = 10.0, refreshesEnd = start + 1.0;
    double nextRefresh = start, nextTick = start + FrameClock::timerIntervalMs / 1000.0;
    int ticksWhileRefreshing = 0;
    double firstTimerFrame = 0.0;
    std::vector<double> timerFrames;
    while (nextTick < start + 1.5)
    {
        if (nextRefresh < refreshesEnd && nextRefresh <= nextTick)
        {
            r.clock.refreshCallback(nextRefresh, nextRefresh);
            nextRefresh += 1.0 / 60.0;
            continue;
        }
        const double now = nextTick;
        const auto framesBefore = r.frames.size();
        r.clock.timerTick(now);
        if (r.frames.size() > framesBefore)
            timerFrames.push_back(now);
        else if (now < refreshesEnd)
            ++ticksWhileRefreshing;
        nextTick = now + r.clock.timerIntervalAfter(now) / 1000.0;
    }
    // About ten watching ticks a second instead of thirty.
    EXPECT_LE(ticksWhileRefreshing, 11);
    ASSERT_FALSE(timerFrames.empty());
    firstTimerFrame = timerFrames.front();
    // The timer still takes over 0.1 s after the last refresh (within its millisecond), then drives
    // at 33 ms.
    const double lastRefresh = nextRefresh - 1.0 / 60.0;
    EXPECT_GT(firstTimerFrame - lastRefresh, FrameClock::refreshTimeout);
    EXPECT_LT(firstTimerFrame - lastRefresh, FrameClock::refreshTimeout + 0.0025);
    for (size_t i = 1; i < timerFrames.size(); ++i)
        EXPECT_NEAR(timerFrames[i] - timerFrames[i - 1], 0.033, 1e-9);
    EXPECT_EQ(r.clock.timerIntervalAfter(start + 5.0), FrameClock::timerIntervalMs);
    r.clock.setTimerOnly(true);
    EXPECT_EQ(r.clock.timerIntervalAfter(lastRefresh + 0.01), FrameClock::timerIntervalMs);
}

TEST(FrameClock, TimerOnlyIgnoresRefreshCallbacks)
{
    Recorder r;
    r.clock.setTimerOnly(true);
    double t = 10.0;
    for (int k = 0; k < 60; ++k, t += 1.0 / 60.0)
        r.clock.refreshCallback(t, t);
    EXPECT_TRUE(r.frames.empty());
    for (double now = 10.0; now < 11.0 - 1e-9; now += 0.033)
    {
        r.clock.refreshCallback(now, now);
        r.clock.timerTick(now);
    }
    EXPECT_EQ(r.frames.size(), 31u); // about 30 per second
}

TEST(FrameClock, TheEnvironmentSwitchIsReadByPresence)
{
    ::unsetenv("KORVANE_GUI_TIMER");
    EXPECT_FALSE(FrameClock::timerOnlyRequested());
    ::setenv("KORVANE_GUI_TIMER", "", 1);
    EXPECT_TRUE(FrameClock::timerOnlyRequested());
    ::unsetenv("KORVANE_GUI_TIMER");
}

} // namespace
} // namespace korvane
