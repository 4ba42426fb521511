#pragma once

#include "engine/CompressorCore.h"
#include "engine/CompressorSettings.h"
#include "engine/Ramps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace korvane
{

// The whole audio path of one compressor: a linked core for both channels or two single-channel
// cores (crossfaded when the stereo link changes), a dry path aligned with the wet one (a plain
// delay, or in the low-latency engine a filter matching the oversampling filters), the dry/wet mix
// and the engine-level ramps, and a per-sample gain-reduction trace.
class CompressorEngine
{
  public:
    CompressorEngine();

    // Selects the low-latency (minimum-phase) filters; must precede prepare.
    void setLowLatency(bool lowLatency) noexcept;
    void setSettings(const CompressorSettings& s) noexcept;
    void setOptions(const EngineOptions& o) noexcept;
    void setMatchGain(double gain) noexcept;
    void prepare(double sampleRate, int maximumBlockSize);
    void reset() noexcept;

    // In place; right == nullptr means mono. The trace, when given, receives the gain reduction in
    // dB (0 down to -120) per sample.
    void process(float* left, float* right, int numSamples, const float* extLeft = nullptr,
                 const float* extRight = nullptr, float* gainReductionTrace = nullptr) noexcept;

    // Takes over every dynamic state of the other engine, for a click-free path switch.
    void copyStateFrom(const CompressorEngine& other) noexcept;

    int latencySamples() const noexcept { return linked_.primary().latencySamples(); }
    int filterHalfLength() const noexcept { return linked_.primary().filterHalfLength(); }
    double linkPosition() const noexcept { return linkPosition_; }

    const CompressorCore& linkedCore() const noexcept { return linked_; }
    const CompressorCore& leftCore() const noexcept { return left_; }
    const CompressorCore& rightCore() const noexcept { return right_; }
    CompressorCore& linkedCore() noexcept { return linked_; }

    const CompressorSettings& settings() const noexcept { return settings_; }
    const EngineOptions& options() const noexcept { return options_; }

  private:
    void wetPath(float* left, float* right, int numSamples, int offset, const float* extLeft,
                 const float* extRight, float* trace) noexcept;
    void linkForOneChannel() noexcept;
    void writeDry(const float* const* io, int numChannels, int numSamples) noexcept;
    void formDry(const float* const* io, int numChannels, int numSamples) noexcept;
    void writeTrace(float* trace, const float* linkedGains, const float* leftGains, const float* rightGains,
                    bool useLinked, int numSamples) const noexcept;
    void designMatchedDryFilter();
    static float safeDry(float x) noexcept
    {
        if (!std::isfinite(x))
            return 0.0f;
        return std::clamp(x, -1e30f, 1e30f);
    }

    CompressorCore linked_, left_, right_;
    EngineOptions options_;
    CompressorSettings settings_;
    bool lowLatency_ = false;
    double sampleRate_ = 48000.0;

    double linkPosition_ = 1.0, linkTarget_ = 1.0;
    int linkDelay_ = 0;
    int fade50_ = 2400;
    LinearRamp mix_, outputGain_, match_;
    double referenceOutputGain_ = 1.0;
    double engaged_ = 1.0, engagedTarget_ = 1.0, engagedStep_ = 1.0 / 240.0;
    bool running_ = false;

    // Dry path: delay rings (Mix) or the matched filter on mirrored rings (low latency).
    std::array<std::vector<float>, 2> dryDelay_;
    int dryDelayPos_ = 0;
    std::vector<double> matchedTapsReversed_;
    int matchedLength_ = 0; // Lr; 0 in the Mix engine
    std::array<std::vector<float>, 2> dryRing_;
    int dryRingPos_ = 0;
    double dryWeight_ = 1.0; // t: share of the phase-matched dry while engaged

    int scratchSize_ = 64;
    std::array<std::vector<float>, 2> linkScratch_, dryScratch_, monoTrace_, rawDryScratch_;
    std::vector<float> linkedTrace_;
};

} // namespace korvane
