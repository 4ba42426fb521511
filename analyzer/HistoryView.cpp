/*
 * Drives and draws the scrolling gain-reduction history from a HistoryRing that it only reads.
 * Each frame, advanceHistory moves the view's fractional position towards a target trailing the
 * ring's newest point. updateHistoryStats reads the readout values from windows ending at that
 * position, and the drawing methods use the position and values these two leave behind.
 * drawHistoryTrace bins the visible points into one column per device pixel and builds fill and
 * line paths for the peaks and the gain reduction. drawHistoryPanel draws only what the repainted
 * area reaches, and drawAnalyzerStatic paints the unchanging layer under it.
 */
#include "analyzer/HistoryView.h"

#include <algorithm>
#include <cmath>

namespace korvane
{

namespace
{
constexpr double pointsPerSecond = HistoryRing::pointsPerSecond;

// 0 dB of reduction at the top of a plot, 24 dB at the bottom.
float grToY(float grDb, float top, float height) noexcept
{
    // Reduction is negative dB, so -12 dB lands at half the height. Positive values clamp to the
    // top and anything deeper than -24 dB to the bottom.
    return top + height * std::clamp(-grDb / 24.0f, 0.0f, 1.0f);
}

// 0 dBFS at the top, -48 dBFS at the bottom.
float peakToY(float peak, float top, float height) noexcept
{
    // Peaks at or below 1e-6 count as -120 dB, which avoids log10 of zero and clamps to the
    // bottom. Example: a peak of 0.5 is about -6 dB, so it sits 42/48 = 0.875 of the height up
    // from the bottom.
    const float db = peak > 0.000001f ? 20.0f * std::log10(peak) : -120.0f;
    return top + height - height * std::clamp((db + 48.0f) / 48.0f, 0.0f, 1.0f);
}

// Narrows the trace's double x coordinates to the float points that juce::Path takes.
juce::Point<float> point(double x, float y) noexcept
{
    return {static_cast<float>(x), y};
}
} // namespace

// Starting at the ring's current total means the first advanceHistory counts only points that
// arrive afterwards, and the view begins at the newest point rather than at point 0.
HistoryView::HistoryView(const HistoryRing& historyRing)
    : ring_(historyRing), seenTotal_(historyRing.total()),
      historyViewPosition_(static_cast<double>(historyRing.total()))
{
}

double HistoryView::lag() const noexcept
{
    // The lag is 1.5 times the recent largest delivery plus 6 points, kept between 15 points (20
    // ms) and 187.5 points (250 ms). Example: batches of 32 points give 1.5 * 32 + 6 = 54 points.
    return std::clamp(1.5 * historyArrival_ + 6.0, 15.0, 187.5);
}

void HistoryView::advanceHistory(double dt) noexcept
{
    const auto total = ring_.total();
    // These are the points received since the last call. The ring's total only grows, so n is
    // never negative.
    const double n = static_cast<double>(total - seenTotal_);
    seenTotal_ = total;

    // Tracks the largest recent delivery: it rises at once to a bigger batch and otherwise decays
    // by e^-0.5 per second, so one burst widens the lag for a few seconds.
    historyArrival_ = std::max(std::exp(-0.5 * dt) * historyArrival_, n);
    const double target = static_cast<double>(total) - lag();
    // The predicted position advances at the true point rate. At dt = 1/60 s the ease closes 2.5 %
    // of the gap to the target each frame; a gap over 375 points is crossed in one step.
    const double predicted = historyViewPosition_ + pointsPerSecond * dt;
    // Scroll at the true rate and ease towards the target; jump when more than half a second off.
    const double position = std::abs(target - predicted) <= 375.0
                                ? predicted + std::min(1.5 * dt, 1.0) * (target - predicted)
                                : target;
    // The view never scrolls past the newest received point, even when the prediction overshoots
    // between deliveries.
    historyViewPosition_ = std::min(static_cast<double>(total), position);
}

void HistoryView::updateHistoryStats(int histSpanSeconds) noexcept
{
    // o is the whole point at the view position and t the exclusive end of every window, so each
    // window includes o. grNow covers 150 points (200 ms) and grMax3s 2250 points (3 s). The span
    // windows cover histSpanSeconds * 750 points, for example 7500 at 10 s. grSpanMax takes the
    // minimum, the deepest reduction.
    const auto o = static_cast<std::int64_t>(std::floor(historyViewPosition_));
    const auto t = o + 1;
    const auto span = static_cast<std::int64_t>(histSpanSeconds) * 750;
    grNow = ring_.minimumGr(o - 149, t);
    grSpanMax = ring_.minimumGr(t - span, t);
    grSpanAverage = ring_.meanGr(t - span, t);
    grMax3s = ring_.minimumGr(o - 2249, t);
}

void HistoryView::drawHistoryTrace(juce::Graphics& g, juce::Rectangle<float> plot, double spanPoints,
                                   float deviceScale, Style style) const
{
    const float L = plot.getX(), T = plot.getY(), W = plot.getWidth(), H = plot.getHeight();
    // Any width under 3 device pixels gives 2 columns, so the column count is never zero and h
    // stays finite.
    const double d = std::clamp(spanPoints, 2.0, 15000.0);
    int columns = static_cast<int>(W * deviceScale);
    if (columns < 3)
        columns = 2;
    // h is points per column. Example: 7500 points over 1500 device pixels gives h = 5.
    const double h = d / columns;
    const double p = historyViewPosition_;
    // Column i always covers points [i*h, (i+1)*h), fixed in point numbers, so a column's content
    // stays the same as the view scrolls and only its x changes. c is the column holding the view
    // position.
    const auto c = static_cast<std::int64_t>(std::floor(p / h));
    // The peaks move in whole device pixels so that their columns do not shimmer as they scroll.
    const double m = static_cast<double>(W) * deviceScale / columns;
    // m is device pixels per column. ps is p adjusted so that its device-pixel position p/h*m is
    // whole. Peak x uses ps, while the gain-reduction x uses p and moves smoothly.
    const double ps = std::round(p / h * m) * h / m;

    juce::Path inArea, outArea, outLine, grArea, grLine;
    // One vertex per column: reserve once rather than regrow the paths point by point.
    const int vertices = columns + 8;
    for (auto* path : {&inArea, &outArea, &outLine, &grArea, &grLine})
        path->preallocateSpace(3 * vertices);
    float nowY = T;
    double lastPeakX = 0.0, lastGrX = 0.0;
    bool first = true;
    // Runs from one column left of the plot to one past now, so every path extends beyond both
    // edges and the clip hides the ends.
    for (auto i = c - columns - 1; i <= c + 1; ++i)
    {
        // Rounding both bounds up gives each point to exactly one column. When h < 1, b = a + 1
        // keeps a column from being empty, and neighbouring columns may then share a point.
        const auto a = static_cast<std::int64_t>(std::ceil(static_cast<double>(i) * h));
        const auto b = std::max(static_cast<std::int64_t>(std::ceil(static_cast<double>(i + 1) * h)), a + 1);
        // clip drops points already overwritten or not yet received. An empty window leaves gr,
        // out and in at 0, which draws as no reduction and silence.
        const auto w = ring_.clip(a, b);
        float gr = 0.0f, out = 0.0f, in = 0.0f;
        for (auto k = w.begin; k < w.end; ++k)
        {
            const auto& pt = ring_.point(k);
            gr = std::min(gr, pt.grDb);
            out = std::max(out, pt.outPeak);
            in = std::max(in, pt.inPeak);
        }
        const double centre = (static_cast<double>(i) + 0.5) * h;
        // x counts back from the right edge: a column centred on the position sits at L + W, and
        // one centred d points earlier sits at L.
        const double peakX = L + W - (ps - centre) / d * W;
        const double grX = L + W - (p - centre) / d * W;
        const float grY = grToY(gr, T, H), outY = peakToY(out, T, H), inY = peakToY(in, T, H);
        // The now dot follows the gain reduction of the column that holds the view position.
        if (i == c)
            nowY = grY;
        // The peak areas start on the bottom edge and the reduction area on the top edge, since
        // reduction hangs down from 0 dB; after the loop each area closes back to its edge. The
        // lines start at the first column's value.
        if (first)
        {
            inArea.startNewSubPath(point(peakX, T + H));
            outArea.startNewSubPath(point(peakX, T + H));
            outLine.startNewSubPath(point(peakX, outY));
            grArea.startNewSubPath(point(grX, T));
            grLine.startNewSubPath(point(grX, grY));
            first = false;
        }
        else
        {
            outLine.lineTo(point(peakX, outY));
            grLine.lineTo(point(grX, grY));
        }
        inArea.lineTo(point(peakX, inY));
        outArea.lineTo(point(peakX, outY));
        grArea.lineTo(point(grX, grY));
        lastPeakX = peakX;
        lastGrX = grX;
    }
    inArea.lineTo(point(lastPeakX, T + H));
    inArea.closeSubPath();
    outArea.lineTo(point(lastPeakX, T + H));
    outArea.closeSubPath();
    grArea.lineTo(point(lastGrX, T));
    grArea.closeSubPath();

    {
        juce::Graphics::ScopedSaveState state(g);
        // The paths overrun the plot, so the clip keeps them inside it. The saved state stops this
        // clip from cutting the now dot drawn after the block.
        g.reduceClipRegion(plot.toNearestInt());
        const juce::PathStrokeType::JointStyle joint = juce::PathStrokeType::curved;
        // The full style fills the input peak and strokes the output peak. The compact style shows
        // only the output peak, as a fill, and strokes the reduction more thinly.
        if (style == Style::full)
        {
            g.setColour(palette::inkAlpha(26));
            g.fillPath(inArea);
            g.setColour(palette::inkAlpha(140));
            g.strokePath(outLine, juce::PathStrokeType(1.4f, joint));
            g.setColour(palette::red.withAlpha(static_cast<juce::uint8>(36)));
            g.fillPath(grArea);
            g.setColour(palette::red);
            g.strokePath(grLine, juce::PathStrokeType(2.4f, joint));
        }
        else
        {
            g.setColour(palette::inkAlpha(31));
            g.fillPath(outArea);
            g.setColour(palette::red.withAlpha(static_cast<juce::uint8>(36)));
            g.fillPath(grArea);
            g.setColour(palette::red);
            g.strokePath(grLine, juce::PathStrokeType(2.0f, joint));
        }
    }

    // The "now" dot sits on the plot's right edge and may overhang it.
    const float D = style == Style::full ? 12.0f : 9.0f;
    // The white disc, 4 units wider, draws a halo around the red dot.
    const juce::Point<float> now{L + W, nowY};
    g.setColour(palette::white);
    g.fillEllipse(juce::Rectangle<float>(D + 4.0f, D + 4.0f).withCentre(now));
    g.setColour(palette::red);
    g.fillEllipse(juce::Rectangle<float>(D, D).withCentre(now));
}

juce::Rectangle<float> HistoryView::traceArea(juce::Rectangle<float> plot, Style style) noexcept
{
    // The dot's white disc is D + 4 across, and its antialiased rim one pixel more.
    const float reach = (style == Style::full ? 12.0f : 9.0f) / 2.0f + 3.0f;
    // Example: the full style reaches 12 / 2 + 3 = 9 units past the top, bottom and right of the
    // plot.
    return plot.withTop(plot.getY() - reach)
        .withBottom(plot.getBottom() + reach)
        .withRight(plot.getRight() + reach);
}

juce::String HistoryView::readoutTexts() const
{
    // These are the same three formatted numbers that drawHistoryReadouts prints.
    return formatGainDb(grNow) + " " + formatGainDb(grSpanMax) + " " + formatGainDb(grSpanAverage);
}

void HistoryView::drawHistoryPanel(juce::Graphics& g, SkinPainter& painter, int histSpanSeconds,
                                   float deviceScale) const
{
    // A frame repaints the trace and the readouts apart: draw only what the repainted area reaches.
    const auto meets = [&g](juce::Rectangle<float> area)
    { return g.clipRegionIntersects(area.getSmallestIntegerContainer()); };
    // Each area is tested as the smallest integer rectangle containing it, so a fractional edge
    // still counts as reached. The span in points is seconds times 750, the ring's rate.
    if (meets(traceArea(historyPlot, Style::full)))
        drawHistoryTrace(g, historyPlot, histSpanSeconds * 750.0, deviceScale, Style::full);
    if (meets(readoutArea()))
        drawHistoryReadouts(g, painter);
}

void HistoryView::drawHistoryReadouts(juce::Graphics& g, SkinPainter& painter) const
{
    // The readouts sit 46 units below the plot, inside readoutArea, which runs from 30 to 62 units
    // below it. Their x positions are fixed panel coordinates.
    const float y = historyPlot.getBottom() + 46.0f;
    painter.drawSkinText(g, "GR now " + formatGainDb(grNow) + " dB", {92.0f, y}, 19.0f, palette::ink, 0.45f,
                         0.0f);
    painter.drawSkinText(g, "max " + formatGainDb(grSpanMax) + " dB", {362.0f, y}, 19.0f, palette::red, 0.45f,
                         0.0f);
    painter.drawSkinText(g, "average " + formatGainDb(grSpanAverage) + " dB", {572.0f, y}, 19.0f,
                         palette::ink, 0.45f, 0.0f);
}

void HistoryView::drawAnalyzerStatic(juce::Graphics& g, SkinPainter& painter, int histSpanSeconds,
                                     bool transientHold)
{
    g.setColour(palette::stripBackground);
    // Starting at stripTop, a row above the strip, the fill needs one extra unit of height.
    g.fillRect(juce::Rectangle<float>(0.0f, stripTop, skin::panelWidth, skin::analyzerStrip.h + 1.0f));

    for (const auto& panel : {historyPanel, transientPanel})
    {
        g.setGradientFill(juce::ColourGradient(palette::frameTop, 0.0f, panel.getY(), palette::frameBottom,
                                               0.0f, panel.getBottom(), false));
        g.fillRoundedRectangle(panel, 18.0f);
        const auto face = panel.reduced(10.0f);
        g.setGradientFill(juce::ColourGradient(palette::faceCentre, face.getCentre(), palette::faceCorner,
                                               face.getTopLeft(), true));
        g.fillRoundedRectangle(face, 10.0f);
    }

    // Grid lines fall every 6 dB from 0 to 24, on the same scale as grToY. The 0 dB line is
    // stronger, and labels sit 26 units left of the plot.
    for (const auto& plot : {historyPlot, transientPlot})
        for (int db = 0; db <= 24; db += 6)
        {
            const float y = plot.getY() + static_cast<float>(db) * plot.getHeight() / 24.0f;
            g.setColour(palette::inkAlpha(db == 0 ? 115 : 46));
            g.drawLine(plot.getX(), y, plot.getRight(), y, db == 0 ? 1.6f : 1.0f);
            painter.drawSkinText(g, juce::String(db), {plot.getX() - 26.0f, y}, 17.0f, palette::inkAlpha(191),
                                 0.3f);
        }

    // History time axis, counted back from "now" at the right edge.
    {
        const auto& plot = historyPlot;
        const int span = std::max(1, histSpanSeconds);
        // span is at least 1, so the division below never divides by zero. Labels come every
        // second below 20 s and every 2 s from 20 s, so 20 reads 0, 2, ..., 20. Lines are drawn
        // only inside, because the plot edges frame both ends. "now" is right-aligned to the edge.
        const int step = span < 20 ? 1 : 2;
        for (int u = 0; u <= span; u += step)
        {
            const float x =
                plot.getRight() - static_cast<float>(u) * plot.getWidth() / static_cast<float>(span);
            if (u >= 1 && u < span)
            {
                g.setColour(palette::inkAlpha(38));
                g.drawLine(x, plot.getY(), x, plot.getBottom(), 1.0f);
            }
            if (u == 0)
                painter.drawSkinText(g, "now", {x, 1358.0f}, 16.0f, palette::inkAlpha(178), 0.3f, 1.0f);
            else
                painter.drawSkinText(g, juce::String(u) + " s", {x, 1358.0f}, 16.0f, palette::inkAlpha(178),
                                     0.3f);
        }
    }

    // Transient time axis: 20 ms with the trigger instant at 2 ms.
    {
        const auto& plot = transientPlot;
        for (int t = 2; t <= 18; t += 2)
        {
            // 20 ms spans the width, so each 2 ms step is a tenth of it. Labels every 4 ms count
            // from the trigger line at 2 ms and read 0, 4, 8, 12, 16, and only the last carries
            // "ms".
            const float x = plot.getX() + static_cast<float>(t) * plot.getWidth() / 20.0f;
            g.setColour(palette::inkAlpha(t == 2 ? 115 : 38));
            g.drawLine(x, plot.getY(), x, plot.getBottom(), t == 2 ? 1.6f : 1.0f);
            if ((t - 2) % 4 == 0)
            {
                const bool last = t == 18;
                painter.drawSkinText(g, juce::String(t - 2) + (last ? " ms" : ""), {x, 1358.0f}, 16.0f,
                                     palette::inkAlpha(178), 0.3f, last ? 0.25f : 0.5f);
            }
        }
    }

    painter.drawSkinText(g, "GAIN REDUCTION HISTORY", {58.0f, 1053.0f}, 19.0f, palette::inkAlpha(217), 0.45f,
                         0.0f);
    painter.drawSkinText(g, "TRANSIENT 20 ms", {1542.0f, 1053.0f}, 19.0f, palette::inkAlpha(217), 0.45f,
                         0.0f);

    // The swatches match the trace styles: a filled box for the input peak, a thin line for the
    // output peak and a thick red line for gain reduction. Each label starts 34 units right of its
    // swatch.
    g.setColour(palette::inkAlpha(64));
    g.fillRect(juce::Rectangle<float>(470.0f, 1046.0f, 26.0f, 14.0f));
    g.setColour(palette::inkAlpha(153));
    g.drawLine(645.0f, 1053.0f, 671.0f, 1053.0f, 1.6f);
    g.setColour(palette::red);
    g.drawLine(820.0f, 1053.0f, 846.0f, 1053.0f, 2.6f);
    const char* legend[] = {"input peak", "output peak", "gain reduction"};
    const float swatchX[] = {470.0f, 645.0f, 820.0f};
    for (int i = 0; i < 3; ++i)
        painter.drawSkinText(g, legend[i], {swatchX[i] + 34.0f, 1053.0f}, 16.0f, palette::inkAlpha(204), 0.3f,
                             0.0f);

    // The button whose span equals histSpanSeconds is drawn lit.
    const int spans[] = {5, 10, 20};
    for (int i = 0; i < 3; ++i)
        painter.drawPillButton(g, spanButton(i), juce::String(spans[i]) + " s", spans[i] == histSpanSeconds,
                               16.0f);
    painter.drawPillButton(g, holdButton, "HOLD", transientHold, 16.0f);
}

} // namespace korvane
