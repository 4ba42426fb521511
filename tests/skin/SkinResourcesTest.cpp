// The skin as the editor will see it: every embedded picture decoded by JUCE's
// own PNG reader and measured against the coordinates the editor draws with.

#include <KorvaneSkinData.h>
#include <SkinLayout.h>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace korvane
{
namespace
{

// A skin image as the layout names it, with its embedded data.
struct SkinImage
{
    const char* name; // the resource's name, "panel_png"
    const char* data;
    int bytes;
    int width;
    int height;
};

const std::vector<SkinImage>& skinImages()
{
    static const std::vector<SkinImage> images = []
    {
        std::vector<SkinImage> all;
        for (const auto& info : skin::images)
        {
            int bytes = 0;
            const char* data = KorvaneSkin::getNamedResource(info.resourceName, bytes);
            all.push_back({info.resourceName, data, bytes, info.width, info.height});
        }
        return all;
    }();
    return images;
}

const SkinImage& skinImage(const std::string& name)
{
    const auto& all = skinImages();
    return *std::find_if(all.begin(), all.end(), [&](const SkinImage& s) { return name == s.name; });
}

juce::Image decode(const SkinImage& s)
{
    return s.data != nullptr ? juce::ImageFileFormat::loadFrom(s.data, static_cast<size_t>(s.bytes))
                             : juce::Image();
}

// Pixel reads through one BitmapData, unpremultiplied as JUCE reports them.
struct Pixels
{
    explicit Pixels(const juce::Image& image) : data(image, juce::Image::BitmapData::readOnly) {}

    int alpha(int x, int y) const { return data.getPixelColour(x, y).getAlpha(); }

    double luminance(int x, int y) const
    {
        const auto c = data.getPixelColour(x, y);
        return 0.2126 * c.getRed() + 0.7152 * c.getGreen() + 0.0722 * c.getBlue();
    }

    juce::Image::BitmapData data;
};

TEST(SkinImages, EveryImageDecodesAtTheSizeTheEditorLaysOut)
{
    ASSERT_EQ(skinImages().size(), 21u);
    for (const auto& s : skinImages())
    {
        SCOPED_TRACE(s.name);
        const auto image = decode(s);
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.getWidth(), s.width);
        EXPECT_EQ(image.getHeight(), s.height);
    }
}

TEST(SkinImages, PanelIsOpaqueAndEverySpriteHasATransparentSurround)
{
    // The background cache the panel is painted into has no alpha: any
    // transparency in the panel would show up black.
    {
        const auto panel = decode(skinImage("panel_png"));
        const Pixels px(panel);
        int seeThrough = 0;
        for (int y = 0; y < panel.getHeight(); ++y)
            for (int x = 0; x < panel.getWidth(); ++x)
                seeThrough += px.alpha(x, y) < 255;
        EXPECT_EQ(seeThrough, 0);
    }
    // Sprites and button faces are painted over the panel: their corners must
    // let it through, and a knob sprite is mostly empty field.
    for (const auto& s : skinImages())
    {
        if (std::string(s.name) == "panel_png")
            continue;
        SCOPED_TRACE(s.name);
        const auto image = decode(s);
        ASSERT_TRUE(image.hasAlphaChannel());
        const Pixels px(image);
        const int w = image.getWidth(), h = image.getHeight();
        for (auto [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}})
            EXPECT_EQ(px.alpha(x, y), 0) << "corner " << x << "," << y;
        if (std::string(s.name).rfind("knob_", 0) == 0)
        {
            int clear = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    clear += px.alpha(x, y) == 0;
            EXPECT_GT(clear, w * h / 4);
        }
    }
}

TEST(SkinImages, EachPointerTipStandsStraightAboveItsPivot)
{
    // At angle 0 the editor draws a sprite unrotated, so its tip must point at
    // 12 o'clock: the opaque shape starts near the top edge and is the mirror
    // image of itself about the pivot's vertical line.
    struct Pointer
    {
        const char* name;
        double pivotX, pivotY;
    };
    std::vector<Pointer> pointers;
    for (const auto& knob : skin::knobs)
        if (std::none_of(pointers.begin(), pointers.end(),
                         [&](const Pointer& p) { return p.name == skin::images[knob.sprite].resourceName; }))
            pointers.push_back({skin::images[knob.sprite].resourceName, knob.pivot.x, knob.pivot.y});
    ASSERT_EQ(pointers.size(), 3u);
    for (const auto& p : pointers)
    {
        SCOPED_TRACE(p.name);
        const auto image = decode(skinImage(p.name));
        const Pixels px(image);
        const int w = image.getWidth(), h = image.getHeight();

        int tipRow = -1;
        for (int y = 0; y < h && tipRow < 0; ++y)
            for (int x = 0; x < w; ++x)
                if (px.alpha(x, y) >= 200)
                    tipRow = y;
        ASSERT_GE(tipRow, 0);
        EXPECT_LT(tipRow, 12) << "the tip should reach almost to the top edge";

        // Alpha-weighted centre of the tip's first rows.
        double sum = 0.0, weighted = 0.0;
        for (int y = tipRow; y < tipRow + 6; ++y)
            for (int x = 0; x < w; ++x)
            {
                const double a = px.alpha(x, y);
                sum += a;
                weighted += a * (x + 0.5);
            }
        EXPECT_NEAR(weighted / sum, p.pivotX, 0.5);

        // Pixel x mirrors onto 2 * pivotX - 1 - x (pixel centres at x + 0.5).
        const int mirrorSum = static_cast<int>(std::lround(2.0 * p.pivotX - 1.0));
        double asymmetry = 0.0;
        int counted = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (const int m = mirrorSum - x; m >= 0 && m < w)
                {
                    asymmetry += std::abs(px.alpha(x, y) - px.alpha(m, y));
                    ++counted;
                }
        EXPECT_LT(asymmetry / counted, 0.5);

        // The opaque shape runs down to the pivot: the sprite turns about its
        // own body, not about an empty point.
        EXPECT_GE(px.alpha(static_cast<int>(p.pivotX), static_cast<int>(p.pivotY) - 20), 200);
    }
}

TEST(SkinImages, LitAndUnlitFacesOfEachButtonDiffer)
{
    for (const std::string stem : {"bypass", "ratio", "vu", "linked", "hf", "punch", "filter", "ext"})
    {
        SCOPED_TRACE(stem);
        const auto on = decode(skinImage(stem + "_on_png"));
        const auto off = decode(skinImage(stem + "_off_png"));
        const Pixels a(on), b(off);
        // The editor centres both images on the button; compare them that way.
        const int w = std::min(on.getWidth(), off.getWidth()), h = std::min(on.getHeight(), off.getHeight());
        const int ax = (on.getWidth() - w) / 2, ay = (on.getHeight() - h) / 2;
        const int bx = (off.getWidth() - w) / 2, by = (off.getHeight() - h) / 2;
        double difference = 0.0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                difference += std::abs(a.luminance(ax + x, ay + y) * a.alpha(ax + x, ay + y) -
                                       b.luminance(bx + x, by + y) * b.alpha(bx + x, by + y)) /
                              255.0;
        // Lit and unlit differ in the whole face colour, not in a few pixels.
        EXPECT_GT(difference / (w * h), 20.0);
    }
}

// ---------------------------------------------------------------------------
// The panel against the editor's layout.

struct Box
{
    const char* what;
    double x, y, w, h;
};

// Largest step in luminance between neighbouring pixels inside a box: smooth
// shading stays at a level or two, while any printed edge (a legend, a line,
// an outline) jumps by tens of levels.
double roughestStep(const Pixels& px, const Box& b, int insideCircleOf = 0)
{
    const int x0 = static_cast<int>(std::ceil(b.x)), y0 = static_cast<int>(std::ceil(b.y));
    const int x1 = static_cast<int>(std::floor(b.x + b.w)) - 1,
              y1 = static_cast<int>(std::floor(b.y + b.h)) - 1;
    const double cx = b.x + b.w / 2, cy = b.y + b.h / 2;
    double worst = 0.0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
        {
            if (insideCircleOf > 0 && std::hypot(x + 0.5 - cx, y + 0.5 - cy) > insideCircleOf)
                continue;
            const double l = px.luminance(x, y);
            worst =
                std::max({worst, std::abs(l - px.luminance(x + 1, y)), std::abs(l - px.luminance(x, y + 1))});
        }
    return worst;
}

TEST(SkinPanel, AreasTheEditorPaintsAreLeftPlain)
{
    const auto panel = decode(skinImage("panel_png"));
    const Pixels px(panel);
    const auto area = [](const char* what, const skin::Rect& r) { return Box{what, r.x, r.y, r.w, r.h}; };
    const Box zones[] = {
        area("preset bar", skin::presetBar),
        area("ANALYZER toggle", skin::analyzerToggle),
        area("level-match box", skin::levelMatchBox),
        // The face's own edge is printed: look just inside it.
        {"VU face", skin::vuFace.x + 1, skin::vuFace.y + 1, skin::vuFace.w - 2, skin::vuFace.h - 2},
    };
    for (const auto& b : zones)
        EXPECT_LE(roughestStep(px, b), 4.0) << b.what;

    // Under every button, the larger of its two images centred on the button.
    for (const auto& button : skin::buttons)
    {
        const auto& lit = skin::images[button.litImage];
        const auto& unlit = skin::images[button.litImage + 1];
        const double w = std::max(lit.width, unlit.width), h = std::max(lit.height, unlit.height);
        EXPECT_LE(roughestStep(px, {button.name, button.centre.x - w / 2, button.centre.y - h / 2, w, h}),
                  4.0)
            << button.name;
    }

    // Small knobs: the editor draws body, cap, ticks and labels out to about
    // radius 115 on plain panel.
    for (const auto& knob : skin::knobs)
    {
        if (knob.arcRadius > 0.0f)
            continue;
        EXPECT_LE(roughestStep(px, {knob.name, knob.centre.x - 115.0, knob.centre.y - 115.0, 230, 230}, 115),
                  4.0)
            << knob.name;
    }
}

TEST(SkinPanel, KnobBodiesAreCentredInsideTheirScaleArcs)
{
    // The printed body under each pointer must be centred on the knob's pivot
    // and stay inside the scale arc the editor draws around it, with the
    // band the arc is drawn on left plain.
    struct Knob
    {
        double cx, cy, arcRadius;
    };
    const auto panel = decode(skinImage("panel_png"));
    const Pixels px(panel);
    std::vector<Knob> scaled;
    for (const auto& knob : skin::knobs)
        if (knob.arcRadius > 0.0f)
            scaled.push_back({knob.centre.x, knob.centre.y, knob.arcRadius});
    ASSERT_EQ(scaled.size(), 4u);
    for (const auto& k : scaled)
    {
        SCOPED_TRACE(k.cx);
        const int cx = static_cast<int>(k.cx), cy = static_cast<int>(k.cy);
        const int reach = static_cast<int>(k.arcRadius);
        // Walking in from the arc, the first pixel clearly darker than the
        // light field is the body's edge.
        const auto body = [&](int x, int y) { return px.luminance(x, y) < 140.0; };
        int left = cx - reach, right = cx + reach, top = cy - reach;
        while (!body(left, cy) && left < cx)
            ++left;
        while (!body(right, cy) && right > cx)
            --right;
        while (!body(cx, top) && top < cy)
            ++top;
        const double radius = (right - left + 1) / 2.0;
        EXPECT_NEAR((left + right + 1) / 2.0, k.cx, 1.0);
        // The cast shadow below the body darkens its sides by a pixel or so,
        // which the width then includes.
        EXPECT_NEAR(top + radius, k.cy, 2.0);
        EXPECT_GT(radius, k.arcRadius * 0.6);
        EXPECT_LT(radius, k.arcRadius - 6.0);

        double worst = 0.0;
        for (int i = 0; i < 720; ++i)
        {
            const double a = i * juce::MathConstants<double>::twoPi / 720.0;
            for (double r = k.arcRadius - 3; r <= k.arcRadius + 3; r += 1.0)
            {
                const int x = static_cast<int>(k.cx + std::sin(a) * r),
                          y = static_cast<int>(k.cy - std::cos(a) * r);
                worst = std::max({worst, std::abs(px.luminance(x, y) - px.luminance(x + 1, y)),
                                  std::abs(px.luminance(x, y) - px.luminance(x, y + 1))});
            }
        }
        EXPECT_LE(worst, 4.0) << "the band under the scale arc is not plain";
    }
}

TEST(SkinFont, InterLoadsFromTheEmbeddedResource)
{
    // TrueType outlines (sfnt version 1.0, a glyf table), not CFF: JUCE's
    // Windows memory fonts read quadratic outlines only.
    const auto* header = reinterpret_cast<const unsigned char*>(KorvaneSkin::Inter_ttf);
    ASSERT_GT(KorvaneSkin::Inter_ttfSize, 4);
    EXPECT_EQ(header[0], 0x00);
    EXPECT_EQ(header[1], 0x01);
    EXPECT_EQ(header[2], 0x00);
    EXPECT_EQ(header[3], 0x00);

    auto typeface = juce::Typeface::createSystemTypefaceFor(KorvaneSkin::Inter_ttf,
                                                            static_cast<size_t>(KorvaneSkin::Inter_ttfSize));
    ASSERT_NE(typeface, nullptr);
    EXPECT_EQ(typeface->getName(), "Inter");

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(juce::Font(typeface).withHeight(26.0f), "KORVANE", 0.0f, 0.0f);
    juce::Path outline;
    glyphs.createPath(outline);
    EXPECT_GT(outline.getBounds().getWidth(), 26.0f * 3); // seven capitals, each over half the height wide

    // The input scale's infinity sign and the minus sign of the meter must be
    // glyphs of Inter itself (glyph 0 is the font's "missing" box).
    juce::Array<int> glyphIds;
    juce::Array<float> offsets;
    typeface->getGlyphPositions(juce::String::fromUTF8("\xe2\x88\x9e\xe2\x88\x92"), glyphIds, offsets);
    ASSERT_EQ(glyphIds.size(), 2);
    for (const int id : glyphIds)
    {
        juce::Path glyph;
        EXPECT_GT(id, 0);
        EXPECT_TRUE(typeface->getOutlineForGlyph(id, glyph) && !glyph.isEmpty());
    }
}

} // namespace
} // namespace korvane
