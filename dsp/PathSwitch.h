#pragma once

#include "engine/Ramps.h"

namespace korvane
{

// The click-free change from one engine to the other, as a plan of segments: a raised-cosine
// fade-out of the engine playing, the swap, silence while the new engine settles, and a fade-in.
// A change of mind is followed: during the fade-in it fades out again from the gain reached, and
// during the silence the engines swap back at once. Plain logic: the caller runs the engines, asks
// for each segment's length and gains, and swaps the engines when told to.
class PathSwitch
{
  public:
    enum class State
    {
        Idle,
        FadingOut,
        Gap,
        FadingIn
    };

    // The fades last 5 ms, at least one sample.
    void prepare(double sampleRate) noexcept;
    // Back to idle, with no fade (a reset, or the first block after prepare).
    void cancel() noexcept;

    State state() const noexcept { return current_; }
    bool isIdle() const noexcept { return current_ == State::Idle; }
    int fadeLength() const noexcept { return length_; }

    // At the start of a block during which the engine wanted differs from the one playing, or a
    // switch runs. Returns true when the engines must swap back now (a change of mind during the
    // silence); the caller then calls settle with the new engine's settling time.
    bool begin(bool wantDiffersFromPlaying) noexcept;
    // The number of samples, at most `available`, for which the state holds.
    int nextSegment(int available) const noexcept;
    // The gain of sample i of the segment that starts now.
    float gain(int i) const noexcept;
    // After a segment of `count` samples. Returns true when the fade-out has ended and the
    // engines must swap now; the caller then calls settle.
    bool advance(int count) noexcept;
    // After a swap: silence for `samples` (none when 0), then the fade-in.
    void settle(int samples) noexcept;

  private:
    State current_ = State::Idle;
    int length_ = 240;
    DelayedFade fade_; // the fade out or in under way
    int gapRemaining_ = 0;
};

// The raised-cosine fade gain at `position` of `length`, in single precision: 0 at 0, 1 at length.
float raisedCosine(int position, int length) noexcept;

} // namespace korvane
