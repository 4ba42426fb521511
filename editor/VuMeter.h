#pragma once

#include "analyzer/HistoryRing.h"
#include "analyzer/SkinPainter.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>

namespace korvane
{

class HistoryView;
class TransientView;

// The VU window: a needle on a spring over the printed scale (display mode 0), or a graph with
// numeric gain-reduction readouts (1: the last 5 s of history, 2: the transient view). The needle
// shows gain reduction or the output level, as the "meter" parameter says.
//
// Needle units: the position x is a linear voltage fraction of full scale, x = 1 at +3 VU, so a
// reading of r dB sits at x = 10^((r - 3)/20); the angle is (2x - 1)·49.3°, clockwise from vertical.
class VuMeter
{
  public:
    enum MeterMode
    {
        gainReduction = 0,
        outputPlus4 = 1,
        outputPlus8 = 2
    };

    static inline const juce::Rectangle<float> vuFaceRect = panelRect(skin::vuFace);
    static inline const juce::Rectangle<float> graphRect = panelRect(skin::vuGraph);
    static inline const juce::Point<float> pivot{skin::vuPivot.x, skin::vuPivot.y};

    // Spring of stiffness ω² and damping 2ζω (per second): slight overshoot, like a real movement.
    static constexpr double stiffness = 172.291876;
    static constexpr double damping = 21.0199764;
    static constexpr double lowStop = -0.02;
    static constexpr double highStop = 1.06;
    static constexpr double halfSwingRadians = 0.860447347164154; // 49.3°
    static constexpr double maxStepSeconds = 0.1;
    static constexpr double subStepSeconds = 0.001;

    static double positionForVu(double vuDb) noexcept;
    static double angleFor(double position) noexcept;
    // Where the needle is heading: the reduction on the GR scale, or the mean output level as VU
    // (0 VU = -18 dBFS sine RMS in +4, -14 dBFS in +8).
    static double needleTarget(int meterMode, float grMeterDb, float vuLevel) noexcept;
    static int subSteps(double dt) noexcept;

    // At rest on the target, as when the editor opens.
    void placeAtRest(double target) noexcept;
    // Integrates the spring over the frame step dt (0..0.1 s) in 1 ms sub-steps.
    void advance(double target, double dt) noexcept;
    double position() const noexcept { return needlePosition_; }
    double velocity() const noexcept { return needleVelocity_; }

    // The deepest reduction of the last 3 s of received history, for the peak marker.
    void refreshMarker(const HistoryRing& ring) noexcept;
    float markerDb() const noexcept { return markerValueDb_; }
    bool showsMarker(int meterMode) const noexcept
    {
        return meterMode == gainReduction && markerValueDb_ <= -0.2f;
    }

    // The window shows the needle while the analyzer is open, whatever display mode was chosen.
    // What the needle and the marker show: equal pictures draw the same pixels.
    struct NeedlePicture
    {
        double position = 0.0;
        float markerDb = 1.0f; // above 0 while no marker shows
        bool operator==(const NeedlePicture&) const = default;
    };
    NeedlePicture needlePicture(int meterMode) const noexcept
    {
        return {std::clamp(needlePosition_, lowStop, highStop),
                showsMarker(meterMode) ? markerValueDb_ : 1.0f};
    }

    static int shownDisplayMode(int vuDisplayMode, bool analyzerVisible) noexcept
    {
        return analyzerVisible ? 0 : vuDisplayMode;
    }
    static juce::String title(int meterMode);

    // Background layer, clipped to the face: the scale and title (mode 0) or the graph's grid.
    static void drawFaceBackground(juce::Graphics& g, SkinPainter& painter, int meterMode, int shownMode);
    // Per-frame layer: the needle and marker, the history trace with its readouts, or the compact
    // transient view.
    void drawFace(juce::Graphics& g, SkinPainter& painter, int meterMode, int shownMode,
                  const HistoryView& history, TransientView& transients, float deviceScale,
                  double sampleRate) const;
    void drawNeedle(juce::Graphics& g) const;
    void drawMarker(juce::Graphics& g) const;

  private:
    double needlePosition_ = 0.0;
    double needleVelocity_ = 0.0;
    float markerValueDb_ = 0.0f;
};

} // namespace korvane
