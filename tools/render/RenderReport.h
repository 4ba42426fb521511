#pragma once

#include "dsp/Telemetry.h"
#include "tools/render/JsonObject.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace korvane
{

// What one render did: the settings it used, levels in and out, the compressor's work, what the
// writer had to clip, the latency and the speed. Enough to render the same file again.
struct RenderReport
{
    struct Parameter
    {
        juce::String id, text;
        float value = 0.0f; // the plain value the processor holds
        bool isDefault = true;
    };

    juce::String inputFile, outputFile, sidechainFile, preset; // outputFile empty: analysis only
    juce::String inputFormat, format;  // "WAV 24-bit", "FLAC 16-bit", "WAV 32-bit float"
    std::vector<Parameter> parameters; // all of them, in host order
    bool trackPath = false;
    bool latencyCompensated = true;
    bool dithered = false;
    int blockSize = 512;
    double sampleRate = 48000.0;
    int channels = 2;
    juce::int64 inputSamples = 0, outputSamples = 0;

    // Output levels are those of the file as written; processorPeakDb is what the processor put out
    // before the writer clipped it to the format's range.
    double inputPeakDb = 0.0, inputRmsDb = 0.0, inputLoudness = 0.0;
    double outputPeakDb = 0.0, outputRmsDb = 0.0, outputLoudness = 0.0;
    double processorPeakDb = 0.0;
    juce::int64 clippedSamples = 0; // samples (per channel, added up) held at the format's limits
    // Amounts of reduction (positive dB) over the input's span: the deepest, and the mean of the
    // analyzer history (750 records a second, each the deepest of its window).
    double gainReductionMaxDb = 0.0, gainReductionAverageDb = 0.0;
    int latencySamples = 0;
    double renderSeconds = 0.0;  // reading, processing and writing
    double processSeconds = 0.0; // inside the processor alone

    // The analyzer history on the output's timeline: record r starts at output sample
    // r * historyDecimation - historyOffsetSamples.
    std::vector<HistoryPoint> history;
    int historyDecimation = 64;
    int historyOffsetSamples = 0;

    // Things the user should know about a render that succeeded (clipping, a changed bit depth).
    juce::StringArray notes;

    static juce::String version();

    bool analysisOnly() const { return outputFile.isEmpty(); }
    double inputSeconds() const { return static_cast<double>(inputSamples) / sampleRate; }
    double speed() const { return renderSeconds > 0.0 ? inputSeconds() / renderSeconds : 0.0; }
    double processSpeed() const { return processSeconds > 0.0 ? inputSeconds() / processSeconds : 0.0; }
    // "input -12.00 dB, ratio 20:1": the parameters away from their defaults, for titles.
    juce::String changedSettings() const;

    juce::String toTable() const;
    juce::String toLine() const; // one line, for reports of several files
    JsonObject toJson() const;
};

} // namespace korvane
