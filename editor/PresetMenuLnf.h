#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace korvane
{

// The preset menu's look: the panel's navy and pale blues, and the editor's own typeface.
class PresetMenuLnf : public juce::LookAndFeel_V4
{
  public:
    explicit PresetMenuLnf(juce::Typeface::Ptr typefaceToUse);

    juce::Font getPopupMenuFont() override;

  private:
    juce::Typeface::Ptr typeface_;
};

} // namespace korvane
