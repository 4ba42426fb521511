#pragma once

#include "analyzer/RiseAnalysis.h"
#include "analyzer/SkinPainter.h"
#include "dsp/Telemetry.h"
#include "processor/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <memory>

namespace korvane
{

// The raw values of the parameters that shape the sound, in table order (the others stay 0): two
// differ exactly when the compressor's settings differ.
struct SoundSettings
{
    params::PerParameter<float> values{};

    static SoundSettings of(const juce::AudioProcessorValueTreeState& parameters) noexcept;
    // Bit for bit, so that a value that is not a number still equals itself.
    bool operator==(const SoundSettings& other) const noexcept;
};

// How the compressor grabs a single attack: the loudest recent capture of the processor's
// transient detector, its 10-90 % rise time with a running median while the settings stay the
// same, fading outlines of the previous captures and a dashed outline of the capture seen before
// the last change of settings. Everything here runs on the message thread.
class TransientView
{
  public:
    enum class Layout
    {
        full,   // right half of the analyzer strip
        compact // inside the VU window
    };

    static inline const juce::Rectangle<float> fullPlot = panelRect(skin::transientPlot);
    static inline const juce::Rectangle<float> compactPlot = panelRect(skin::vuGraph);
    static constexpr int ghostSlots = 6;
    static constexpr int riseSlots = 8;
    static constexpr double commitInterval = 0.4;    // s between two captures shown
    static constexpr double crossFadeSeconds = 0.15; // a new capture fades in while the last fades out
    static constexpr double ghostDecaySeconds = 0.8;
    static constexpr double stillnessSeconds = 1.5; // before a change, for the dashed reference

    explicit TransientView(const SoundSettings& initialSettings = {});
    ~TransientView();
    TransientView(const TransientView&) = delete;
    TransientView& operator=(const TransientView&) = delete;

    // One snapshot taken from the processor: kept as pending when it is the loudest since the last
    // commit. Non-finite samples are stored as 0.
    void offerTransient(const TransientSnapshot& snapshot) noexcept;
    // Commits the pending capture when due (at most one every 0.4 s, never while held) and measures it.
    void pollTransients(double now) noexcept;

    // Every frame: changed settings restart the median and, after 1.5 s of stillness, keep the
    // capture on display as the dashed reference.
    void checkSettings(const SoundSettings& settings, double now) noexcept;

    void setHold(bool held) noexcept { transientHold_ = held; }
    bool isHeld() const noexcept { return transientHold_; }

    // Observers.
    const TransientSnapshot& current() const noexcept { return currentCapture_->snapshot(); }
    const TransientSnapshot& pending() const noexcept { return pendingCapture_->snapshot(); }
    const TransientSnapshot& before() const noexcept { return beforeCapture_->snapshot(); }
    const TransientSnapshot& ghost(int index) const noexcept
    {
        return ghostCaptures_[static_cast<size_t>(index)]->snapshot();
    }
    double ghostTime(int index) const noexcept { return ghostTimes_[static_cast<size_t>(index)]; }
    int ghosts() const noexcept { return ghostCount_; }
    float pendingLoudness() const noexcept { return pendingPeak_; }
    double lastCommit() const noexcept { return lastCommitTime_; }
    const RiseAnalysis& analysis() const noexcept { return currentAnalysis_; }
    const RiseAnalysis& beforeChangeAnalysis() const noexcept { return beforeAnalysis_; }
    int risesCounted() const noexcept { return riseCount_; }
    float medianRiseMs() const noexcept { return riseMedianMs_; }

    // 0 right after a commit, 1 once the cross-fade is over.
    float crossFade(double now) const noexcept;
    // 0.3·exp(-t/0.8) for a ghost that stopped being current t seconds ago.
    float ghostOpacity(int index, double now) const noexcept;

    // The texts under the plot.
    juce::String riseText(Layout layout, double sampleRate) const;
    juce::String depthText() const;
    juce::String beforeText() const;

    // Everything the view's drawing depends on at the time of the last frame: two equal pictures
    // draw the same pixels, so an unchanged one need not be painted again.
    struct Picture
    {
        int commits = 0, references = 0; // which captures are on show
        bool waiting = true;             // no capture yet
        // Opacities as the renderer applies them, out of 255: the capture fading in (and its
        // markers), the one fading out, and each ghost's outline (0: not drawn).
        juce::uint8 fadeIn = 0, fadeOut = 0;
        std::array<juce::uint8, ghostSlots> ghostAlphas{};
        juce::String texts;
        bool operator==(const Picture&) const = default;
        // Only fades moved: what changed is drawn inside the plot, clipped to it.
        // Asked of the whole picture with the fades set equal, so a field added later counts as more
        // than a fade.
        bool differsOnlyInOpacities(const Picture& other) const noexcept
        {
            auto sameFades = other;
            sameFades.fadeIn = fadeIn;
            sameFades.fadeOut = fadeOut;
            sameFades.ghostAlphas = ghostAlphas;
            return sameFades == *this;
        }
    };
    Picture picture(Layout layout, double sampleRate) const;

    // Draws the view over its plot at the time of the last frame; sampleRate is the processor's.
    void drawTransientView(juce::Graphics& g, SkinPainter& painter, Layout layout, double sampleRate);

    // Cached renderings, for tests: whether the capture has a full-view image ready.
    bool hasFullRendering(const TransientSnapshot& capture, Layout layout) const noexcept;

  private:
    struct Rendering
    {
        juce::Image image;
        juce::Rectangle<int> imageRect; // device pixels
        juce::Rectangle<int> plotRect;  // device pixels of the plot it was made for
        float scale = 0.0f;
        bool matches(juce::Rectangle<int> plot, float d) const noexcept
        {
            return image.isValid() && plotRect == plot && scale == d;
        }
        void discard() noexcept { image = {}; }
    };
    struct Capture
    {
        // Made at the first capture it holds: an editor whose processor has seen no transient
        // holds none of the nine.
        std::unique_ptr<TransientSnapshot> data;
        Rendering full[2], outline[2];
        // The capture, or an empty one (no samples, at 48 kHz) before any.
        const TransientSnapshot& snapshot() const noexcept;
        TransientSnapshot& writable();
        void discardRenderings() noexcept;
    };

    const Rendering& fullRendering(Capture& capture, Layout layout, juce::Rectangle<float> plot,
                                   juce::Rectangle<int> plotDevice, float d);
    const Rendering& outlineRendering(Capture& capture, Layout layout, juce::Rectangle<float> plot,
                                      juce::Rectangle<int> plotDevice, float d);
    static void blit(juce::Graphics& g, const Rendering& r, float d, float opacity);
    void commit(double now) noexcept;

    std::array<Capture, 9> storage_;
    Capture* currentCapture_ = nullptr;
    Capture* pendingCapture_ = nullptr;
    std::array<Capture*, ghostSlots> ghostCaptures_{};
    Capture* beforeCapture_ = nullptr;
    Rendering dashed_;
    bool dashedStale_ = true;

    float pendingPeak_ = 0.0f;
    double lastCommitTime_ = 0.0;
    std::array<double, ghostSlots> ghostTimes_{};
    int ghostCount_ = 0;
    bool transientHold_ = false;
    RiseAnalysis currentAnalysis_, beforeAnalysis_;
    std::array<float, riseSlots> riseTimesMs_{};
    int riseIndex_ = 0, riseCount_ = 0;
    float riseMedianMs_ = 0.0f;
    SoundSettings lastSettings_;
    int commitCount_ = 0, referenceCount_ = 0;
    double lastChangeTime_ = -10.0; // so that the first change always qualifies for a reference
    double frameTime_ = 0.0;
};

} // namespace korvane
