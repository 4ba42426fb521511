#pragma once

#include "analyzer/HistoryRing.h"
#include "analyzer/SkinPainter.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace korvane
{

// The scrolling gain-reduction history over the input and output peaks: the view's own "now",
// which scrolls at exactly 750 points per second and eases towards a target trailing the newest
// point by a lag that grows with the burstiness of delivery, the statistics behind the readouts,
// and the drawing of the trace and of the analyzer strip's static layer.
class HistoryView
{
  public:
    enum class Style
    {
        full,   // the analyzer strip
        compact // the VU window's history mode
    };

    // Panel rectangles of the analyzer strip, from the panel layout. Its fill starts a row above
    // the strip so that no seam of the panel picture shows between them.
    static constexpr float stripTop = skin::analyzerStrip.y - 1.0f;
    static inline const juce::Rectangle<float> historyPanel = panelRect(skin::historyPanel);
    static inline const juce::Rectangle<float> transientPanel = panelRect(skin::transientPanel);
    static inline const juce::Rectangle<float> historyPlot = panelRect(skin::historyPlot);
    static inline const juce::Rectangle<float> transientPlot = panelRect(skin::transientPlot);
    static inline const juce::Rectangle<float> holdButton = panelRect(skin::holdToggle);
    static juce::Rectangle<float> spanButton(int index) // 5, 10, 20 s
    {
        return panelRect(skin::spanButtons[index].rect);
    }

    explicit HistoryView(const HistoryRing& ring);

    // The view motion for a frame step dt (0..0.1 s): takes the points that reached the ring since
    // the last call.
    void advanceHistory(double dt) noexcept;
    // grNow, grMax3s and the span statistics, every 0.2 s.
    void updateHistoryStats(int histSpanSeconds) noexcept;

    double viewPosition() const noexcept { return historyViewPosition_; }
    double arrival() const noexcept { return historyArrival_; }
    // The margin the view keeps behind the newest point, in points.
    double lag() const noexcept;

    float grNow = 0.0f, grMax3s = 0.0f, grSpanMax = 0.0f, grSpanAverage = 0.0f;

    // What a trace shows: the view's position over the points received. The ring only ever gains
    // points at its end, so two equal pictures draw the same pixels at the same span and scale.
    struct TracePicture
    {
        double viewPosition = 0.0;
        std::int64_t points = 0;
        bool operator==(const TracePicture&) const = default;
    };
    TracePicture tracePicture() const noexcept { return {historyViewPosition_, seenTotal_}; }
    // The texts of the strip's three readouts.
    juce::String readoutTexts() const;

    // Where a trace draws: its plot, and the "now" dot that overhangs the plot's right edge.
    static juce::Rectangle<float> traceArea(juce::Rectangle<float> plot, Style style) noexcept;
    // The strip's readouts line under the history plot.
    static juce::Rectangle<float> readoutArea() noexcept
    {
        return {historyPlot.getX() - 10.0f, historyPlot.getBottom() + 30.0f, 1000.0f, 32.0f};
    }

    // The trace over `plot` (panel units) covering `spanPoints`; deviceScale is device pixels per
    // panel unit, so one column is one device pixel.
    void drawHistoryTrace(juce::Graphics& g, juce::Rectangle<float> plot, double spanPoints,
                          float deviceScale, Style style) const;
    // The strip's moving history half: the trace and its three readouts, each where the area
    // being painted reaches it.
    void drawHistoryPanel(juce::Graphics& g, SkinPainter& painter, int histSpanSeconds,
                          float deviceScale) const;
    void drawHistoryReadouts(juce::Graphics& g, SkinPainter& painter) const;
    // The strip's static layer: background, both panels, grids, titles, legend, span and HOLD buttons.
    static void drawAnalyzerStatic(juce::Graphics& g, SkinPainter& painter, int histSpanSeconds,
                                   bool transientHold);

  private:
    const HistoryRing& ring_;
    std::int64_t seenTotal_ = 0;
    double historyViewPosition_ = 0.0;
    double historyArrival_ = 0.0;
};

} // namespace korvane
