// The skin as the editor will see it: every embedded picture decoded by JUCE's
// own PNG reader and measured against the coordinates the editor draws with.

#include <KorvaneSkinData.h>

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

struct SkinImage
{
    const char* name;
    const char* data;
    int bytes;
    int width;
    int height;
};

SkinImage makeSkinImage(const char* name, const char* data, int bytes, int width, int height)
{
    return {name, data, bytes, width, height};
}

// The resource's name as the string the table is searched by, and its data and size.
#define KORVANE_SKIN_IMAGE(file, w, h) makeSkinImage(#file, KorvaneSkin::file, KorvaneSkin::file##Size, w, h)

const std::vector<SkinImage>& skinImages()
{
    static const std::vector<SkinImage> images{
        KORVANE_SKIN_IMAGE(panel_png, 2318, 991),      KORVANE_SKIN_IMAGE(knob_blue_png, 200, 225),
        KORVANE_SKIN_IMAGE(knob_purple_png, 178, 201), KORVANE_SKIN_IMAGE(knob_ring_png, 235, 277),
        KORVANE_SKIN_IMAGE(knob_up_png, 173, 165),     KORVANE_SKIN_IMAGE(bypass_on_png, 171, 71),
        KORVANE_SKIN_IMAGE(bypass_off_png, 167, 67),   KORVANE_SKIN_IMAGE(ratio_on_png, 128, 71),
        KORVANE_SKIN_IMAGE(ratio_off_png, 128, 71),    KORVANE_SKIN_IMAGE(vu_on_png, 128, 71),
        KORVANE_SKIN_IMAGE(vu_off_png, 128, 71),       KORVANE_SKIN_IMAGE(linked_on_png, 187, 55),
        KORVANE_SKIN_IMAGE(linked_off_png, 187, 55),   KORVANE_SKIN_IMAGE(hf_on_png, 196, 55),
        KORVANE_SKIN_IMAGE(hf_off_png, 196, 55),       KORVANE_SKIN_IMAGE(punch_on_png, 196, 55),
        KORVANE_SKIN_IMAGE(punch_off_png, 196, 55),    KORVANE_SKIN_IMAGE(filter_on_png, 196, 55),
        KORVANE_SKIN_IMAGE(filter_off_png, 196, 55),   KORVANE_SKIN_IMAGE(ext_on_png, 196, 55),
        KORVANE_SKIN_IMAGE(ext_off_png, 196, 55),
    };
    return images;
}

const SkinImage& skinImage(const std::string& name)
{
    const auto& all = skinImages();
    return *std::find_if(all.begin(), all.end(), [&](const SkinImage& s) { return name == s.name; });
}

juce::Image decode(const SkinImage& s)
{
    return juce::ImageFileFormat::loadFrom(s.data, static_cast<size_t>(s.bytes));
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
    for (const auto& p : {Pointer{"knob_blue_png", 100.0, 125.0}, Pointer{"knob_purple_png", 89.0, 112.0},
                          Pointer{"knob_up_png", 86.5, 86.5}})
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
    const Box boxes[] = {
        {"preset bar", 46, 675, 361, 56},
        {"ANALYZER toggle", 1059, 937, 200, 38},
        {"level-match box", 1690, 56, 216, 40},
        {"VU face", 1761 + 1, 168 + 1, 471.7 - 2, 203.7 - 2},
        {"bypass", 2152 - 85.5, 76 - 35.5, 171, 71},
        {"MATCH", 1983 - 64, 76 - 35.5, 128, 71},
        {"TRACK", 910.5 - 64, 884 - 35.5, 128, 71},
        {"HF MAKEUP", 910.5 - 98, 793.5 - 27.5, 196, 55},
        {"PUNCH", 1227.5 - 98, 794.5 - 27.5, 196, 55},
        {"FILTER", 1227.5 - 98, 882.5 - 27.5, 196, 55},
        {"EXTERNAL", 1844.5 - 98, 706.5 - 27.5, 196, 55},
        {"LINKED", 619 - 93.5, 794 - 27.5, 187, 55},
    };
    for (const auto& b : boxes)
        EXPECT_LE(roughestStep(px, b), 4.0) << b.what;

    for (int i = 0; i < 5; ++i)
        EXPECT_LE(roughestStep(px, {"ratio key", 1633 - 64, 508.5 - 83.5 * i - 35.5, 128, 71}), 4.0) << i;
    for (int j = 0; j < 3; ++j)
        EXPECT_LE(roughestStep(px, {"meter key", 1839 + 156.0 * j - 64, 457 - 35.5, 128, 71}), 4.0) << j;

    // Small knobs: the editor draws body, cap, ticks and labels out to about
    // radius 115 on plain panel.
    for (const auto& [x, y] : {std::pair{1528.0, 858.0}, {1847.0, 858.0}, {2111.0, 858.0}})
        EXPECT_LE(roughestStep(px, {"small knob", x - 115, y - 115, 230, 230}, 115), 4.0) << x;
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
    for (const auto& k :
         {Knob{272.5, 370, 100}, Knob{682.5, 370, 100}, Knob{1072.5, 430, 89}, Knob{1372.5, 430, 89}})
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
