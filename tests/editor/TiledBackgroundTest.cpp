#include "editor/TiledBackground.h"
#include "EditorRig.h"

namespace korvane::test
{
namespace
{

constexpr int tile = 16;

// A picture taller than its base (the analyzer strip below the panel) and a part tile wide: it
// keeps the two tiles with a changed pixel and every tile reaching past the base, and gives back
// the picture byte for byte, the base shared and not copied.
TEST(TiledBackground, KeepsOnlyTheTilesThatDifferFromTheBase)
{
    juce::Random random(7);
    const int width = 3 * tile + 5, baseRows = 2 * tile + 7, rows = baseRows + tile + 3;
    const auto base = noise(juce::Image::RGB, width, baseRows, random);
    auto rendered = noise(juce::Image::RGB, width, rows, random);
    {
        juce::Graphics g(rendered);
        g.drawImageAt(base, 0, 0);
    }
    rendered.setPixelAt(tile + 1, 3, juce::Colours::red);               // tile (1, 0)
    rendered.setPixelAt(width - 1, tile + 2, juce::Colours::green);     // the part tile (3, 1)
    rendered.setPixelAt(2 * tile + 4, 2 * tile, base.getPixelAt(0, 0)); // tile (2, 2), past the base anyway

    TiledBackground background;
    background.assign(rendered, base, tile);
    EXPECT_EQ(background.tilesHeld(), 2 + 2 * 4); // two changed, two rows of four past the base
    EXPECT_EQ(background.base().getPixelData(), base.getPixelData());
    EXPECT_TRUE(sameBytes(background.toImage(), rendered));
    for (const auto& at : {juce::Point<int>(tile + 1, 3), {width - 1, tile + 2}, {0, 0}, {5, rows - 1}})
        EXPECT_EQ(background.getPixelAt(at.x, at.y), rendered.getPixelAt(at.x, at.y)) << at.toString();

    background.assign(base, base, tile);
    EXPECT_EQ(background.tilesHeld(), 0);
}

// The editor's background drawn as the window draws it, base and tiles, paints exactly the pixels
// of its whole picture blitted in one piece, at whole and fractional scales, with the analyzer
// closed and open, into the whole window and into scattered repaint regions.
TEST(TiledBackground, PaintsTheEditorsBackgroundByteForByte)
{
    for (const bool analyzer : {false, true})
        for (const float scale : {1.0f, 1.5f, 2.0f})
        {
            SCOPED_TRACE(juce::String(scale) + (analyzer ? " analyzer" : ""));
            EditorRig rig;
            auto& editor = *rig.editor;
            editor.setAnalyzerVisible(analyzer);
            editor.paintAsWindow(scale);
            const auto& background = editor.getBackground();
            const auto whole = background.toImage();
            ASSERT_TRUE(whole.isValid());
            // An editor holds the tiles of what it draws over the panel, not the panel.
            const int side = background.getTileSize();
            const int tiles =
                ((whole.getWidth() + side - 1) / side) * ((whole.getHeight() + side - 1) / side);
            if (!analyzer)
            {
                EXPECT_LT(background.tilesHeld(), tiles / 2);
            }

            const auto device = (editor.getLocalBounds().toFloat() * scale).getSmallestIntegerContainer();
            juce::RectangleList<int> scattered;
            scattered.add(editor.getVuFaceRect().getSmallestIntegerContainer() / 2);
            scattered.add({3, 5, 97, 41});
            scattered.add({300, 211, 33, 250});
            for (const auto& region : {juce::RectangleList<int>(editor.getLocalBounds()), scattered})
            {
                const auto paint = [&](auto&& draw)
                {
                    juce::Image target(juce::Image::RGB, device.getWidth(), device.getHeight(), true);
                    juce::Graphics g(target);
                    g.addTransform(juce::AffineTransform::scale(scale));
                    g.reduceClipRegion(region);
                    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
                    draw(g);
                    return target;
                };
                const auto tiled = paint([&](juce::Graphics& g) { background.draw(g, scale); });
                const auto blitted =
                    paint([&](juce::Graphics& g)
                          { g.drawImageTransformed(whole, juce::AffineTransform::scale(1.0f / scale)); });
                EXPECT_TRUE(sameBytes(tiled, blitted));
            }
        }
}

// Two editors (two instances) at one scale draw over one panel background.
TEST(TiledBackground, EditorsAtOneScaleShareThePanel)
{
    EditorRig first, second;
    first.editor->paintAsWindow(1.0f);
    second.editor->paintAsWindow(1.0f);
    EXPECT_EQ(first.editor->getBackground().base().getPixelData(),
              second.editor->getBackground().base().getPixelData());
    second.editor->paintAsWindow(2.0f);
    EXPECT_NE(first.editor->getBackground().base().getPixelData(),
              second.editor->getBackground().base().getPixelData());
}

} // namespace
} // namespace korvane::test
