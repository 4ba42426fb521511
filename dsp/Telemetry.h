#pragma once

#include "SpscQueue.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace korvane
{

// One decimated record of the analyzer history.
struct HistoryPoint
{
    float grDb = 0.0f;    // deepest per-sample gain reduction over the window (dB, <= 0)
    float outPeak = 0.0f; // highest output sample peak, both channels (linear)
    float inPeak = 0.0f;  // highest dry input peak after the alignment delay (linear)
};

// A captured transient: the aligned dry input of the louder channel and the gain reduction.
struct TransientSnapshot
{
    static constexpr int capacity = 8192;
    std::int32_t length = 0;
    std::int32_t preRoll = 0;
    float sampleRate = 48000.0f;
    float input[capacity] = {};
    float gr[capacity] = {};
};

// Everything the processor publishes for the editor. The audio thread is the only writer, the
// editor the only reader; nothing here locks, and nothing on the writer side allocates.
class Telemetry
{
  public:
    static constexpr int historyCapacity = 8192;
    static constexpr int transientSlots = 4;
    static constexpr int ringSize = 8192;

    Telemetry();

    // Writer side (audio thread, or prepare).
    void prepare(double sampleRate, int bufferSize, int activeLatency, int maxLatency);
    void realign(int activeLatency) noexcept; // after an engine switch; within reserved capacity
    // Dry input of the block, before processing; right may equal left for mono.
    void captureDry(const float* left, const float* right, int n) noexcept;
    void publishMeter(float grDb) noexcept { grMeterDb.store(grDb, std::memory_order_relaxed); }
    // After processing: per-sample history and transients (when trace is non-null) and levels.
    void afterBlock(const float* left, const float* right, int n, const float* trace, bool engaged) noexcept;
    void publishLearnedMatch(float db) noexcept;
    void countStateLoad() noexcept { stateLoadCount.fetch_add(1); }
    // Which engine produces the output; the editor must not read the processor's engine pointer.
    void publishActivePath(bool track) noexcept
    {
        trackPathActive.store(track ? 1 : 0, std::memory_order_relaxed);
    }

    // Reader side (editor).
    float readMeterDb() const noexcept { return grMeterDb.load(std::memory_order_relaxed); }
    // Mean absolute output level since the last call, or -1 when nothing was summed.
    float takeMeanLevel(int channel) noexcept;
    int readHistory(HistoryPoint* destination, int maxCount) noexcept;
    bool readTransient(TransientSnapshot& destination) noexcept;
    int historyReady() const noexcept { return historyQueue.numReady(); }
    int transientsReady() const noexcept { return transientQueue.numReady(); }
    // Releases every unread record or snapshot without copying it; returns how many.
    int discardHistory() noexcept;
    int discardTransients() noexcept;
    bool trackIsActive() const noexcept { return trackPathActive.load(std::memory_order_relaxed) != 0; }
    // The rate the captures and the history are measured at (48000 until prepared).
    float preparedSampleRate() const noexcept { return sampleRate.load(std::memory_order_relaxed); }
    bool learnedMatchIsReady() const noexcept { return learnedMatchReady.load() != 0; }
    float learnedMatchValueDb() const noexcept { return learnedMatchDb.load(); }
    int stateLoads() const noexcept { return stateLoadCount.load(); }

    int historyDecimation() const noexcept { return decimation; }
    int captureLength() const noexcept { return captureLen; }
    int louderChannel() const noexcept { return louder; }

  private:
    // Copies the ring's last captureLength samples ending before position into a free slot.
    void capture(unsigned position) noexcept;
    void writeRing(const float* input, const float* gr, int from, int to) noexcept;
    void publishHistory(const HistoryPoint& point) noexcept;
    static void accumulate(std::atomic<std::uint64_t>& word, float sum, float count) noexcept;

    std::atomic<float> grMeterDb{0.0f};
    std::atomic<std::uint64_t> levelAccumulator[2]{{0}, {0}};
    std::atomic<float> learnedMatchDb{0.0f};
    std::atomic<int> learnedMatchReady{0};
    std::atomic<int> stateLoadCount{0};
    std::atomic<int> trackPathActive{0};

    SpscQueue historyQueue{historyCapacity};
    std::vector<HistoryPoint> history;
    SpscQueue transientQueue{transientSlots};
    struct AlignedDelete
    {
        void operator()(TransientSnapshot* p) const noexcept;
    };
    std::unique_ptr<TransientSnapshot[], AlignedDelete> snapshots;

    // Audio-thread state.
    int decimation = 64;
    float windowMinGr = 0.0f, windowMaxOut = 0.0f, windowMaxIn = 0.0f;
    int windowCount = 0;
    std::vector<float> inputPeak;
    std::array<std::vector<float>, 2> inputWave; // the sanitised dry channels; louder picks one
    int louder = 0;
    std::vector<float> waveDelay, peakDelay;
    int wavePos = 0, peakPos = 0;
    std::vector<float> delayedWave, delayedPeak; // the block through those delays
    std::vector<float> inputRing, grRing;
    int ringPos = 0;
    int captureLen = 960, preRoll = 96, holdOff = 2400;
    float coefFast = 0.02f, coefSlow = 0.0002f, peakDecay = 0.99999f;
    float fastEnergy = 0.0f, slowEnergy = 0.0f, peakHold = 0.0f;      // after the last whole pair of samples
    float pendingFast = 0.0f, pendingSlow = 0.0f, pendingHold = 0.0f; // a pair's first half, for its second
    bool halfPair = false;
    int inTransient = 0, holdCount = 0, captureCountdown = 0;
    std::atomic<float> sampleRate{48000.0f};
};

} // namespace korvane
