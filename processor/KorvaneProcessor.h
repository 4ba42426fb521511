#pragma once

#include "dsp/LevelMatchLearner.h"
#include "dsp/PathSwitch.h"
#include "dsp/Telemetry.h"
#include "engine/CompressorEngine.h"
#include "processor/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <vector>

namespace korvane
{

// The object the host talks to: identity, buses, the seventeen parameters, the block path around
// the Mix and Track engines (with click-free switching between them), state persistence, the
// Bypass Level Match learner and the telemetry the editor reads.
class KorvaneProcessor : public juce::AudioProcessor,
                         private juce::AsyncUpdater,
                         private juce::AudioProcessorValueTreeState::Listener
{
  public:
    using PathSwitchState = PathSwitch::State;

    KorvaneProcessor();
    ~KorvaneProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    const juce::String getName() const override { return "Korvane"; }
    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override { return 25.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    void reset() override;
    // "bypass", the host's bypass switch; none under LV2, whose hosts switch the plug-in through its
    // enable port instead (see the definition).
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    // One program, named so that hosts and validators show an entry rather than a blank.
    const juce::String getProgramName(int) override { return "Default"; }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destination) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState parameters;
    Telemetry telemetry;

    // Observers for tests and the editor.
    bool isTrackActive() const noexcept { return activeEngine_ == &trackEngine_; }
    PathSwitchState pathSwitchState() const noexcept { return pathSwitch_.state(); }
    // The latency of either engine as last prepared, readable from any thread.
    int engineLatency(bool track) const noexcept { return (track ? trackLatency_ : mixLatency_).load(); }
    const CompressorEngine& activeCompressor() const noexcept { return *activeEngine_; }
    const LevelMatchLearner& levelMatchLearner() const noexcept { return learner_; }
    int processChannels() const noexcept { return numProcessChannels_; }

  private:
    void runBlock(juce::AudioBuffer<float>& buffer, bool engaged) noexcept;
    CompressorSettings readSettings(bool engaged) const noexcept;
    EngineOptions readOptions() const noexcept;
    bool wantTrack() const noexcept;
    float rawValue(const params::Spec& p) const noexcept { return raw_[params::indexOf(p)]->load(); }
    // The raw value, or the default when it is not finite.
    float finiteValue(const params::Spec& p) const noexcept
    {
        const float v = rawValue(p);
        return std::isfinite(v) ? v : p.defaultValue;
    }
    void immediateSwitch(bool toTrack, const CompressorSettings& s, const EngineOptions& o,
                         double matchGain) noexcept;
    void processSegments(float* left, float* right, int n, const float* extLeft, const float* extRight,
                         float* trace, bool want, const CompressorSettings& s, const EngineOptions& o,
                         double matchGain) noexcept;
    void reportLatency() noexcept;

    void parameterChanged(const juce::String& parameterID, float newValue) override;
    void handleAsyncUpdate() override;

    CompressorEngine mixEngine_, trackEngine_;
    CompressorEngine* activeEngine_ = &mixEngine_;
    params::PerParameter<std::atomic<float>*> raw_{}; // the audio thread's view of every parameter
    juce::AudioParameterBool* bypassParameter_ = nullptr;
    bool bypassIsHostSwitch_ = true;

    CompressorSettings lastSettings_;
    EngineOptions lastOptions_;
    PathSwitch pathSwitch_;
    std::atomic<int> mixLatency_{86}, trackLatency_{4}; // for the host's latency report
    std::atomic<bool> resetRequested_{false};
    bool firstBlockAfterPrepare_ = true;
    int numProcessChannels_ = 2;
    std::vector<float> grBuffer_;
    LevelMatchLearner learner_;
};

// The editor the processor hands to a host. The plug-in wrappers link the skinned editor, whose
// definition replaces the processor's weak default, the framework's generic editor; tests and tools
// that link the processor alone keep that default, and the processor never depends on the editor.
juce::AudioProcessorEditor* createKorvaneEditor(KorvaneProcessor& processor);

} // namespace korvane
