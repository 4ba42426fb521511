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

// A fade value moving towards its target by a fixed step per sample, without overshoot.
inline void moveTowards(double& value, double target, double step) noexcept
{
    if (value < target)
        value = std::min(value + step, target);
    else if (value > target)
        value = std::max(value - step, target);
}

} // namespace korvane
