#pragma once

#include "processor/KorvaneProcessor.h"

namespace korvane
{

// Brings the command line's settings into a processor: a preset (built-in or file), then single
// parameters typed as on the panel. Throws RenderError with a one-line message for anything it
// cannot use, before any audio is touched.
class ParameterSetup
{
  public:
    explicit ParameterSetup(KorvaneProcessor& processorToSet) : processor_(processorToSet) {}

    // A built-in preset by name (exact, else ignoring case) or a .kvpreset file. Returns the name
    // to show in the report.
    juce::String applyPreset(const juce::String& nameOrFile);
    // Read as the panel reads it: the whole text must be a value the parameter can take (a number
    // with the unit the panel prints, or nothing after it; a choice, on or off), so a typo cannot
    // silently become a default or a number read from the front of it.
    void applySet(const juce::String& id, const juce::String& text);
    void setPlain(const char* id, float plainValue);

    juce::String describeParameters() const;
    static juce::String describePresets();
    // What --list-presets and --list-params print, in that order, a blank line between.
    juce::String describeListings(bool presets, bool parameters) const;

  private:
    KorvaneProcessor& processor_;
};

} // namespace korvane
