#include "TelemetryReader.h"

#include "TransientView.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvane
{

TelemetryReader::TelemetryReader(Telemetry& telemetry)
    : source(telemetry), scratch(static_cast<size_t>(Telemetry::historyCapacity)),
      snapshot(std::make_unique<TransientSnapshot>())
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
    if (source.historyReady() >= Telemetry::historyCapacity - 1)
    {
        discarded += source.discardHistory();
        source.discardTransients();
    }
    else
    {
        taken = source.readHistory(scratch.data(), static_cast<int>(scratch.size()));
        ring.append(scratch.data(), taken);
    }

    while (source.readTransient(*snapshot))
        for (auto* view : transientViews)
            view->offerTransient(*snapshot);

    // Both accumulators are exchanged every frame so neither keeps summing.
    const float left = source.takeMeanLevel(0);
    const float right = source.takeMeanLevel(1);
    if (left >= 0.0f && std::isfinite(left))
        vuLevel = std::max(left, right >= 0.0f && std::isfinite(right) ? right : 0.0f);
    return taken;
}

void TelemetryReader::addTransientView(TransientView& view)
{
    if (std::find(transientViews.begin(), transientViews.end(), &view) == transientViews.end())
        transientViews.push_back(&view);
}

void TelemetryReader::removeTransientView(TransientView& view) noexcept
{
    transientViews.erase(std::remove(transientViews.begin(), transientViews.end(), &view),
                         transientViews.end());
}

} // namespace korvane
