#include "FrameClock.h"

#include <algorithm>
#include <cstdlib>

namespace korvane
{

FrameClock::FrameClock(Callback onFrame) : callback(std::move(onFrame)) {}

FrameClock::~FrameClock()
{
    stop();
}

void FrameClock::start(juce::Component& owner, bool onlyTimer)
{
    timerOnly = onlyTimer;
    // JUCE 7's refresh callback carries no display timestamp: the frame is stamped with the wall
    // time at which the callback runs.
    if (!timerOnly)
        vblank = std::make_unique<juce::VBlankAttachment>(&owner,
                                                          [this]
                                                          {
                                                              const double now = wallClock();
                                                              refreshCallback(now, now);
                                                          });
    startTimer(timerIntervalMs);
}

void FrameClock::stop()
{
    stopTimer();
    vblank.reset();
}

double FrameClock::wallClock() noexcept
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

bool FrameClock::timerOnlyRequested() noexcept
{
    return std::getenv("KORVANE_GUI_TIMER") != nullptr;
}

void FrameClock::refreshCallback(double timestamp, double now)
{
    if (timerOnly)
        return;
    lastRefreshTime = now;
    // Fast displays (120, 144 Hz) get every other frame: the motion needs no more than 75 per second.
    if (previousTimestamp > 0.0 && timestamp > previousTimestamp &&
        timestamp - previousTimestamp < minRefreshInterval)
        return;
    advanceFrame(timestamp, now);
}

void FrameClock::timerTick(double now)
{
    if (now - lastRefreshTime <= refreshTimeout)
        return; // refresh callbacks are arriving
    advanceFrame(now, now);
}

void FrameClock::timerCallback()
{
    timerTick(wallClock());
}

double FrameClock::frameStep(double a, double b) noexcept
{
    double dt = firstStep;
    if (previousTimestamp > 0.0)
    {
        double f = a - previousTimestamp;
        // A display timestamp that jumps back or far ahead is not trusted: use the wall clock.
        if (!(f > 0.0 && f < maxTimestampStep))
            f = b - previousWallTime;
        dt = f >= 0.0 ? std::min(f, maxStep) : 0.0; // NaN counts as no time
    }
    previousTimestamp = a;
    previousWallTime = b;
    return dt;
}

void FrameClock::advanceFrame(double a, double b)
{
    const Frame frame{a, b, frameStep(a, b)};
    if (callback)
        callback(frame);
}

} // namespace korvane
