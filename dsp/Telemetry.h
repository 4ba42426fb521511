#pragma once

#include "dsp/SpscQueue.h"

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
    void publishMeter(float grDb) noexcept { grMeterDb_.store(grDb, std::memory_order_relaxed); }
    // After processing: per-sample history and transients (when trace is non-null) and levels.
    void afterBlock(const float* left, const float* right, int n, const float* trace, bool engaged) noexcept;
    void publishLearnedMatch(float db) noexcept;
    void countStateLoad() noexcept { stateLoadCount_.fetch_add(1); }
    // Which engine produces the output; the editor must not read the processor's engine pointer.
    void publishActivePath(bool track) noexcept
    {
        trackPathActive_.store(track ? 1 : 0, std::memory_order_relaxed);
    }

    // Reader side (editor).
    float readMeterDb() const noexcept { return grMeterDb_.load(std::memory_order_relaxed); }
    // Mean absolute output level since the last call, or -1 when nothing was summed.
    float takeMeanLevel(int channel) noexcept;
    int readHistory(HistoryPoint* destination, int maxCount) noexcept;
    bool readTransient(TransientSnapshot& destination) noexcept;
    int historyReady() const noexcept { return historyQueue_.numReady(); }
    int transientsReady() const noexcept { return transientQueue_.numReady(); }
    // Releases every unread record or snapshot without copying it; returns how many.
    int discardHistory() noexcept;
    int discardTransients() noexcept;
    bool trackIsActive() const noexcept { return trackPathActive_.load(std::memory_order_relaxed) != 0; }
    // The rate the captures and the history are measured at (48000 until prepared).
    float preparedSampleRate() const noexcept { return sampleRate_.load(std::memory_order_relaxed); }
    bool learnedMatchIsReady() const noexcept { return learnedMatchReady_.load() != 0; }
    float learnedMatchValueDb() const noexcept { return learnedMatchDb_.load(); }
    int stateLoads() const noexcept { return stateLoadCount_.load(); }

    int historyDecimation() const noexcept { return decimation_; }
    int captureLength() const noexcept { return captureLen_; }
    int louderChannel() const noexcept { return louder_; }

  private:
    // Copies the ring's last captureLength samples ending before position into a free slot.
    void capture(unsigned position) noexcept;
    void writeRing(const float* input, const float* gr, int from, int to) noexcept;
    void publishHistory(const HistoryPoint& point) noexcept;
    static void accumulate(std::atomic<std::uint64_t>& word, float sum, float count) noexcept;

    std::atomic<float> grMeterDb_{0.0f};
    std::atomic<std::uint64_t> levelAccumulator_[2]{{0}, {0}};
    std::atomic<float> learnedMatchDb_{0.0f};
    std::atomic<int> learnedMatchReady_{0};
    std::atomic<int> stateLoadCount_{0};
    std::atomic<int> trackPathActive_{0};

    SpscQueue historyQueue_{historyCapacity};
    std::vector<HistoryPoint> history_;
    SpscQueue transientQueue_{transientSlots};
    struct AlignedDelete
    {
        void operator()(TransientSnapshot* p) const noexcept;
    };
    std::unique_ptr<TransientSnapshot[], AlignedDelete> snapshots_;

    // Audio-thread state.
    int decimation_ = 64;
    float windowMinGr_ = 0.0f, windowMaxOut_ = 0.0f, windowMaxIn_ = 0.0f;
    int windowCount_ = 0;
    std::vector<float> inputPeak_;
    std::array<std::vector<float>, 2> inputWave_; // the sanitised dry channels; louder picks one
    int louder_ = 0;
    std::vector<float> waveDelay_, peakDelay_;
    int wavePos_ = 0, peakPos_ = 0;
    std::vector<float> delayedWave_, delayedPeak_; // the block through those delays
    std::vector<float> inputRing_, grRing_;
    int ringPos_ = 0;
    int captureLen_ = 960, preRoll_ = 96, holdOff_ = 2400;
    float coefFast_ = 0.02f, coefSlow_ = 0.0002f, peakDecay_ = 0.99999f;
    float fastEnergy_ = 0.0f, slowEnergy_ = 0.0f, peakHold_ = 0.0f; // after the last whole pair of samples
    float pendingFast_ = 0.0f, pendingSlow_ = 0.0f,
          pendingHold_ = 0.0f; // a pair's first half, for its second
    bool halfPair_ = false;
    int inTransient_ = 0, holdCount_ = 0, captureCountdown_ = 0;
    std::atomic<float> sampleRate_{48000.0f};
};

} // namespace korvane
