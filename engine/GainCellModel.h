#pragma once

#include "engine/CompressorSettings.h"
#include "engine/ControlLaws.h"
#include "engine/DiodeLaw.h"
#include "engine/Filters.h"
#include "engine/GainCellDynamics.h"
#include "engine/GainCellTables.h"
#include "engine/ModelCoefficients.h"
#include "engine/Oversampling.h"
#include "engine/Ramps.h"
#include "engine/VectorClones.h"

#include <array>
#include <vector>

namespace korvane
{

// One instance of the FET gain-cell model: input DC blocker and gain, oversampling filter, the
// feedback detector charging the gate through a diode, the divider with its distortion stages,
// decimation, output DC blocker and gain, HF Make-Up, and a bypass fade against the delayed input.
// A model processes one channel or two channels sharing one control voltage.
class GainCellModel
{
  public:
    GainCellModel();

    // Selects the stored minimum-phase filters; takes effect at the next prepare.
    void setLowLatency(bool lowLatency) noexcept { lowLatency_ = lowLatency; }

    // Designs filters, builds tables, sizes rings, re-applies the stored settings and resets.
    void prepare(double sampleRate);

    void applySettings(const CompressorSettings& s) noexcept;
    const CompressorSettings& settings() const noexcept { return settings_; }

    void setSidechainOptions(double scfHz, bool punch, bool ext, double extDb) noexcept;
    void setHfMakeUp(bool on) noexcept;
    void setMatchGain(double gain) noexcept;

    // In place; ch1 == nullptr means mono. Writes the raw gain g per sample into the buffers' trace,
    // when there is one.
    void process(float* ch0, float* ch1, int numSamples, const BlockBuffers& buffers = {}) noexcept;
    // Two single-channel models over a block each, the same as a.process(x, bx) then b.process(y, by),
    // with their serial dynamics interleaved so the two independent chains overlap.
    static void processPair(GainCellModel& a, float* x, const BlockBuffers& bx, GainCellModel& b, float* y,
                            const BlockBuffers& by, int numSamples) noexcept;

    void reset() noexcept;

    // Dynamic state (ramps, control states, fades, positions, HF history) without channel data.
    void copyStateFrom(const GainCellModel& other) noexcept;
    // Rings and per-channel filters of channel src of other into channel dst of this model.
    void copyChannelFrom(const GainCellModel& other, int src, int dst) noexcept;

    double lastGain() const noexcept { return gLast_; }
    double idleGain() const noexcept;
    double gainReductionDb() const noexcept;

    int latencySamples() const noexcept { return plan_.latencySamples; }
    int filterHalfLength() const noexcept { return plan_.halfLength; }
    int oversamplingFactor() const noexcept { return plan_.factor; }
    bool isRunning() const noexcept { return running_; }
    const std::vector<double>& filterTaps() const noexcept { return taps_; }

    const ModelCoefficients& coefficients() const noexcept { return coeffs_; }
    const GainCellTables& tables() const noexcept { return tables_; }
    const ControlConstants& constants() const noexcept { return k_; }

    // The control states (see GainCellDynamics.h); exposed so tests can observe and disturb them.
    using ControlState = korvane::ControlState;
    ControlState& controlState() noexcept { return state_; }
    const ControlState& controlState() const noexcept { return state_; }
    double gateVoltage() const noexcept { return k_.vIdle + state_.d + k_.programWeight * state_.e; }

    double engagedFade() const noexcept { return engaged_; }
    double sidechainFade() const noexcept { return scFade_; }
    double hfFade() const noexcept { return hfValue_; }

  private:
    // Blocks are processed in chunks of at most this many base-rate samples, one stage at a time, so
    // the filters run as batched kernels instead of one short dot product per sample.
    static constexpr int chunkSize = 64;

    // The punch network: three shelves (zero, pole in Hz) and a fixed gain, -11.40 dB at DC.
    static constexpr double punchCorners[3][2] = {{35.2, 98.9}, {268.8, 464.0}, {1207.7, 3413.3}};
    static constexpr double punchGain = 0.2692465;

    // Histories are linear: the older samples a chunk needs sit at the front, the chunk's own
    // samples follow, and after each chunk the newest history moves back to the front.
    struct Channel
    {
        std::vector<double> main;        // Jlen history + chunk
        std::vector<double> sidechain;   // Jlen history + chunk
        std::vector<double> oversampled; // oversampledHistory_ + factor * chunk
        std::vector<float> raw;          // 2*Gh history + chunk
        HighPassBiquad inputDc, sidechainDc, outputDc;
        FirstOrderSection sidechainHighPass, hfHighPass;
        std::array<FirstOrderSection, 3> punch;
    };

    // What holds for a whole chunk, decided at its start.
    struct ChunkFlags
    {
        bool scActive = false, hfActive = false;
        int scChannels = 1;
    };
    template <int NumChannels, bool All, int Factor> class Stepper;

    // Cloned like the kernels it calls, so its own loops use the wider instruction set too.
    template <int NumChannels>
    KORVANE_VECTOR_CLONES void processChunk(float* const* io, int offset, int count) noexcept;
    // One channel of a model in a loop that runs several channels side by side so their filter
    // recursions overlap: the two channels of a linked model, or one channel of each of a pair.
    struct ChannelLane
    {
        GainCellModel* model;
        int channel;
        float* io; // at the chunk's offset
        bool hfActive;
    };
    template <int Lanes> static void inputLoop(const ChannelLane (&lanes)[Lanes], int count) noexcept;
    template <int Lanes> static void outputLoop(const ChannelLane (&lanes)[Lanes], int count) noexcept;

    // A chunk's stages: beginChunk is the input loop then afterInput, endChunk is beforeOutput, the
    // output loop and afterOutput.
    template <int NumChannels> ChunkFlags beginChunk(float* const* io, int offset, int count) noexcept;
    template <int NumChannels>
    ChunkFlags afterInput(int offset, int count, const LinearRamp& inputGainAtStart) noexcept;
    template <int NumChannels>
    void endChunk(float* const* io, const ChunkFlags& flags, int offset, int count) noexcept;
    template <int NumChannels> void beforeOutput(int count) noexcept;
    template <int NumChannels> void afterOutput(const ChunkFlags& flags, int count) noexcept;
    template <int NumChannels, bool All, int Factor>
    void runSteps(const ChunkFlags& flags, int offset, int count) noexcept;
    template <bool All, int Factor>
    static void runStepsPair(GainCellModel& a, const ChunkFlags& flagsA, GainCellModel& b,
                             const ChunkFlags& flagsB, int offset, int count) noexcept;
    void designSidechainFilters() noexcept;
    void resetIfNotFinite() noexcept;
    static double hfBoostAmount(double gainReductionDb, double fade) noexcept;
    double currentGainReductionForHf() const noexcept;

    ModelCoefficients coeffs_;
    const GainCellTables& tables_ = GainCellTables::standard(); // of coeffs_, shared by every model
    ControlConstants k_;
    DiodeLaw diode_; // follows k_; formed with it, since its ln W would cost every chunk
    CompressorSettings settings_;
    int previousRatio_ = -1;

    bool lowLatency_ = false;
    double sampleRate_ = 48000.0;
    OversamplingPlan plan_;
    int historyLength_ = 88; // Jlen
    int rawHistory_ = 86;    // 2*Gh
    int oversampledHistory_ = 360;
    int interpLength_ = 0;           // taps per polyphase branch
    std::vector<double> taps_;       // the FIR as designed
    std::vector<double> interpTaps_; // factor branches, reversed, scaled by factor, zero-padded
    std::vector<double> decimTaps_;  // reversed, zero-padded to a multiple of four
    std::array<Channel, 2> channels_;
    std::vector<double> hfHistory_;

    // Per-chunk scratch, sized in prepare: interpolated phases [channel][phase][sample], and per
    // oversampled step [phase][sample] the detector level, the new gain, the depth factor and the
    // even-stage amount.
    std::array<std::vector<double>, 2> phases_, sidechainPhases_;
    std::vector<double> stepLevel_, stepGain_, stepDepth_, stepEven_, stepWork_, hfAmount_;
    std::array<std::vector<double>, 2> decimated_;

    int basePos_ = 0; // position in the HF history

    ControlState state_;
    double gLast_ = 1.0;
    bool running_ = false;

    LinearRamp inputGain_, outputGain_, match_;
    int gainRampLength_ = 2400, matchRampLength_ = 480;
    double engaged_ = 1.0;
    double fade5Step_ = 1.0 / 240.0, fade50Step_ = 1.0 / 2400.0;

    // Sidechain branch
    double scfHz_ = 0.0, extDb_ = 0.0, extGain_ = 1.0;
    bool punch_ = false, ext_ = false;
    double scFade_ = 0.0, scTarget_ = 0.0;

    // HF Make-Up
    double hfValue_ = 0.0, hfTarget_ = 0.0;

    BlockBuffers block_; // of the call being processed
};

} // namespace korvane
