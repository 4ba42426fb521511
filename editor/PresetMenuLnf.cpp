/*
 * Styles the preset popup menu: the constructor sets its background, text, highlight and header
 * colours, and the menu font comes from the typeface passed in.
 */
#include "editor/PresetMenuLnf.h"

namespace korvane
{

PresetMenuLnf::PresetMenuLnf(juce::Typeface::Ptr typefaceToUse) : typeface_(std::move(typefaceToUse))
{
    setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0xff01294fu));
    setColour(juce::PopupMenu::textColourId, juce::Colour(0xffe2ecffu));
    setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xff1f4c76u));
    setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(0xffffffffu));
    setColour(juce::PopupMenu::headerTextColourId, juce::Colour(0xff96b9e6u));
}

juce::Font PresetMenuLnf::getPopupMenuFont()
{
    // Made afresh from the stored typeface on each call, always 15 pixels high.
    return juce::Font(typeface_).withHeight(15.0f);
}

} // namespace korvane
