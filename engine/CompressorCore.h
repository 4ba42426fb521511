#pragma once

#include "engine/CompressorSettings.h"
#include "engine/GainCellModel.h"

#include <array>
#include <vector>

namespace korvane
{

// One compressor as the engine sees it: a primary model and a shadow that hides every ratio change.
// On a change while running, the shadow carries on with the old ratio from an exact copy of the
// primary; after 2*Gh + 2 samples of pure shadow output the output crossfades to the primary over
// 5 ms with a smootherstep curve. A change that arrives during a crossfade is queued.
class CompressorCore
{
  public:
    void setLowLatency(bool lowLatency) noexcept;
    void prepare(double sampleRate, int maximumBlockSize);

    // active: whether this core is audible in the current link state; inactive cores apply at once.
    void applySettings(const CompressorSettings& s, bool active) noexcept;
    void setOptions(const EngineOptions& o) noexcept;
    void setMatchGain(double gain) noexcept;

    // The trace receives the primary's gain per sample.
    void process(float* left, float* right, int numSamples, const BlockBuffers& buffers = {}) noexcept;
    // Two single-channel cores over a block each, the same as a.process(x, bx) then b.process(y, by);
    // when neither is crossfading their models run side by side so the two serial chains overlap.
    static void processPair(CompressorCore& a, float* x, const BlockBuffers& bx, CompressorCore& b, float* y,
                            const BlockBuffers& by, int numSamples) noexcept;
    void reset() noexcept;

    // Core state (flags, counters, stored records) and the models' dynamic state, without channels.
    void copyStateFrom(const CompressorCore& other) noexcept;
    // One channel's rings and filters, in the shadow too while other is crossfading.
    void copyChannelFrom(const CompressorCore& other, int src, int dst) noexcept;

    double gainReductionDb() const noexcept { return primary_.gainReductionDb(); }
    bool isCrossfading() const noexcept { return crossfade_.running(); }
    bool isRunning() const noexcept { return running_; }

    const GainCellModel& primary() const noexcept { return primary_; }
    GainCellModel& primary() noexcept { return primary_; }
    const GainCellModel& shadow() const noexcept { return shadow_; }
    GainCellModel& shadow() noexcept { return shadow_; }

    int crossfadeLength() const noexcept { return fadeLength_; }
    int crossfadeDelay() const noexcept { return extra_; }

  private:
    void startCrossfade(const CompressorSettings& target) noexcept;

    GainCellModel primary_, shadow_;
    bool running_ = false;
    DelayedFade crossfade_; // the wait of 2*Gh + 2 samples, then the 5 ms fade
    int fadeLength_ = 240;
    int extra_ = 88;
    bool pending_ = false;
    CompressorSettings primarySettings_, shadowSettings_, pendingSettings_;
    std::array<std::vector<float>, 2> scratch_;
};

} // namespace korvane
