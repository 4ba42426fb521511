/*
 * Steps a switch from one engine to the other: fade out, swap, an optional silent gap, fade in,
 * then idle. begin is called once per block to start or reverse a switch. The caller then loops
 * nextSegment, gain and advance across the block, and calls settle whenever advance or begin asks
 * for a swap.
 */
#include "dsp/PathSwitch.h"

#include <algorithm>
#include <cmath>

namespace korvane
{

float raisedCosine(int position, int length) noexcept
{
    // Halfway through, for example 120 of 240, the cosine is 0 and the gain is 0.5.
    const float c = std::cos(3.1415927f * static_cast<float>(position) / static_cast<float>(length));
    return 0.5f - 0.5f * c;
}

void PathSwitch::prepare(double sampleRate) noexcept
{
    const double fade = std::round(0.005 * sampleRate);
    // 240 samples at 48 kHz. The minimum of 1 keeps raisedCosine from dividing by zero.
    length_ = fade >= 1.0 ? static_cast<int>(fade) : 1;
    cancel();
}

void PathSwitch::cancel() noexcept
{
    current_ = State::Idle;
    fade_.stop();
    gapRemaining_ = 0;
}

bool PathSwitch::begin(bool wantDiffersFromPlaying) noexcept
{
    if (current_ == State::Idle)
    {
        current_ = State::FadingOut;
        fade_.start(0, length_);
    }
    else if (current_ == State::FadingIn && wantDiffersFromPlaying)
    {
        // Fade out again from the gain reached.
        current_ = State::FadingOut;
        // With 240-sample fades and 60 samples left of the fade-in, the fade-out gets 180 left.
        // Since 1 − raisedCosine(L − p) equals raisedCosine(p), the gain carries on from where it
        // was.
        fade_.remaining = length_ - fade_.remaining;
    }
    else if (current_ == State::Gap && wantDiffersFromPlaying)
    {
        // The state stays Gap until the caller swaps back and calls settle.
        return true;
    }
    return false;
}

int PathSwitch::nextSegment(int available) const noexcept
{
    switch (current_)
    {
    case State::FadingOut:
    case State::FadingIn:
        return std::min(available, fade_.remaining);
    case State::Gap:
        return std::min(available, gapRemaining_);
    case State::Idle:
        break;
    }
    return available;
}

float PathSwitch::gain(int i) const noexcept
{
    switch (current_)
    {
    case State::Gap:
        return 0.0f;
    case State::FadingIn:
        return raisedCosine(fade_.stepAt(i), length_);
    case State::FadingOut:
        return 1.0f - raisedCosine(fade_.stepAt(i), length_);
    case State::Idle:
        break;
    }
    return 1.0f;
}

bool PathSwitch::advance(int count) noexcept
{
    switch (current_)
    {
    case State::FadingOut:
        fade_.advance(count);
        // The state stays FadingOut until settle is called, so the caller must act on true.
        return !fade_.running();
    case State::Gap:
        gapRemaining_ -= count;
        if (gapRemaining_ <= 0)
        {
            current_ = State::FadingIn;
            fade_.start(0, length_);
        }
        break;
    case State::FadingIn:
        fade_.advance(count);
        if (!fade_.running())
            current_ = State::Idle;
        break;
    case State::Idle:
        break;
    }
    return false;
}

void PathSwitch::settle(int samples) noexcept
{
    gapRemaining_ = samples;
    // A settling time of zero or less skips the gap and starts the fade-in at once.
    current_ = samples > 0 ? State::Gap : State::FadingIn;
    fade_.start(0, length_);
}

} // namespace korvane
