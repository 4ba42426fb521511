#include "editor/FrameClock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace korvane
{

FrameClock::FrameClock(Callback onFrame) : callback_(std::move(onFrame)) {}

FrameClock::~FrameClock()
{
    stop();
}

void FrameClock::start(juce::Component& owner, bool onlyTimer)
{
    timerOnly_ = onlyTimer;
    // JUCE 7's refresh callback carries no display timestamp: the frame is stamped with the wall
    // time at which the callback runs.
    if (!timerOnly_)
        vblank_ = std::make_unique<juce::VBlankAttachment>(&owner,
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
    vblank_.reset();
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
    if (timerOnly_)
        return;
    lastRefreshTime_ = now;
    // Fast displays (120, 144 Hz) get every other frame: the motion needs no more than 75 per second.
    if (previousTimestamp_ > 0.0 && timestamp > previousTimestamp_ &&
        timestamp - previousTimestamp_ < minRefreshInterval)
        return;
    advanceFrame(timestamp, now);
}

void FrameClock::timerTick(double now)
{
    if (now - lastRefreshTime_ <= refreshTimeout)
        return; // refresh callbacks are arriving
    advanceFrame(now, now);
}

int FrameClock::timerIntervalAfter(double now) const noexcept
{
    const double untilStopped = lastRefreshTime_ + refreshTimeout - now;
    if (timerOnly_ || !(untilStopped >= 0.0))
        return timerIntervalMs;
    // A millisecond past the deadline, so that the tick finds the callbacks stopped.
    return static_cast<int>(std::ceil(std::min(untilStopped, refreshTimeout) * 1000.0)) + 1;
}

void FrameClock::timerCallback()
{
    const double now = wallClock();
    timerTick(now);
    if (const int interval = timerIntervalAfter(now); interval != getTimerInterval())
        startTimer(interval);
}

double FrameClock::frameStep(double a, double b) noexcept
{
    double dt = firstStep;
    if (previousTimestamp_ > 0.0)
    {
        double f = a - previousTimestamp_;
        // A display timestamp that jumps back or far ahead is not trusted: use the wall clock.
        if (!(f > 0.0 && f < maxTimestampStep))
            f = b - previousWallTime_;
        dt = f >= 0.0 ? std::min(f, maxStep) : 0.0; // NaN counts as no time
    }
    previousTimestamp_ = a;
    previousWallTime_ = b;
    return dt;
}

void FrameClock::advanceFrame(double a, double b)
{
    const Frame frame{a, b, frameStep(a, b)};
    if (callback_)
        callback_(frame);
}

} // namespace korvane
