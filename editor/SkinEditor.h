#pragma once

#include "analyzer/HistoryView.h"
#include "analyzer/LevelMatchDisplay.h"
#include "analyzer/SkinPainter.h"
#include "analyzer/TransientView.h"
#include "editor/FrameClock.h"
#include "editor/PresetMenuLnf.h"
#include "editor/ScaledImage.h"
#include "editor/SkinText.h"
#include "editor/TelemetryReader.h"
#include "editor/TiledBackground.h"
#include "editor/VuMeter.h"
#include "presets/PresetStore.h"
#include "processor/KorvaneProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <vector>

namespace korvane
{

// The plug-in's window: the bitmap panel with seven knobs and sixteen image buttons bound to the
// processor's parameters, the VU meter, the ANALYZER strip below the panel and the preset bar.
//
// Geometry is in panel pixels, the coordinates of the 2318 x 991 panel picture (the analyzer strip
// adds rows 991 .. 1471); the editor opens at half that size, skinScale() = width / 2318. Drawing
// runs in two layers: everything static is rendered once into a background image at exactly the
// device resolution, and each paint blits it and then draws only what moves (knob sprites, the VU
// window, the level-match box, the analyzer's traces) inside the repainted rectangles.
//
// Everything that moves is advanced once per display frame by advanceFrame, which its FrameClock
// calls (the display's refresh, or a 33 ms timer when refreshes stop). The telemetry is drained
// only there, on the message thread, through the one TelemetryReader of the processor.
class SkinEditor : public juce::AudioProcessorEditor, public SkinPainter
{
  public:
    // A rotary control that behaves as a Slider (value, attachment, gestures, value bubble,
    // accessibility) but draws nothing: the editor draws its sprite and scale, and the knob is an
    // invisible circular hit area over them with its own drag law.
    class HitKnob : public juce::Slider
    {
      public:
        HitKnob() = default;

        void mouseDown(const juce::MouseEvent& e) override;
        void mouseDrag(const juce::MouseEvent& e) override;
        void startedDragging() override { gestureOpen = true; }
        void stoppedDragging() override { gestureOpen = false; }
        bool hitTest(int x, int y) override;
        void paint(juce::Graphics&) override {}

        // Where the sprite can reach while it turns, in panel pixels: a square about the centre.
        juce::Rectangle<float> spriteArea() const;
        double proportion() { return valueToProportionOfLength(getValue()); }
        float angle();

        static constexpr float pixelsForFullRange = 250.0f;
        static constexpr double fineFactor = 0.1;

        juce::Point<float> centre;
        float startAngle = 0.0f, endAngle = 0.0f;
        float hitRadius = 0.0f;
        ScaledImage* sprite = nullptr;
        juce::Point<float> spritePivot;
        juce::String enablerID; // drawn at 40 % while this switch is off; empty for none
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
        juce::Point<float> dragLast;
        double dragProportion = 0.0;
        // Between the Slider's drag start and end notifications: a press that resets the knob
        // (Alt-click, double-click) has ended its gesture within the press.
        bool gestureOpen = false;
    };

    // A two-state button that shows one skin image lit and another unlit, optionally with a label,
    // rendered at device resolution into a face cache. Hover and press leave the picture alone.
    class ImgButton : public juce::Button
    {
      public:
        ImgButton() : juce::Button({}) {}

        void paintButton(juce::Graphics& g, bool isHighlighted, bool isDown) override;

        // Number of faces rendered so far (each a cache miss), for tests of the face cache.
        int facesRendered() const noexcept { return renderedFaces_; }

        ScaledImage* litImage = nullptr;
        ScaledImage* unlitImage = nullptr;
        juce::String label;
        SkinEditor* owner = nullptr;

      private:
        struct FaceKey
        {
            float deviceScale = 0.0f;
            int editorWidth = 0, width = 0, height = 0;
            bool operator==(const FaceKey&) const = default;
        };
        struct ButtonFaceCache
        {
            juce::Image faces[2]; // 0 unlit, 1 lit
            FaceKey keys[2];
        };

        void paintFace(juce::Graphics& g, bool lit) const;

        ButtonFaceCache faceCache_;
        int renderedFaces_ = 0;
    };

    // A clickable mark of a knob's scale: a click inside sets the knob to the mark.
    struct HotZone
    {
        HitKnob* knob = nullptr;
        double proportion = 0.0;
        float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
    };

    enum KnobIndex
    {
        inputKnob,
        outputKnob,
        attackKnob,
        releaseKnob,
        scfHzKnob,
        extDbKnob,
        mixKnob,
        numKnobs
    };

    explicit SkinEditor(KorvaneProcessor& processorToEdit);
    ~SkinEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;

    // Shows or hides the analyzer strip: the window grows or shrinks below the panel, and the
    // choice is kept in the processor's state ("analyzer") so it travels with the host project.
    void setAnalyzerVisible(bool visible);

    // One display frame stamped frameTime (the display's time, or now) at wall time now, both in
    // seconds: state reload, knob greying, telemetry intake, history and transients, the needle,
    // the settings check and the level-match key, each repainting only its own region. The frame
    // clock calls it; so do korvane-snapshot and the tests, on a clock of their own.
    void advanceFrame(double frameTime, double now);

    // The preset menu, opened at the preset bar. Inside the editor it opens as a child of the
    // editor instead of a window of its own, so that a picture of the editor shows it.
    void showPresetMenu(bool insideEditor = false);

    // Drawing helpers shared by the editor, the analyzer views and the preset bar; coordinates are
    // those of the graphics context (panel pixels inside the editor's drawing).
    void drawSkinText(juce::Graphics& g, const juce::String& text, juce::Point<float> centre, float height,
                      juce::Colour colour, float strokeWidth, float xAnchor = 0.5f,
                      float maxWidth = 0.0f) override;
    void drawPillButton(juce::Graphics& g, juce::Rectangle<float> rect, const juce::String& text, bool isOn,
                        float height) override;

    float skinScale() const noexcept { return static_cast<float>(getWidth()) / 2318.0f; }

    // The editor as a window on a display of that scale shows it: the editor's size times the
    // scale, out to whole device pixels, painted under that one scale (a component snapshot rounds
    // the size and stretches each axis to fit it). For korvane-snapshot and the tests.
    juce::Image paintAsWindow(float displayScale);

    // Observers for the snapshot tool, the benchmarks and the tests.
    HitKnob& getKnob(int index) noexcept { return knobs_[static_cast<std::size_t>(index)]; }
    ImgButton& getRatioButton(int index) noexcept { return ratioButtons_[static_cast<std::size_t>(index)]; }
    ImgButton& getMeterButton(int index) noexcept { return meterButtons_[static_cast<std::size_t>(index)]; }
    ImgButton& getLinkButton() noexcept { return linkButton_; }
    ImgButton& getMatchButton() noexcept { return matchButton_; }
    ImgButton& getBypassButton() noexcept { return bypassButton_; }
    ImgButton& getTrackButton() noexcept { return trackButton_; }
    const juce::TooltipWindow* getTooltipWindow() const noexcept { return tooltipWindow_.get(); }
    const std::vector<HotZone>& getHotZones() const noexcept { return hotZones_; }
    const TiledBackground& getBackground() const noexcept { return background_; }
    // A skin image by its index in the layout's image table (skin::panelImage, ...).
    ScaledImage& getSkinImage(int layoutIndex) noexcept
    {
        return images_[static_cast<std::size_t>(layoutIndex)];
    }
    bool isBackgroundDirty() const noexcept { return backgroundDirty_; }
    bool isAnalyzerVisible() const noexcept { return analyzerVisible_; }
    int getHistorySpan() const noexcept { return histSpan_; }
    int getVuDisplayMode() const noexcept { return vuDisplayMode_; }
    int getMeterMode() const noexcept { return meterMode_; }
    bool isTransientHeld() const noexcept { return transientView_.isHeld(); }
    SkinText& getSkinText() noexcept { return skinText_; }
    PresetStore& getPresetStore() noexcept { return *presetStore_; }
    juce::Rectangle<float> getVuFaceRect() const noexcept { return vuFaceRect_; }
    const VuMeter& getVuMeter() const noexcept { return vuMeter_; }
    const HistoryView& getHistoryView() const noexcept { return historyView_; }
    const TransientView& getTransientView() const noexcept { return transientView_; }
    const TelemetryReader& getTelemetryReader() const noexcept { return *telemetryReader_; }
    FrameClock& getFrameClock() noexcept { return frameClock_; }
    // The regions the last frame asked to repaint, in component pixels (for tests).
    const juce::RectangleList<int>& getFrameRepaints() const noexcept { return frameRepaints_; }

    // The history span the state holds: 5, 10 or 20 s; anything else, or nothing, reads as 10.
    static int readHistorySpan(const juce::ValueTree& state);

  private:
    struct SpriteCacheEntry
    {
        juce::Image image;
        float angle = 0.0f;
        float scale = 0.0f;
        juce::Rectangle<int> bounds;
    };

    void onFrame(const FrameClock::Frame& frame);
    void reloadState();
    float vuLevel() const noexcept { return telemetryReader_->level(); }

    void configureKnob(HitKnob& knob, int layoutIndex);
    void setUpButton(ImgButton& button, const char* layoutName, const juce::String& label);
    // A row of buttons showing one choice parameter: button i selects choice i, and the lit one
    // follows the parameter, host automation included; afterChange then sees the new choice.
    void attachChoiceButtons(std::span<ImgButton> buttons, const char* const* labels,
                             std::unique_ptr<juce::ParameterAttachment>& slot, const char* parameterID,
                             std::function<void(int)> afterChange);
    void attachSwitch(ImgButton& button,
                      std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>& slot,
                      const char* parameterID);

    juce::Point<float> toPanel(juce::Point<float> componentPoint) const noexcept;
    juce::Rectangle<int> toComponentArea(juce::Rectangle<float> panelArea) const noexcept;
    void repaintPanelArea(juce::Rectangle<float> panelArea);
    void repaintFrameArea(juce::Rectangle<int> area);
    bool isClickableAt(juce::Point<float> panelPoint) const;
    const HotZone* hotZoneAt(juce::Point<float> panelPoint) const;
    bool isSwitchOff(const juce::String& parameterID) const;

    // Background layer.
    void renderBackground(float scale);
    void drawLargeKnobScale(juce::Graphics& g, HitKnob& knob, int layoutIndex);
    void drawSmallKnobScale(juce::Graphics& g, HitKnob& knob, int layoutIndex);
    void drawAnalyzerToggle(juce::Graphics& g);
    void drawPresetBar(juce::Graphics& g);
    void addHotZone(HitKnob& knob, double proportion, juce::Rectangle<float> area);

    // Per-frame layer.
    void paintKnobSprite(juce::Graphics& g, HitKnob& knob);
    void paintLevelMatchBox(juce::Graphics& g);
    void paintVuWindow(juce::Graphics& g);
    void paintAnalyzerStrip(juce::Graphics& g);

    // Where the VU needle is heading for the current reading (x = 1 is +3 on the VU scale).
    double needleTarget() const;

    // What the VU window shows in its current display, for the frame's repaint decision.
    struct VuWindowPicture
    {
        int shownMode = -1;
        VuMeter::NeedlePicture needle;
        HistoryView::TracePicture trace;
        juce::String readouts;
        TransientView::Picture transient;
        bool operator==(const VuWindowPicture&) const = default;
    };
    VuWindowPicture vuWindowPicture() const;
    // Asks for `panelArea` to be repainted when what it shows differs from what it showed at the
    // last frame.
    template <typename Picture>
    void repaintOnChange(Picture& shown, Picture now, juce::Rectangle<float> panelArea, bool visible)
    {
        if (now == shown)
            return;
        shown = std::move(now);
        if (visible)
            repaintPanelArea(panelArea);
    }

    // The preset bar in editor pixels, each edge rounded to the nearest pixel.
    juce::Rectangle<int> presetBarArea() const;

    // The preset selection, its menu and dialogs; its menu draws with the panel's look.
    std::unique_ptr<PresetMenuLnf> presetMenuLookAndFeel_;
    std::unique_ptr<PresetStore> presetStore_;

    KorvaneProcessor& processor_;
    // The skin images and the typeface, shared with every other open editor.
    std::shared_ptr<SkinImageStore> skinImages_;
    juce::Typeface::Ptr typeface_;

    // The 21 skin images, in the order of the layout's image table.
    std::array<ScaledImage, 21> images_;

    std::array<HitKnob, numKnobs> knobs_; // input, output, attack, release, scfhz, extdb, mix

    std::array<ImgButton, 5> ratioButtons_;
    std::array<ImgButton, 3> meterButtons_;
    ImgButton bypassButton_, linkButton_, hfButton_, punchButton_, scfButton_, extButton_, matchButton_,
        trackButton_;

    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment_, hfAttachment_,
        punchAttachment_, scfAttachment_, extAttachment_, matchAttachment_, trackAttachment_;
    LevelMatchDisplay levelMatch_; // its first key differs from every real one: the first frame repaints

    std::unique_ptr<juce::ParameterAttachment> ratioAttachment_, meterAttachment_, linkAttachment_;

    std::vector<HotZone> hotZones_;

    TiledBackground background_;
    float backgroundScale_ = -1.0f; // device pixels per panel pixel of the background
    bool backgroundDirty_ = true;

    std::map<ImgButton*, juce::Point<float>> buttonCentres_;

    juce::Rectangle<float> vuFaceRect_; // the cream meter face printed in the panel
    int vuDisplayMode_ = 0;             // 0 needle, 1 gain-reduction history, 2 transient; not stored

    // The analyzer's working data: the processor's one telemetry reader (shared with any other
    // editor open on it, so neither steals the other's records), the history view over its ring,
    // and the transient view with its nine capture buffers.
    std::shared_ptr<TelemetryReader> telemetryReader_;
    HistoryView historyView_;
    TransientView transientView_;

    // The frame clock: display refresh with the 33 ms timer behind it.
    FrameClock frameClock_;
    double lastSlowStepTime_ = 0.0; // wall time of the last 0.2 s step
    int seenStateLoads_ = 0;
    juce::RectangleList<int> frameRepaints_;
    // What each moving region showed at the last frame, kept up to date even while the region is
    // hidden: a frame repaints a region only when its picture changed, so an editor at rest paints
    // nothing.
    VuWindowPicture shownVuWindow_;
    HistoryView::TracePicture shownTrace_;
    juce::String shownReadouts_;
    TransientView::Picture shownTransients_;

    bool analyzerVisible_ = false;
    int histSpan_ = 10;

    SkinText skinText_;

    std::map<const HitKnob*, SpriteCacheEntry> spriteCache_;

    int meterMode_ = 0;      // 0 GR, 1 +4, 2 +8: the "meter" parameter's index
    int knobEnableBits_ = 0; // bit 0: "scf" off, bit 1: "ext" off
    VuMeter vuMeter_;        // needle position and velocity, peak marker

    // Shows the controls' tooltips inside the editor (a host gives a plug-in no tooltip window).
    // It polls the mouse several times a second, so it exists only while the mouse is over the
    // editor: made when the mouse enters it or any of its controls, dropped by the first frame
    // after it has left.
    std::unique_ptr<juce::TooltipWindow> tooltipWindow_;
    struct TooltipHover : juce::MouseListener
    {
        explicit TooltipHover(SkinEditor& e) : editor(e) {}
        void mouseEnter(const juce::MouseEvent&) override;
        void mouseExit(const juce::MouseEvent&) override { inside = false; }
        SkinEditor& editor;
        // Moving between controls sends the exit from one before the enter into the next.
        bool inside = false;
    };
    TooltipHover tooltipHover_{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SkinEditor)
};

} // namespace korvane
