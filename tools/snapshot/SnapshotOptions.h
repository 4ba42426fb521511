#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace korvane
{

// What korvane-snapshot's command line asked for, before anything is built.
struct SnapshotOptions
{
    juce::String output;                                     // the PNG to write
    float scale = 1.0f;                                      // device pixels per editor pixel, 1 to 3
    bool analyzer = false;                                   // open with the analyzer strip shown
    juce::String preset;                                     // built-in preset name or .kvpreset file
    std::vector<std::pair<juce::String, juce::String>> sets; // --set ID=TEXT, in the order given
    juce::String feed;                                       // audio to run through first
    struct Change
    {
        double seconds; // into the fed audio
        juce::String id, text;
    };
    std::vector<Change> changes; // --change SECONDS:ID=TEXT, in the order given
    int vuDisplay = 0;           // 0 needle, 1 history, 2 transient
    int span = 0;                // history span in s; 0 as the state has it
    bool menu = false;           // picture the preset menu open
    bool listPresets = false;
    bool listParams = false;
    bool help = false;

    // Throws RenderError (usage) for an unknown option, a missing or malformed value, or a wrong
    // number of files.
    static SnapshotOptions parse(const juce::StringArray& args);
    static juce::String usageText();
};

} // namespace korvane
