#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <map>
#include <tuple>
#include <utility>

namespace korvane
{

// The editor's text: glyph outlines of the embedded typeface, never the platform's text
// rendering, so that every text looks the same and stays sharp at any device scale. Outlines are
// cached by text, height and width limit. While the image cache is on (the editor's per-frame
// drawing), each placed text is also kept as a small image at device resolution, so a frame that
// repeats a readout blits it instead of filling glyph paths again.
class SkinText
{
  public:
    static constexpr std::size_t maxPaths = 512;  // the outline cache empties when it outgrows this
    static constexpr std::size_t maxImages = 160; // the image cache is trimmed when it outgrows this...
    static constexpr std::size_t keptImages = 96; // ...to its most recently used entries

    explicit SkinText(juce::Typeface::Ptr typefaceToUse) : typeface_(std::move(typefaceToUse)) {}

    // Draws text in the context's current coordinates, vertically centred on the point; xAnchor
    // places the point along the text's width (0 left, 0.5 centre, 1 right). A maxWidth above 0
    // cuts a wider text short as fitted does. A strokeWidth above 0 thickens the glyphs.
    void draw(juce::Graphics& g, const juce::String& text, juce::Point<float> centre, float height,
              juce::Colour colour, float strokeWidth, float xAnchor = 0.5f, float maxWidth = 0.0f);

    // The text followed by keptEnd as it fits maxWidth at a height: unchanged when its outline is
    // no wider, else the text cut after the most characters that fit with an ellipsis and keptEnd
    // after them. A squeezed line would shrink the letters until they could not be read.
    juce::String fitted(const juce::String& text, float height, float maxWidth,
                        const juce::String& keptEnd = {});

    // Advance width of the text at a height, as laid out by draw.
    float measureWidth(const juce::String& text, float height) const;

    void setImageCacheOn(bool on) noexcept { imageCacheOn_ = on; }
    bool isImageCacheOn() const noexcept { return imageCacheOn_; }
    std::size_t pathCacheSize() const noexcept { return paths_.size(); }
    std::size_t imageCacheSize() const noexcept { return images_.size(); }

  private:
    struct Outline
    {
        juce::Path path;
        juce::Rectangle<float> bounds;
    };
    using PathKey = std::pair<juce::String, float>; // text, height
    // The outline key, the fractional device placement (x, y), the device scale, the colour as
    // lower-case hex and the stroke width.
    using ImageKey = std::tuple<juce::String, float, float, float, float, juce::String, float>;
    struct TextImage
    {
        juce::Image image;
        juce::Rectangle<int> deviceArea;
        std::uint64_t lastUse = 0;
    };

    const Outline& outline(const juce::String& text, float height);
    void trimImages();

    juce::Typeface::Ptr typeface_;
    std::map<PathKey, Outline> paths_;
    std::map<ImageKey, TextImage> images_;
    std::uint64_t useCounter_ = 0;
    bool imageCacheOn_ = false;
};

} // namespace korvane
