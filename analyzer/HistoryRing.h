#pragma once

#include "dsp/Telemetry.h"

#include <cstdint>
#include <vector>

namespace korvane
{

// The editor's history: the last 21 s of the processor's history points (750 per second), with
// the two peaks turned into decaying holds as they arrive. Point number n lives in entry n mod
// size; every view reads it through windows of point numbers.
class HistoryRing
{
  public:
    static constexpr int size = 15750;
    static constexpr double pointsPerSecond = 750.0;

    HistoryRing();

    // Stores the points in order, each peak through its 50 ms hold.
    void append(const HistoryPoint* points, int count) noexcept;

    std::int64_t total() const noexcept { return historyTotal_; }
    const HistoryPoint& point(std::int64_t number) const noexcept
    {
        return historyRing_[static_cast<size_t>(number % size)];
    }

    // [begin, end) limited to points still in the ring and already received.
    struct Window
    {
        std::int64_t begin = 0, end = 0;
        bool empty() const noexcept { return end <= begin; }
    };
    Window clip(std::int64_t begin, std::int64_t end) const noexcept;

    // Deepest gain reduction of the window, never above 0; 0 when it is empty.
    float minimumGr(std::int64_t begin, std::int64_t end) const noexcept;
    // Mean gain reduction of the window; 0 when it is empty.
    float meanGr(std::int64_t begin, std::int64_t end) const noexcept;

  private:
    std::vector<HistoryPoint> historyRing_;
    int historyWriteIndex_ = 0;
    std::int64_t historyTotal_ = 0;
    float heldOutPeak_ = 0.0f, heldInPeak_ = 0.0f;
};

} // namespace korvane
