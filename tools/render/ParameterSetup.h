#pragma once

#include "KorvaneProcessor.h"

namespace korvane
{

// Brings the command line's settings into a processor: a preset (built-in or file), then single
// parameters typed as on the panel. Throws RenderError with a one-line message for anything it
// cannot use, before any audio is touched.
class ParameterSetup
{
  public:
    explicit ParameterSetup(KorvaneProcessor& processorToSet) : processor(processorToSet) {}

    // A built-in preset by name (exact, else ignoring case) or a .kvpreset file. Returns the name
    // to show in the report.
    juce::String applyPreset(const juce::String& nameOrFile);
    // Parsed with the parameter's own text-to-value conversion, after a check that the text means
    // something to that parameter, so a typo cannot silently become a default.
    void applySet(const juce::String& id, const juce::String& text);
    void setPlain(const char* id, float plainValue);

    juce::String describeParameters() const;
    static juce::String describePresets();
    // What --list-presets and --list-params print, in that order, a blank line between.
    juce::String describeListings(bool presets, bool parameters) const;

  private:
    KorvaneProcessor& processor;
};

} // namespace korvane
