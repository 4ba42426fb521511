/*
 * Keeps a fixed ring of the newest history points, addressed by absolute point number, and answers
 * window queries over it. append writes each point at the write index with its peaks replaced by
 * decaying holds, then advances the running total. clip turns any requested range into the part
 * still stored and already received. minimumGr and meanGr scan only that part.
 */
#include "analyzer/HistoryRing.h"

#include <algorithm>
#include <cmath>

namespace korvane
{

namespace
{
float finiteOrZero(float x) noexcept
{
    return std::isfinite(x) ? x : 0.0f;
}

// Per point at 750 points per second: a peak hold that falls by 1/e in 50 ms.
const float peakRelease = static_cast<float>(std::exp(-1.0 / 37.5));
} // namespace

HistoryRing::HistoryRing() : historyRing_(static_cast<size_t>(size)) {}

void HistoryRing::append(const HistoryPoint* points, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const HistoryPoint& p = points[i];
        // Each hold falls by peakRelease per point and jumps at once to any higher new peak. A
        // non-finite peak counts as 0.
        heldOutPeak_ = std::max(heldOutPeak_ * peakRelease, finiteOrZero(p.outPeak));
        heldInPeak_ = std::max(heldInPeak_ * peakRelease, finiteOrZero(p.inPeak));
        historyRing_[static_cast<size_t>(historyWriteIndex_)] = {finiteOrZero(p.grDb), heldOutPeak_,
                                                                 heldInPeak_};
        if (++historyWriteIndex_ == size)
            historyWriteIndex_ = 0;
    }
    // A negative count writes nothing and leaves the total unchanged.
    historyTotal_ += std::max(0, count);
}

HistoryRing::Window HistoryRing::clip(std::int64_t begin, std::int64_t end) const noexcept
{
    Window w;
    // Example: after 20000 points, 20000 - 15750 = 4250, so any begin below 4250 is raised to
    // 4250, the oldest point still stored.
    w.begin = std::max({begin, historyTotal_ - size, std::int64_t{0}});
    w.end = std::min(end, historyTotal_);
    return w;
}

float HistoryRing::minimumGr(std::int64_t begin, std::int64_t end) const noexcept
{
    const Window w = clip(begin, end);
    float deepest = 0.0f;
    for (auto n = w.begin; n < w.end; ++n)
        deepest = std::min(deepest, point(n).grDb);
    return deepest;
}

float HistoryRing::meanGr(std::int64_t begin, std::int64_t end) const noexcept
{
    const Window w = clip(begin, end);
    if (w.empty())
        return 0.0f;
    double sum = 0.0;
    for (auto n = w.begin; n < w.end; ++n)
        sum += point(n).grDb;
    return static_cast<float>(sum / static_cast<double>(w.end - w.begin));
}

} // namespace korvane
