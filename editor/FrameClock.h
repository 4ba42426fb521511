#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace korvane
{

// Drives the editor's per-frame update: the display's refresh callback when it arrives, at most
// about 75 frames per second, and a 33 ms timer when refresh callbacks stop (or always, when the
// environment has "KORVANE_GUI_TIMER"). Each frame gets its timestamp a, the wall time b and the
// frame step dt that moves the needle and the history.
//
// While refresh callbacks arrive the timer only watches for them to stop, so it sleeps until the
// moment they would count as stopped instead of waking every 33 ms: every timer tick wakes two
// threads, which an editor at rest should not pay for.
class FrameClock : private juce::Timer
{
  public:
    struct Frame
    {
        double timestamp = 0.0; // a: refresh timestamp, or the wall time on timer frames (s)
        double now = 0.0;       // b: wall time (s)
        double dt = 0.0;        // frame step, 0..0.1 s
    };
    using Callback = std::function<void(const Frame&)>;

    static constexpr double minRefreshInterval = 1.0 / 75.0; // s
    static constexpr double refreshTimeout = 0.1;            // s without refresh before the timer takes over
    static constexpr int timerIntervalMs = 33;
    static constexpr double firstStep = 1.0 / 60.0;
    static constexpr double maxStep = 0.1;
    static constexpr double maxTimestampStep = 0.25; // a longer or backward step uses the wall clock

    explicit FrameClock(Callback onFrame);
    ~FrameClock() override;
    FrameClock(const FrameClock&) = delete;
    FrameClock& operator=(const FrameClock&) = delete;

    // Attaches to the display refresh of `owner` (unless timerOnly) and starts the timer.
    void start(juce::Component& owner, bool timerOnly);
    void stop();

    // The two entry points, with the wall time given (the real callbacks pass wallClock()).
    void refreshCallback(double timestamp, double now);
    void timerTick(double now);
    // The timer's next interval after a tick at `now`: 33 ms while the timer drives the frames,
    // else the time until refresh callbacks would count as stopped (just past it).
    int timerIntervalAfter(double now) const noexcept;

    // Runs one frame: the frame step from the previous frame, then the callback.
    void advanceFrame(double a, double b);

    bool isTimerOnly() const noexcept { return timerOnly_; }
    void setTimerOnly(bool onlyTimer) noexcept { timerOnly_ = onlyTimer; }

    // The high-resolution counter, in seconds.
    static double wallClock() noexcept;
    // True when "KORVANE_GUI_TIMER" is present in the environment, whatever its value.
    static bool timerOnlyRequested() noexcept;

  private:
    void timerCallback() override;
    double frameStep(double a, double b) noexcept;

    Callback callback_;
    std::unique_ptr<juce::VBlankAttachment> vblank_;
    bool timerOnly_ = false;
    double lastRefreshTime_ = 0.0;
    double previousTimestamp_ = 0.0, previousWallTime_ = 0.0;
};

} // namespace korvane
