#include "editor/TelemetryReader.h"

#include "analyzer/TransientView.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvane
{

TelemetryReader::TelemetryReader(Telemetry& telemetry)
    : source_(telemetry), scratch_(static_cast<size_t>(scratchPoints))
{
}

TelemetryReader::~TelemetryReader() = default;

std::shared_ptr<TelemetryReader> TelemetryReader::shared(Telemetry& telemetry)
{
    JUCE_ASSERT_MESSAGE_THREAD
    static std::vector<std::pair<const Telemetry*, std::weak_ptr<TelemetryReader>>> readers;
    readers.erase(
        std::remove_if(readers.begin(), readers.end(), [](const auto& r) { return r.second.expired(); }),
        readers.end());
    for (const auto& [owner, reader] : readers)
        if (owner == &telemetry)
            return reader.lock();
    auto reader = std::make_shared<TelemetryReader>(telemetry);
    readers.emplace_back(&telemetry, reader);
    return reader;
}

int TelemetryReader::poll() noexcept
{
    // A queue that has filled up has been dropping the newest points: start again from the data
    // that comes next rather than show a stale stretch followed by a gap. The transients queued
    // meanwhile (the first few of that stretch: a full queue drops the newest) go with it; otherwise
    // they are shown, as the history of the same time is, even by an editor opened after them.
    int taken = 0;
    if (source_.historyReady() >= Telemetry::historyCapacity - 1)
    {
        discarded_ += source_.discardHistory();
        source_.discardTransients();
    }
    else
    {
        // What the queue holds now, through a small buffer: the points that arrive meanwhile wait
        // for the next frame.
        for (int ready = source_.historyReady(); ready > 0;)
        {
            const int read = source_.readHistory(scratch_.data(), std::min(ready, scratchPoints));
            if (read <= 0)
                break;
            ring_.append(scratch_.data(), read);
            taken += read;
            ready -= read;
        }
    }

    // The snapshot buffer is made with the first transient to read.
    if (snapshot_ == nullptr && source_.transientsReady() > 0)
        snapshot_ = std::make_unique<TransientSnapshot>();
    while (snapshot_ != nullptr && source_.readTransient(*snapshot_))
        for (auto* view : transientViews_)
            view->offerTransient(*snapshot_);

    // Both accumulators are exchanged every frame so neither keeps summing.
    const float left = source_.takeMeanLevel(0);
    const float right = source_.takeMeanLevel(1);
    if (left >= 0.0f && std::isfinite(left))
        vuLevel_ = std::max(left, right >= 0.0f && std::isfinite(right) ? right : 0.0f);
    return taken;
}

void TelemetryReader::addTransientView(TransientView& view)
{
    if (std::find(transientViews_.begin(), transientViews_.end(), &view) == transientViews_.end())
        transientViews_.push_back(&view);
}

void TelemetryReader::removeTransientView(TransientView& view) noexcept
{
    transientViews_.erase(std::remove(transientViews_.begin(), transientViews_.end(), &view),
                          transientViews_.end());
}

} // namespace korvane
