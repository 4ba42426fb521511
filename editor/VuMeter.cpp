/*
 * Maps VU readings to needle positions and angles, moves the needle as a damped spring in steps of
 * at most 1 ms, and paints the meter window. Each frame the caller gets a target from
 * needleTarget, passes it to advance with the frame time, and calls refreshMarker with the history
 * ring. drawFaceBackground paints the scale or grid, which depends only on the modes. drawFace
 * paints the per-frame layer over it for the same shownMode. The drawing methods clip to the face
 * rectangle and restore the graphics state on return.
 */
#include "editor/VuMeter.h"

#include "analyzer/HistoryView.h"
#include "analyzer/TransientView.h"

#include <algorithm>
#include <cmath>

namespace korvane
{

namespace
{
// A point at the given radius around the pivot, with the angle measured clockwise from vertical.
// Screen y grows downward, hence the minus on the cosine. dx and dy shift the point, as for the
// needle's shadow.
juce::Point<float> onRadius(double radius, double angle, float dx = 0.0f, float dy = 0.0f) noexcept
{
    return {VuMeter::pivot.x + static_cast<float>(radius * std::sin(angle)) + dx,
            VuMeter::pivot.y - static_cast<float>(radius * std::cos(angle)) + dy};
}

double angleForVu(double vuDb) noexcept
{
    return VuMeter::angleFor(VuMeter::positionForVu(vuDb));
}

juce::String minusSign()
{
    return juce::String::charToString(juce::juce_wchar(0x2212));
}
} // namespace

// +3 VU gives 1, 0 VU gives 10^(-0.15), about 0.708, and -20 VU about 0.071.
double VuMeter::positionForVu(double vuDb) noexcept
{
    return std::pow(10.0, (vuDb - 3.0) / 20.0);
}

double VuMeter::angleFor(double position) noexcept
{
    // Position 0.5 points straight up, and 0 and 1 lie at -halfSwingRadians and +halfSwingRadians.
    // 0 VU (position 0.708) gives about 0.416 × 0.860, or 0.358 rad.
    return (2.0 * position - 1.0) * halfSwingRadians;
}

double VuMeter::needleTarget(int meterMode, float grMeterDb, float vuLevel) noexcept
{
    if (meterMode == gainReduction)
    {
        // Readings above 0 dB and non-finite readings read as 0 dB, so the needle settles on the 0
        // mark at position 0.708 rather than moving right of it.
        const double g = std::isfinite(grMeterDb) ? std::min(static_cast<double>(grMeterDb), 0.0) : 0.0;
        return positionForVu(g);
    }
    // A sine's RMS over its mean absolute value, so a sine reads its RMS level.
    const double level = static_cast<double>(vuLevel) * 1.1107;
    // Written as !(level > 1e-9) so NaN lands here too. Silence sends the needle to position 0,
    // the left end of the swing.
    if (!(level > 1e-9) || !std::isfinite(level))
        return 0.0;
    // In +4 mode, a sine of -18 dBFS RMS has a mean absolute value that the factor above turns
    // back into 10^(-18/20). 20·log10 of that is -18, and adding 18 gives 0 VU.
    const double vu = 20.0 * std::log10(level) + (meterMode == outputPlus4 ? 18.0 : 14.0);
    return positionForVu(vu);
}

int VuMeter::subSteps(double dt) noexcept
{
    // Rounds up so no sub-step exceeds 1 ms: 16.7 ms gives 17 sub-steps, and 0 s still gives one
    // sub-step of length 0.
    return std::max(1, static_cast<int>(std::ceil(dt / subStepSeconds)));
}

void VuMeter::placeAtRest(double target) noexcept
{
    needlePosition_ = target;
    needleVelocity_ = 0.0;
}

void VuMeter::advance(double target, double dt) noexcept
{
    // A non-finite dt counts as no time passing. The clamp to 0.1 s caps the loop at 100 sub-steps
    // after a long stall.
    if (!std::isfinite(dt))
        dt = 0.0;
    dt = std::clamp(dt, 0.0, maxStepSeconds);
    const int n = subSteps(dt);
    const double h = dt / n;
    double x = needlePosition_, v = needleVelocity_;
    for (int i = 0; i < n; ++i)
    {
        // Velocity is updated first, and the position then moves by the new velocity
        // (semi-implicit Euler).
        v += ((target - x) * stiffness - v * damping) * h;
        x += v * h;
        // The movement's end stops: the needle rests against them instead of bouncing back.
        if (x < lowStop)
        {
            x = lowStop;
            // Only velocity pushing further past the stop is dropped, so a target on the other
            // side pulls the needle away at once.
            v = std::max(v, 0.0);
        }
        else if (x > highStop)
        {
            x = highStop;
            v = std::min(v, 0.0);
        }
    }
    needlePosition_ = x;
    needleVelocity_ = v;
}

// minimumGr over the last 2250 points up to total gives the most negative reading, the deepest
// reduction. showsMarker then shows it only at -0.2 dB or below.
void VuMeter::refreshMarker(const HistoryRing& ring) noexcept
{
    // 3 s of history at 750 points per second.
    markerValueDb_ = ring.minimumGr(ring.total() - 2250, ring.total());
}

juce::String VuMeter::title(int meterMode)
{
    // Any mode other than the two output modes, including values out of range, gets the
    // gain-reduction title.
    switch (meterMode)
    {
    case outputPlus4:
        return "OUTPUT VU  +4";
    case outputPlus8:
        return "OUTPUT VU  +8";
    default:
        return "GAIN REDUCTION dB";
    }
}

void VuMeter::drawFaceBackground(juce::Graphics& g, SkinPainter& painter, int meterMode, int shownMode)
{
    // The saved state restores clip and colour on return, including on the early return after mode
    // 0.
    juce::Graphics::ScopedSaveState state(g);
    g.reduceClipRegion(vuFaceRect.toNearestInt());
    const juce::Colour ink(palette::ink), red(palette::red);

    if (shownMode == 0)
    {
        juce::Path arc;
        // Ink arc from -20 to 0 VU at radius 244. The red band's end, 0.86044735 rad, equals
        // halfSwingRadians, the angle of position 1 (+3 VU).
        arc.addCentredArc(pivot.x, pivot.y, 244.0f, 244.0f, 0.0f, static_cast<float>(angleForVu(-20.0)),
                          static_cast<float>(angleForVu(0.0)), true);
        g.setColour(ink);
        g.strokePath(arc, juce::PathStrokeType(2.4f));
        juce::Path redArc;
        redArc.addCentredArc(pivot.x, pivot.y, 249.0f, 249.0f, 0.0f, static_cast<float>(angleForVu(0.0)),
                             0.86044735f, true);
        g.setColour(red);
        g.strokePath(redArc, juce::PathStrokeType(9.0f));

        // 0 and -20 get longer ticks and 0 a thicker one, and marks above 0 are red. Labels at
        // radius 275 show magnitudes, with a sign only on -20 and +3.
        for (int k : {-20, -10, -7, -5, -3, -2, -1, 0, 1, 2, 3})
        {
            const double angle = angleForVu(k);
            const double length = k == 0 || k == -20 ? 16.0 : 12.0;
            const auto colour = k <= 0 ? ink : red;
            g.setColour(colour);
            g.drawLine(juce::Line<float>(onRadius(244.0, angle), onRadius(244.0 + length, angle)),
                       k == 0 ? 3.4f : 2.4f);
            const juce::String label = k == -20 ? minusSign() + "20"
                                       : k == 3 ? "+3"
                                                : juce::String(std::abs(k));
            painter.drawSkinText(g, label, onRadius(275.0, angle), 19.0f, colour, 0.5f);
        }
        g.setColour(ink);
        // Unlabelled minor ticks, 7 units long against 12 or 16 for the major ones.
        for (int k : {-15, -8, -6, -4})
        {
            const double angle = angleForVu(k);
            g.drawLine(juce::Line<float>(onRadius(244.0, angle), onRadius(251.0, angle)), 2.0f);
        }
        painter.drawSkinText(g, title(meterMode), {1996.0f, 322.0f}, 16.0f, palette::inkAlpha(217), 0.4f);
        return;
    }

    // The graph of modes 1 and 2: dB of reduction downwards, 0 at the top.
    const float top = graphRect.getY(), height = graphRect.getHeight();
    for (int k = 0; k <= 24; k += 6)
    {
        // The line for k dB of reduction sits k/24 of the graph's height below its top, so the
        // grid runs from 0 to 24 dB in steps of 6.
        const float y = top + static_cast<float>(k) * height / 24.0f;
        g.setColour(ink.withAlpha(k == 0 ? 0.45f : 0.2f));
        g.drawLine(graphRect.getX(), y, graphRect.getRight(), y, k == 0 ? 1.6f : 1.0f);
        painter.drawSkinText(g, juce::String(k), {1785.0f, y}, 15.0f, ink.withAlpha(0.75f), 0.3f);
    }
    if (shownMode == 2)
        for (int k = 0; k <= 15; k += 5)
        {
            // 5 ms per division, the first line at the trigger instant (2 ms into the capture).
            const float x = graphRect.getX() + static_cast<float>(k + 2) * graphRect.getWidth() / 20.0f;
            g.setColour(ink.withAlpha(k == 0 ? 0.45f : 0.2f));
            g.drawLine(x, top, x, top + height, k == 0 ? 1.6f : 1.0f);
        }
}

void VuMeter::drawNeedle(juce::Graphics& g) const
{
    // Clamped so the drawn needle never passes the stops, matching the position needlePicture
    // reports.
    const double angle = angleFor(std::clamp(needlePosition_, lowStop, highStop));
    juce::Graphics::ScopedSaveState state(g);
    g.reduceClipRegion(vuFaceRect.toNearestInt());
    // The translucent shadow, offset by (3, 4), is drawn first so the needle covers it. Both lines
    // run from radius 60 to 260.
    g.setColour(juce::Colours::black.withAlpha(static_cast<juce::uint8>(0x2e)));
    g.drawLine(juce::Line<float>(onRadius(60.0, angle, 3.0f, 4.0f), onRadius(260.0, angle, 3.0f, 4.0f)),
               3.0f);
    g.setColour(palette::needle);
    g.drawLine(juce::Line<float>(onRadius(60.0, angle), onRadius(260.0, angle)), 3.0f);
}

void VuMeter::drawMarker(juce::Graphics& g) const
{
    const double angle = angleFor(positionForVu(markerValueDb_));
    juce::Path triangle;
    // The tip at radius 241 points out toward the scale at 244, and the base corners lie 0.022 rad
    // either side at radius 225.
    triangle.addTriangle(onRadius(241.0, angle), onRadius(225.0, angle - 0.022),
                         onRadius(225.0, angle + 0.022));
    juce::Graphics::ScopedSaveState state(g);
    g.reduceClipRegion(vuFaceRect.toNearestInt());
    g.setColour(palette::red);
    g.fillPath(triangle);
}

void VuMeter::drawFace(juce::Graphics& g, SkinPainter& painter, int meterMode, int shownMode,
                       const HistoryView& history, TransientView& transients, float deviceScale,
                       double sampleRate) const
{
    // Mode 0 draws the needle, and draws the peak marker only on the gain-reduction meter at 0.2
    // dB of reduction or more.
    if (shownMode == 0)
    {
        drawNeedle(g);
        if (showsMarker(meterMode))
            drawMarker(g);
        return;
    }
    if (shownMode == 1)
    {
        history.drawHistoryTrace(g, graphRect, 3750.0, deviceScale, HistoryView::Style::compact);
        const float y = vuFaceRect.getBottom() - 11.0f;
        painter.drawSkinText(g, "GR " + formatGainDb(history.grNow) + " dB", {1875.0f, y}, 15.0f,
                             palette::ink, 0.45f);
        painter.drawSkinText(g, "max 3 s " + formatGainDb(history.grMax3s) + " dB", {2032.0f, y}, 15.0f,
                             palette::red, 0.45f);
        painter.drawSkinText(g, "5 s", {2203.0f, y}, 13.0f, palette::inkAlpha(178), 0.3f);
        return;
    }
    // Every shown mode other than 0 and 1 draws the compact transient view.
    transients.drawTransientView(g, painter, TransientView::Layout::compact, sampleRate);
}

} // namespace korvane
