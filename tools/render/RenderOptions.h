#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace korvane
{

// What the command line asked for, before any file is touched.
struct RenderOptions
{
    // One IN and one OUT; or, with --out-dir or --analyse, any number of inputs. "-" is stdin or
    // stdout.
    juce::StringArray inputs;
    juce::String output;
    juce::String outDir;
    juce::String preset;                                     // factory preset name or .kvpreset path
    std::vector<std::pair<juce::String, juce::String>> sets; // --set ID=TEXT, in the order given
    juce::String sidechain;
    juce::String grPlot;
    juce::String streamType; // --type: "wav", "aiff" or "flac" for "-"; empty when not given
    int blockSize = 512;
    int bits = 0; // --bits; 0 keeps the input's depth
    int jobs = 0; // --jobs; 0 means one per core
    bool track = false;
    bool keepLatency = false;
    bool floatOutput = false;
    bool dither = true;
    bool analyseOnly = false;
    bool noClobber = false;
    bool quiet = false;
    bool json = false;
    bool listPresets = false;
    bool listParams = false;
    bool help = false;
    bool version = false;

    bool isBatch() const { return outDir.isNotEmpty() || (analyseOnly && inputs.size() > 1); }

    // Throws RenderError (usage) for an unknown option, a missing or empty value, a conflicting
    // combination or a wrong argument count.
    static RenderOptions parse(const juce::StringArray& args);
    static juce::String usageText();
};

} // namespace korvane
