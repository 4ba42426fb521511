#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace korvane
{

// What the command line asked for, before any file is touched.
struct RenderOptions
{
    juce::String input, output;
    juce::String preset;                                     // factory preset name or .kvpreset path
    std::vector<std::pair<juce::String, juce::String>> sets; // --set ID=TEXT, in the order given
    juce::String sidechain;
    juce::String grPlot;
    int blockSize = 512;
    bool track = false;
    bool keepLatency = false;
    bool floatOutput = false;
    bool json = false;
    bool listPresets = false;
    bool listParams = false;
    bool help = false;

    // Throws RenderError (usage) for an unknown option, a missing value or a wrong argument count.
    static RenderOptions parse(const juce::StringArray& args);
    static juce::String usageText();
};

} // namespace korvane
