#pragma once

#include <juce_graphics/juce_graphics.h>

namespace korvane
{

// Colours of the meter face and the analyzer strip (ARGB).
namespace palette
{
inline constexpr juce::uint32 ink = 0xff26231d;   // grid lines, text, level traces
inline constexpr juce::uint32 red = 0xffb3261e;   // gain reduction
inline constexpr juce::uint32 white = 0xffffffff; // dot halo, marker fill
inline constexpr juce::uint32 needle = 0xff141414;
inline constexpr juce::uint32 stripBackground = 0xff01294f;
inline constexpr juce::uint32 frameTop = 0xff093660;
inline constexpr juce::uint32 frameBottom = 0xff294f72;
inline constexpr juce::uint32 faceCentre = 0xffeae2cb;
inline constexpr juce::uint32 faceCorner = 0xffdad0b4;
inline constexpr juce::uint32 buttonBlue = 0xff052e7b;

// Ink at an alpha out of 255.
inline juce::Colour inkAlpha(int alpha)
{
    return juce::Colour(ink).withAlpha(static_cast<juce::uint8>(alpha));
}
inline juce::uint32 inkArgb(int alpha)
{
    return inkAlpha(alpha).getARGB();
}
} // namespace palette

// The editor's text and switch-face routines, as the analyzer views see them: the views draw in
// panel pixels and leave glyph outlines, caching and device resolution to the editor.
class SkinPainter
{
  public:
    virtual ~SkinPainter() = default;

    // Text centred vertically on `centre`; xAnchor 0 puts its left edge there, 0.5 centres it, 1
    // puts its right edge there. maxWidth 0 means no limit.
    virtual void drawSkinText(juce::Graphics& g, const juce::String& text, juce::Point<float> centre,
                              float height, juce::uint32 colour, float strokeWidth, float xAnchor = 0.5f,
                              float maxWidth = 0.0f) = 0;
    virtual void drawPillButton(juce::Graphics& g, juce::Rectangle<float> rect, const juce::String& text,
                                bool isOn, float height) = 0;
};

// The number of every gain-reduction readout: "0.0" down to -0.05 dB, then a true minus sign and one
// decimal ("−4.2").
juce::String formatGainDb(float valueDb);

} // namespace korvane
