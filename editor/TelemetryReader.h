#pragma once

#include "analyzer/HistoryRing.h"
#include "dsp/Telemetry.h"

#include <memory>
#include <vector>

namespace korvane
{

class TransientView;

// The one consumer of a processor's telemetry queues. The history, transient and level queues
// each allow a single reader, so the editor never drains them anywhere else: once per frame this
// object takes every ready history point into the shared history ring, hands every transient
// snapshot to each registered transient view, and exchanges the level accumulators. Views read the
// results from here, so two views, or two editors open on the same processor, never steal each
// other's records. Message thread only.
class TelemetryReader
{
  public:
    // A new reader takes what is queued, transients included, at its first poll.
    explicit TelemetryReader(Telemetry& telemetry);
    ~TelemetryReader();
    TelemetryReader(const TelemetryReader&) = delete;
    TelemetryReader& operator=(const TelemetryReader&) = delete;

    // The reader of this processor's telemetry, shared by every editor open on it; made on the first
    // request and gone with the last editor.
    static std::shared_ptr<TelemetryReader> shared(Telemetry& telemetry);

    // Drains the queues once. Returns the number of history points taken.
    int poll() noexcept;

    const HistoryRing& history() const noexcept { return ring_; }
    // Mean absolute output level (linear) over the blocks since the last poll that saw any; it keeps
    // its value while nothing is summed.
    float level() const noexcept { return vuLevel_; }

    void addTransientView(TransientView& view);
    void removeTransientView(TransientView& view) noexcept;

    // Single-value telemetry, read as it is.
    float meterDb() const noexcept { return source_.readMeterDb(); }
    bool trackActive() const noexcept { return source_.trackIsActive(); }
    int stateLoads() const noexcept { return source_.stateLoads(); }
    bool learnedMatchReady() const noexcept { return source_.learnedMatchIsReady(); }
    float learnedMatchDb() const noexcept { return source_.learnedMatchValueDb(); }
    float sampleRate() const noexcept { return source_.preparedSampleRate(); }
    const Telemetry& telemetry() const noexcept { return source_; }

    // History points discarded because the queue had overflowed before a poll.
    std::int64_t historyDiscarded() const noexcept { return discarded_; }

  private:
    static constexpr int scratchPoints = 512; // history points read at a time

    Telemetry& source_;
    HistoryRing ring_;
    std::vector<HistoryPoint> scratch_;
    std::unique_ptr<TransientSnapshot> snapshot_;
    std::vector<TransientView*> transientViews_;
    float vuLevel_ = 0.0f;
    std::int64_t discarded_ = 0;
};

} // namespace korvane
