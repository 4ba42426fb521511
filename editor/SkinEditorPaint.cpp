// SkinEditor's drawing: the background layer rendered once at device resolution, and the
// per-frame layer drawn over it inside the repainted rectangles.
#include "editor/SkinEditor.h"

#include "editor/SkinImageStore.h"
#include "processor/ParameterLaws.h"

#include <SkinLayout.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace korvane
{

namespace
{

// Knob scales.
constexpr juce::uint32 scaleArcColour = 0xff8ca9ceu;
constexpr juce::uint32 scaleDotColour = 0xff6c8ab0u;
constexpr juce::uint32 scaleInk = 0xff052e7bu;
constexpr juce::uint32 tickInk = 0xff0d2d73u;
// The same 40 % as the 0.4 opacity that greys the ring bodies and the knob sprites (102 / 255 =
// 0.4), so a greyed knob's scale fades by the same amount as its body.
constexpr juce::uint8 greyedAlpha = 102; // 40 % of full

// Switch faces and the preset bar.
constexpr juce::uint32 pillBlue = 0xff052e7bu;
constexpr juce::uint32 pillPale = 0xffe2eefcu;
constexpr juce::uint32 litText = 0xffe2ecffu;
constexpr juce::uint32 menuBlue = 0xff96b9e6u;

// Replaces the colour's own alpha byte rather than multiplying it: colourOf(tickInk, greyedAlpha)
// has alpha 102, whatever alpha tickInk carries.
juce::Colour colourOf(juce::uint32 argb, int alpha = 255)
{
    return juce::Colour(argb).withAlpha(static_cast<juce::uint8>(alpha));
}

juce::Rectangle<float> toRect(const skin::Rect& r)
{
    return {r.x, r.y, r.w, r.h};
}

// Built from explicit UTF-8 bytes, so the extdb scale's negative labels use this character instead
// of an ASCII hyphen, and the result does not depend on how the source file is encoded.
juce::String minus()
{
    return juce::String(juce::CharPointer_UTF8("\xe2\x88\x92"));
}

// A point at a radius and a clockwise angle from 12 o'clock.
juce::Point<float> polar(juce::Point<float> centre, float radius, float angle)
{
    // Because y grows downward, angle 0 points straight up and angles grow clockwise. For example,
    // angle pi/2 at radius 10 gives (centre.x + 10, centre.y), directly to the right.
    return {centre.x + std::sin(angle) * radius, centre.y - std::cos(angle) * radius};
}

// One point on a large knob's scale: where it sits on the sweep (0 at startAngle, 1 at endAngle)
// and its label. Empty text means a dot with no number.
struct Mark
{
    double proportion;
    juce::String text;
};

// Input and output: infinity at the bottom of the sweep, then the levels in dB of reduction.
std::vector<Mark> levelMarks()
{
    std::vector<Mark> marks{{0.0, juce::String(juce::CharPointer_UTF8("\xe2\x88\x9e"))}};
    // Each level is passed to the law negated, while its label shows the bare number. The loop
    // order does not matter, because every mark is placed by its own proportion.
    for (int v : {48, 36, 30, 24, 18, 12, 6})
        marks.push_back({laws::positionForLevelDb(-v), juce::String(v)});
    return marks;
}

// Attack and release: the dial values 1 .. 7, numbered on the odd ones.
std::vector<Mark> dialMarks(double (*positionForDial)(double) noexcept)
{
    std::vector<Mark> marks;
    for (int i = 1; i <= 7; ++i)
        marks.push_back({positionForDial(i), i % 2 == 1 ? juce::String(i) : juce::String()});
    return marks;
}

// A small knob's label, given as a value in its parameter's own range; drawSmallKnobScale turns it
// into an angle through the parameter's NormalisableRange.
struct Label
{
    float value;
    juce::String text;
};

void drawLine(juce::Graphics& g, juce::Point<float> from, juce::Point<float> to, float thickness)
{
    g.drawLine({from, to}, thickness);
}

} // namespace

void SkinEditor::drawSkinText(juce::Graphics& g, const juce::String& text, juce::Point<float> centre,
                              float height, juce::Colour colour, float strokeWidth, float xAnchor,
                              float maxWidth)
{
    skinText_.draw(g, text, centre, height, colour, strokeWidth, xAnchor, maxWidth);
}

// A radius of half the height makes the ends fully round. Text is drawn only when it is not empty;
// the analyzer toggle passes none and draws its own label and arrow.
void SkinEditor::drawPillButton(juce::Graphics& g, juce::Rectangle<float> rect, const juce::String& text,
                                bool isOn, float height)
{
    const float radius = rect.getHeight() / 2.0f;
    if (isOn)
    {
        g.setColour(colourOf(pillBlue));
        g.fillRoundedRectangle(rect, radius);
    }
    else
    {
        g.setColour(colourOf(pillPale));
        g.fillRoundedRectangle(rect, radius);
        g.setColour(colourOf(pillBlue));
        // A 2-pixel stroke centred 1 pixel inside the rectangle puts the outline's outer edge
        // exactly on the rectangle's edge, so nothing is drawn outside it.
        g.drawRoundedRectangle(rect.reduced(1.0f), radius - 1.0f, 2.0f);
    }
    if (text.isNotEmpty())
        drawSkinText(g, text, rect.getCentre(), height, colourOf(isOn ? litText : pillBlue), 0.45f, 0.5f);
}

void SkinEditor::paint(juce::Graphics& g)
{
    // p is device pixels per component pixel and k is device pixels per panel pixel. For example,
    // an editor 1159 wide gives s = 0.5, and on a double-density display p = 2, so k = 1: one
    // background pixel per panel pixel.
    const float p = g.getInternalContext().getPhysicalPixelScaleFactor();
    const float s = skinScale();
    const float k = s * p;
    // The background is rebuilt when marked dirty, or when k has moved by more than 1e-4, for
    // example after a resize or a move to a display of another density.
    if (backgroundDirty_ || std::abs(k - backgroundScale_) > 1.0e-4f)
        renderBackground(k);

    {
        // One background pixel per device pixel: the static look costs a blit of the repainted area.
        const juce::Graphics::ScopedSaveState saved(g);
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        background_.draw(g, p);
    }
    // The background holds whole device rows of the panel; a window a device row taller (the
    // 991-row panel in a 496-pixel editor at double density) continues the bottom border.
    const float coveredHeight = static_cast<float>(background_.getHeight()) / p;
    // The validity check keeps getPixelAt from reading an image that does not exist.
    if (coveredHeight < static_cast<float>(getHeight()) && background_.isValid())
    {
        g.setColour(background_.getPixelAt(0, background_.getHeight() - 1));
        g.fillRect(juce::Rectangle<float>(0.0f, coveredHeight, static_cast<float>(getWidth()),
                                          static_cast<float>(getHeight()) - coveredHeight));
    }

    const juce::Graphics::ScopedSaveState saved(g);
    // From here on, drawing is in panel pixels: the scale s maps the panel's 2318 columns onto the
    // editor's width.
    g.addTransform(juce::AffineTransform::scale(s));
    // Tested against the repainted region itself, not its bounding box: a frame that repaints the
    // VU window and the strip leaves the knobs and the level-match box between them alone.
    const auto meets = [&g](juce::Rectangle<float> panelArea)
    { return g.clipRegionIntersects(panelArea.getSmallestIntegerContainer()); };
    // Turns SkinText's image cache on only for the per-frame drawing below and turns it off when
    // paint returns. renderBackground, which runs above before this scope exists, therefore draws
    // its text without it.
    struct ImageCacheScope
    {
        SkinText& text;
        explicit ImageCacheScope(SkinText& t) : text(t) { text.setImageCacheOn(true); }
        ~ImageCacheScope() { text.setImageCacheOn(false); }
    } imageCacheScope(skinText_);

    // Each knob's sprite is repainted only when its turning square meets the clip region, so a
    // frame that moves one knob redraws just that knob.
    for (auto& knob : knobs_)
        if (meets(knob.spriteArea()))
            paintKnobSprite(g, knob);
    if (meets(toRect(skin::levelMatchBox)))
        paintLevelMatchBox(g);
    // The VU window is tested against its face rectangle widened by 4 panel pixels on every side.
    if (meets(vuFaceRect_.expanded(4.0f)))
        paintVuWindow(g);
    if (analyzerVisible_ && meets(toRect(skin::analyzerStrip)))
        paintAnalyzerStrip(g);
}

// Worked case: an editor of 1159 x 496 at displayScale 1.5 covers 1738.5 x 744 device pixels,
// which becomes a 1739 x 744 cleared RGB image.
juce::Image SkinEditor::paintAsWindow(float displayScale)
{
    const auto device = (getLocalBounds().toFloat() * displayScale).getSmallestIntegerContainer();
    juce::Image image(juce::Image::RGB, device.getWidth(), device.getHeight(), true);
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(displayScale));
    paintEntireComponent(g, true);
    return image;
}

// ---------------------------------------------------------------------------------------------
// Background layer.

void SkinEditor::renderBackground(float scale)
{
    // This is stored before any drawing, because drawSmallKnobScale reads backgroundScale_ to pick
    // the ring image and to snap its origin.
    backgroundScale_ = scale;
    // The canvas is as tall as the panel alone, or the panel plus the analyzer strip when the
    // strip is shown.
    const float rows = skin::panelHeight + (analyzerVisible_ ? skin::analyzerStrip.h : 0.0f);
    // The panel comes ready at this scale, shared by every editor: the canvas starts as a copy of
    // it, and what this editor draws over it is kept as the tiles where the two differ. The canvas
    // is made first: the blocks a first decoding of the panel frees would otherwise hold it.
    juce::Image canvas(juce::Image::RGB, std::max(1, static_cast<int>(std::ceil(skin::panelWidth * scale))),
                       std::max(1, static_cast<int>(std::ceil(rows * scale))), false);
    auto base = skinImages_->panelBackground(scale);
    {
        const juce::Image::BitmapData from(base, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData to(canvas, juce::Image::BitmapData::writeOnly);
        // The row copy depends on two things: both images share one line stride, and the base is
        // no taller than the canvas. A single memcpy then copies the base's rows, and the rows
        // below it (the strip area when it is shown) are zeroed.
        jassert(from.lineStride == to.lineStride && base.getHeight() <= canvas.getHeight());
        const auto baseBytes = static_cast<size_t>(from.lineStride * base.getHeight());
        std::memcpy(to.data, from.data, baseBytes);
        std::memset(to.data + baseBytes, 0,
                    static_cast<size_t>(to.lineStride * canvas.getHeight()) - baseBytes);
    }
    juce::Graphics g(canvas);
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    // The canvas is also drawn in panel pixels, so the scale, toggle, bar and face code use the
    // same coordinates as the per-frame layer.
    g.addTransform(juce::AffineTransform::scale(scale));

    // Hot zones are derived from where the scales are drawn, so they are rebuilt with every
    // background. Clearing them first keeps a re-render from adding duplicates.
    hotZones_.clear();
    for (int i : {inputKnob, outputKnob, attackKnob, releaseKnob})
        drawLargeKnobScale(g, knobs_[static_cast<std::size_t>(i)], i);
    for (int i : {scfHzKnob, extDbKnob, mixKnob})
        drawSmallKnobScale(g, knobs_[static_cast<std::size_t>(i)], i);
    drawAnalyzerToggle(g);
    drawPresetBar(g);
    // The strip's static parts are drawn only while the strip is shown; otherwise those canvas
    // rows do not exist.
    if (analyzerVisible_)
        HistoryView::drawAnalyzerStatic(g, *this, histSpan_, transientView_.isHeld());
    {
        const juce::Graphics::ScopedSaveState saved(g);
        juce::Path face;
        face.addRectangle(vuFaceRect_);
        // The face's background is clipped to vuFaceRect_, so whatever it draws cannot spill onto
        // the printed panel around it.
        g.reduceClipRegion(face);
        VuMeter::drawFaceBackground(g, *this, meterMode_,
                                    VuMeter::shownDisplayMode(vuDisplayMode_, analyzerVisible_));
    }
    // backgroundDirty_ is cleared only after the whole canvas has been handed over, so an
    // exception above leaves the next paint to try again.
    background_.assign(canvas, std::move(base), TiledBackground::tileSizeFor(scale));
    backgroundDirty_ = false;
}

void SkinEditor::addHotZone(HitKnob& knob, double proportion, juce::Rectangle<float> area)
{
    hotZones_.push_back({&knob, proportion, area.getX(), area.getY(), area.getWidth(), area.getHeight()});
}

// addCentredArc also measures angles clockwise from 12 o'clock, so the arc and the dots placed by
// polar agree on where each proportion lies.
void SkinEditor::drawLargeKnobScale(juce::Graphics& g, HitKnob& knob, int layoutIndex)
{
    const auto& place = skin::knobs[layoutIndex];
    juce::Path arc;
    arc.addCentredArc(knob.centre.x, knob.centre.y, place.arcRadius, place.arcRadius, 0.0f, knob.startAngle,
                      knob.endAngle, true);
    g.setColour(colourOf(scaleArcColour));
    g.strokePath(arc,
                 juce::PathStrokeType(3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // Only the four large knobs come here. Input and output share the level marks, attack gets its
    // own dial, and any other index is treated as release.
    const auto marks = layoutIndex == inputKnob || layoutIndex == outputKnob ? levelMarks()
                       : layoutIndex == attackKnob ? dialMarks(&laws::positionForAttackDial)
                                                   : dialMarks(&laws::positionForReleaseDial);
    for (const auto& mark : marks)
    {
        // Angles are linear in proportion: a mark at 0.5 sits exactly halfway between startAngle
        // and endAngle.
        const float theta =
            knob.startAngle + (knob.endAngle - knob.startAngle) * static_cast<float>(mark.proportion);
        const auto dot = polar(knob.centre, place.dotRadius, theta);
        g.setColour(colourOf(scaleDotColour));
        g.fillEllipse(juce::Rectangle<float>(8.0f, 8.0f).withCentre(dot));
        // Each mark gets two hot zones: a 24 x 24 square on its dot and, if it has a number, a box
        // over the number. For "12" that box is 16 * 2 + 16 = 48 wide and 36 tall.
        addHotZone(knob, mark.proportion, juce::Rectangle<float>(24.0f, 24.0f).withCentre(dot));
        if (mark.text.isEmpty())
            continue;
        const auto at = polar(knob.centre, place.labelRadius, theta);
        drawSkinText(g, mark.text, at, 26.0f, colourOf(scaleInk), 0.6f);
        const float width = 16.0f * static_cast<float>(mark.text.length()) + 16.0f;
        addHotZone(knob, mark.proportion, {at.x - width / 2.0f, at.y - 18.0f, width, 36.0f});
    }
}

void SkinEditor::drawSmallKnobScale(juce::Graphics& g, HitKnob& knob, int layoutIndex)
{
    const auto& place = skin::knobs[layoutIndex];
    // The ring, ticks and labels are greyed while the enabler switch named by enablerID is off; a
    // knob with an empty enablerID is never greyed.
    const bool greyed = knob.enablerID.isNotEmpty() && isSwitchOff(knob.enablerID);

    auto& body = images_[skin::knobRingImage];
    if (const auto& image = body.at(backgroundScale_); image.isValid())
    {
        // The copy for the cache's scale, one pixel per cache pixel, its origin moved to the nearest
        // whole pixel: the body's place lies a third of a panel pixel off the grid, and drawing it
        // there would resample it a second time.
        const auto origin =
            (juce::Point<float>(knob.centre.x - skin::ringOrigin.x, knob.centre.y - skin::ringOrigin.y) *
             backgroundScale_)
                .roundToInt()
                .toFloat();
        const juce::Graphics::ScopedSaveState saved(g);
        g.setOpacity(greyed ? 0.4f : 1.0f);
        g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
        g.drawImageTransformed(image,
                               juce::AffineTransform::translation(origin).scaled(1.0f / backgroundScale_));
    }

    const auto tick = colourOf(tickInk, greyed ? greyedAlpha : 255);
    const auto labelInk = colourOf(scaleInk, greyed ? greyedAlpha : 255);
    auto* parameter = processor_.parameters.getParameter(place.name);
    // If the layout's name matches no parameter, the ring body is still drawn, but no ticks,
    // labels or hot zones are.
    if (parameter == nullptr)
        return;
    const auto& range = parameter->getNormalisableRange();
    // snapToLegalValue keeps the value inside the range, so a label beyond either end would sit at
    // that end of the sweep.
    const auto proportionOf = [&](float v) { return range.convertTo0to1(range.snapToLegalValue(v)); };
    const auto angleOf = [&](float v)
    { return knob.startAngle + (knob.endAngle - knob.startAngle) * proportionOf(v); };

    std::vector<float> minors;
    std::vector<Label> labels;
    if (layoutIndex == scfHzKnob)
    {
        // The scf knob's minor ticks are at the value halfway along its sweep and at 700.
        minors = {range.convertFrom0to1(0.5f), 700.0f};
        labels = {{60.0f, "60"},   {100.0f, "100"}, {200.0f, "200"},
                  {500.0f, "500"}, {1000.0f, "1k"}, {2000.0f, "2k"}};
    }
    else if (layoutIndex == extDbKnob)
    {
        minors = {-25.0f, -15.0f, -5.0f, 5.0f, 15.0f, 25.0f};
        for (int v : {-30, -20, -10, 0, 10, 20, 30})
            labels.push_back({static_cast<float>(v), v < 0   ? minus() + juce::String(-v)
                                                     : v > 0 ? "+" + juce::String(v)
                                                             : juce::String("0")});
    }
    else
    {
        minors = {12.5f, 37.5f, 62.5f, 87.5f};
        for (int v : {0, 25, 50, 75, 100})
            labels.push_back({static_cast<float>(v), juce::String(v)});
    }

    g.setColour(tick);
    for (float v : minors)
    {
        const float theta = angleOf(v);
        drawLine(g, polar(knob.centre, 79.0f, theta), polar(knob.centre, 86.0f, theta), 1.6f);
    }
    constexpr float labelHeight = 21.0f;
    for (const auto& label : labels)
    {
        const float theta = angleOf(label.value);
        g.setColour(tick);
        drawLine(g, polar(knob.centre, 78.0f, theta), polar(knob.centre, 91.0f, theta), 2.0f);
        // Far enough out that the label's nearest edge clears the ticks whatever its direction.
        const float width = skinText_.measureWidth(label.text, labelHeight);
        // The label's centre is placed far enough out that half its extent along the radius clears
        // 97 panel pixels, beyond the ticks that end at 91. Worked case: straight up (cos 1, sin
        // 0), 0.72 * 21 / 2 + 97 = 104.56. Straight right, it is half the text width plus 97.
        const float distance =
            (std::abs(std::cos(theta)) * 0.72f * labelHeight + std::abs(std::sin(theta)) * width) / 2.0f +
            97.0f;
        const auto at = polar(knob.centre, distance, theta);
        drawSkinText(g, label.text, at, labelHeight, labelInk, 0.5f);
        // A label's hot zone is the text width plus 14 pixels, by 32 pixels tall, and sets the
        // knob to the label's snapped proportion.
        addHotZone(knob, proportionOf(label.value),
                   {at.x - (width + 14.0f) / 2.0f, at.y - 16.0f, width + 14.0f, 32.0f});
    }
}

void SkinEditor::drawAnalyzerToggle(juce::Graphics& g)
{
    const auto r = toRect(skin::analyzerToggle);
    drawPillButton(g, r, {}, analyzerVisible_, 17.0f);
    const auto colour = colourOf(analyzerVisible_ ? litText : pillBlue);
    // The label is centred 12 pixels left of the pill's middle, leaving room for the arrow 26
    // pixels in from the right end.
    drawSkinText(g, "ANALYZER", {r.getX() + r.getWidth() / 2.0f - 12.0f, r.getCentreY()}, 17.0f, colour,
                 0.45f);
    // The arrow points the way the strip will go: up to close it, down to open it.
    const float ax = r.getRight() - 26.0f, cy = r.getCentreY();
    juce::Path arrow;
    if (analyzerVisible_)
        arrow.addTriangle(ax - 7.0f, cy + 4.0f, ax + 7.0f, cy + 4.0f, ax, cy - 5.0f);
    else
        arrow.addTriangle(ax - 7.0f, cy - 4.0f, ax + 7.0f, cy - 4.0f, ax, cy + 5.0f);
    g.setColour(colour);
    g.fillPath(arrow);
}

void SkinEditor::drawPresetBar(juce::Graphics& g)
{
    const auto r = toRect(skin::presetBar);
    const float x = r.getX(), w = r.getWidth(), cy = r.getCentreY();
    g.setColour(juce::Colour(0xff01294fu));
    g.fillRoundedRectangle(r, 14.0f);
    g.setColour(juce::Colour(0xff2b5a8au));
    g.drawRoundedRectangle(r.reduced(1.0f), 13.0f, 2.0f);

    juce::Path arrows;
    // The left triangle's tip (x + 19) lies outside its base (x + 31), so it points left; the
    // right one mirrors it and points right.
    arrows.addTriangle(x + 31.0f, cy - 9.0f, x + 31.0f, cy + 9.0f, x + 19.0f, cy);
    arrows.addTriangle(x + w - 31.0f, cy - 9.0f, x + w - 31.0f, cy + 9.0f, x + w - 19.0f, cy);
    g.setColour(colourOf(menuBlue));
    g.fillPath(arrows);

    if (presetStore_->selection().presetIndex == PresetSelection::none)
        drawSkinText(g, "PRESETS", {x + w / 2.0f, cy}, 19.0f, colourOf(menuBlue), 0.45f);
    else
    {
        // The selected name, with " *" once the parameters have left it. A name too long for the
        // bar ends in an ellipsis; what the store adds after the name stays whole.
        const auto name = presetStore_->selectedName();
        drawSkinText(
            g, skinText_.fitted(name, 20.0f, w - 104.0f, presetStore_->barText().substring(name.length())),
            {x + w / 2.0f, cy}, 20.0f, colourOf(litText), 0.45f);
    }
}

// ---------------------------------------------------------------------------------------------
// Per-frame layer.

void SkinEditor::paintKnobSprite(juce::Graphics& g, HitKnob& knob)
{
    const float theta = knob.angle();
    const float deviceScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto device = (knob.spriteArea() * deviceScale).getSmallestIntegerContainer();

    // One cache image per knob, rebuilt only when the angle, the device scale or the device bounds
    // differ from what it was drawn with. A knob at rest therefore costs a single blit.
    auto& entry = spriteCache_[&knob];
    const bool current =
        entry.image.isValid() && entry.angle == theta && entry.scale == deviceScale && entry.bounds == device;
    if (!current)
    {
        // If the size is unchanged, the image is cleared and reused rather than reallocated; it is
        // never smaller than 1 x 1.
        if (entry.image.isValid() && entry.bounds.getWidth() == device.getWidth() &&
            entry.bounds.getHeight() == device.getHeight())
            entry.image.clear(entry.image.getBounds());
        else
            entry.image = juce::Image(juce::Image::ARGB, std::max(1, device.getWidth()),
                                      std::max(1, device.getHeight()), true);
        // With no sprite, or no image at this scale, the cache stays transparent but is still
        // stamped current, so the lookup is not retried until the angle, scale or bounds change.
        if (knob.sprite != nullptr)
            if (const auto& scaled = knob.sprite->at(deviceScale); scaled.isValid())
            {
                // Source pixels, about the pivot, turned, onto the centre, into this image's pixels.
                const auto placement =
                    juce::AffineTransform::scale(
                        static_cast<float>(knob.sprite->getWidth()) / static_cast<float>(scaled.getWidth()),
                        static_cast<float>(knob.sprite->getHeight()) / static_cast<float>(scaled.getHeight()))
                        .translated(-knob.spritePivot.x, -knob.spritePivot.y)
                        .rotated(theta)
                        .translated(knob.centre.x, knob.centre.y)
                        .scaled(deviceScale)
                        .translated(static_cast<float>(-device.getX()), static_cast<float>(-device.getY()));
                juce::Graphics sg(entry.image);
                sg.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
                sg.drawImageTransformed(scaled, placement);
            }
        entry.angle = theta;
        entry.scale = deviceScale;
        entry.bounds = device;
    }

    // Greying is applied at the blit and is not part of the cache key, so flipping the enabler
    // switch never re-renders the sprite.
    const bool greyed = knob.enablerID.isNotEmpty() && isSwitchOff(knob.enablerID);
    const juce::Graphics::ScopedSaveState saved(g);
    g.setOpacity(greyed ? 0.4f : 1.0f);
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    // The cache's top-left sits on a whole device pixel, so it is blitted one-to-one; low-quality
    // resampling is enough.
    g.drawImageTransformed(entry.image, juce::AffineTransform::translation(static_cast<float>(device.getX()),
                                                                           static_cast<float>(device.getY()))
                                            .scaled(1.0f / deviceScale));
}

void SkinEditor::paintLevelMatchBox(juce::Graphics& g)
{
    LevelMatchDisplay::drawLevelMatchText(g, *this, matchButton_.getToggleState(),
                                          telemetryReader_->learnedMatchReady(),
                                          telemetryReader_->learnedMatchDb());
}

void SkinEditor::paintVuWindow(juce::Graphics& g)
{
    // Device pixels per panel pixel, for the traces and cached renderings drawn at device resolution.
    const float d = g.getInternalContext().getPhysicalPixelScaleFactor();
    // The same shownDisplayMode choice is passed to the face background in renderBackground, so
    // the static face and the moving parts always show the same display.
    vuMeter_.drawFace(g, *this, meterMode_, VuMeter::shownDisplayMode(vuDisplayMode_, analyzerVisible_),
                      historyView_, transientView_, d, telemetryReader_->sampleRate());
}

void SkinEditor::paintAnalyzerStrip(juce::Graphics& g)
{
    const float d = g.getInternalContext().getPhysicalPixelScaleFactor();
    // The history and transient panels are tested separately, so a frame that changes only one of
    // them redraws only that one.
    if (g.clipRegionIntersects(HistoryView::historyPanel.getSmallestIntegerContainer()))
        historyView_.drawHistoryPanel(g, *this, histSpan_, d);
    if (g.clipRegionIntersects(HistoryView::transientPanel.getSmallestIntegerContainer()))
        transientView_.drawTransientView(g, *this, TransientView::Layout::full,
                                         telemetryReader_->sampleRate());
}

} // namespace korvane
