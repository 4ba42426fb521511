#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <vector>

namespace korvane
{

// An opaque picture at device resolution kept as a shared base plus the tiles where it differs
// from that base. Every editor's background is the same panel with a few things drawn over it, so
// an editor holds only the squares those things touch; the base (the panel at the device scale)
// is one image for every editor at that scale. Each row of tiles is a list of spans, each either
// a run of neighbouring tiles kept as one image or a run of squares showing the base. Drawn at a
// whole device pixel with no scaling, a span is copied pixel for pixel, so the picture equals the
// full rendering exactly, and each pixel is written once.
class TiledBackground
{
  public:
    // The side of a tile in device pixels for k device pixels per panel pixel: 32 panel pixels,
    // a few letters of a knob's scale. Smaller tiles fit the thin arcs and labels more closely but
    // cost a frame more blits.
    static int tileSizeFor(float k) noexcept { return std::max(8, juce::roundToInt(32.0f * k)); }

    // Keeps `rendered` (RGB) as `base` plus the tiles of it that differ from `base`: a tile not
    // wholly inside the base always differs.
    void assign(const juce::Image& rendered, juce::Image base, int tileSize);
    void reset();

    // Draws the picture with one pixel per device pixel at the context's origin, into the clip.
    void draw(juce::Graphics& g, float deviceScale) const;

    bool isValid() const noexcept { return width_ > 0; }
    int getWidth() const noexcept { return width_; }
    int getHeight() const noexcept { return height_; }
    juce::Rectangle<int> getBounds() const noexcept { return {width_, height_}; }
    juce::Colour getPixelAt(int x, int y) const;
    // The whole picture in one image, for tests and tools.
    juce::Image toImage() const;

    const juce::Image& base() const noexcept { return base_; }
    int tilesHeld() const noexcept { return tilesHeld_; }
    int getTileSize() const noexcept { return tileSize_; }

  private:
    struct Span
    {
        juce::Rectangle<int> area; // device pixels
        juce::Image image;         // the tiles' own pixels, or the base's pixels there
    };

    juce::Image base_;
    std::vector<std::vector<Span>> rows_; // the spans of each row of tiles, left to right
    int width_ = 0, height_ = 0, tileSize_ = 1, tilesHeld_ = 0;
};

} // namespace korvane
