#pragma once

#include <SkinLayout.h>

#include <juce_graphics/juce_graphics.h>

namespace korvane
{

// Colours of the meter face and the analyzer strip (ARGB).
namespace palette
{
inline const juce::Colour ink{0xff26231du};   // grid lines, text, level traces
inline const juce::Colour red{0xffb3261eu};   // gain reduction
inline const juce::Colour white{0xffffffffu}; // dot halo, marker fill
inline const juce::Colour needle{0xff141414u};
inline const juce::Colour stripBackground{0xff01294fu};
inline const juce::Colour frameTop{0xff093660u};
inline const juce::Colour frameBottom{0xff294f72u};
inline const juce::Colour faceCentre{0xffeae2cbu};
inline const juce::Colour faceCorner{0xffdad0b4u};
inline const juce::Colour buttonBlue{0xff052e7bu};

// Ink at an alpha out of 255.
inline juce::Colour inkAlpha(int alpha)
{
    return ink.withAlpha(static_cast<juce::uint8>(alpha));
}
} // namespace palette

// A rectangle of the panel layout, in panel pixels.
inline juce::Rectangle<float> panelRect(const skin::Rect& r) noexcept
{
    return {r.x, r.y, r.w, r.h};
}

// The editor's text and switch-face routines, as the analyzer views see them: the views draw in
// panel pixels and leave glyph outlines, caching and device resolution to the editor.
class SkinPainter
{
  public:
    virtual ~SkinPainter() = default;

    // Text centred vertically on `centre`; xAnchor 0 puts its left edge there, 0.5 centres it, 1
    // puts its right edge there. maxWidth 0 means no limit.
    virtual void drawSkinText(juce::Graphics& g, const juce::String& text, juce::Point<float> centre,
                              float height, juce::Colour colour, float strokeWidth, float xAnchor = 0.5f,
                              float maxWidth = 0.0f) = 0;
    virtual void drawPillButton(juce::Graphics& g, juce::Rectangle<float> rect, const juce::String& text,
                                bool isOn, float height) = 0;
};

// The number of every gain-reduction readout: "0.0" down to -0.05 dB, then a true minus sign and one
// decimal ("−4.2").
juce::String formatGainDb(float valueDb);

} // namespace korvane
