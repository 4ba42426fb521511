#pragma once

#include <algorithm>

namespace korvane
{

// Linear ramp with an explicit per-sample counter; the value lands exactly on the target.
struct LinearRamp
{
    double value = 1.0, target = 1.0, step = 0.0;
    int counter = 0;

    void advance() noexcept
    {
        if (counter > 0)
        {
            value += step;
            if (--counter == 0)
                value = target;
        }
    }
    void advanceBy(int n) noexcept
    {
        if (counter <= 0)
            return;
        if (n >= counter)
            jump(target);
        else
        {
            value += step * n;
            counter -= n;
        }
    }
    void jump(double newTarget) noexcept
    {
        value = target = newTarget;
        counter = 0;
    }
    // Ramps from the current value over length samples; nothing to do when already there.
    void rampTo(double newTarget, int length) noexcept
    {
        target = newTarget;
        if (value == newTarget)
        {
            counter = 0;
            return;
        }
        counter = length;
        step = (newTarget - value) / length;
    }
};

// A fade that begins after a wait, counted in whole samples. Sample i from now is step stepAt(i) of
// the fade: 0 or less during the wait, then 1 up to length at the fade's last sample. Each user puts
// its own curve on the step (the ratio crossfade a smootherstep, the engine switch a raised
// cosine), so the counting is shared and every curve stays exactly what it was.
struct DelayedFade
{
    int length = 1;
    int remaining = 0; // samples of the wait and the fade still to come

    void start(int wait, int fadeLength) noexcept
    {
        length = fadeLength;
        remaining = wait + fadeLength;
    }
    void stop() noexcept { remaining = 0; }
    bool running() const noexcept { return remaining > 0; }
    int stepAt(int i) const noexcept { return length + i - remaining + 1; }
    void advance(int samples) noexcept { remaining -= samples; }
};

// A fade value moving towards its target by a fixed step per sample, without overshoot.
inline void moveTowards(double& value, double target, double step) noexcept
{
    if (value < target)
        value = std::min(value + step, target);
    else if (value > target)
        value = std::max(value - step, target);
}

} // namespace korvane
