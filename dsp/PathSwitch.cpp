#include "PathSwitch.h"

#include <algorithm>
#include <cmath>

namespace korvane
{

float raisedCosine(int position, int length) noexcept
{
    const float c = std::cos(3.1415927f * static_cast<float>(position) / static_cast<float>(length));
    return 0.5f - 0.5f * c;
}

void PathSwitch::prepare(double sampleRate) noexcept
{
    const double fade = std::round(0.005 * sampleRate);
    length = fade >= 1.0 ? static_cast<int>(fade) : 1;
    cancel();
}

void PathSwitch::cancel() noexcept
{
    current = State::Idle;
    position = 0;
    gapRemaining = 0;
}

bool PathSwitch::begin(bool wantDiffersFromPlaying) noexcept
{
    if (current == State::Idle)
    {
        current = State::FadingOut;
        position = 0;
    }
    else if (current == State::FadingIn && wantDiffersFromPlaying)
    {
        // Fade out again from the gain reached.
        current = State::FadingOut;
        position = length - position;
    }
    else if (current == State::Gap && wantDiffersFromPlaying)
    {
        return true;
    }
    return false;
}

int PathSwitch::nextSegment(int available) const noexcept
{
    switch (current)
    {
    case State::FadingOut:
    case State::FadingIn:
        return std::min(available, length - position);
    case State::Gap:
        return std::min(available, gapRemaining);
    case State::Idle:
        break;
    }
    return available;
}

float PathSwitch::gain(int i) const noexcept
{
    switch (current)
    {
    case State::Gap:
        return 0.0f;
    case State::FadingIn:
        return raisedCosine(position + i + 1, length);
    case State::FadingOut:
        return 1.0f - raisedCosine(position + i + 1, length);
    case State::Idle:
        break;
    }
    return 1.0f;
}

bool PathSwitch::advance(int count) noexcept
{
    switch (current)
    {
    case State::FadingOut:
        position += count;
        return position >= length;
    case State::Gap:
        gapRemaining -= count;
        if (gapRemaining <= 0)
        {
            current = State::FadingIn;
            position = 0;
        }
        break;
    case State::FadingIn:
        position += count;
        if (position >= length)
            current = State::Idle;
        break;
    case State::Idle:
        break;
    }
    return false;
}

void PathSwitch::settle(int samples) noexcept
{
    gapRemaining = samples;
    current = samples > 0 ? State::Gap : State::FadingIn;
    position = 0;
}

} // namespace korvane
