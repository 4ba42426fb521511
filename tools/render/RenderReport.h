#pragma once

#include "Telemetry.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace korvane
{

// What one render did: levels in and out, the compressor's work, the latency and the speed.
struct RenderReport
{
    juce::String inputFile, outputFile, preset;
    juce::String format; // "WAV 24-bit", "FLAC 16-bit", "WAV 32-bit float"
    bool trackPath = false;
    bool latencyCompensated = true;
    double sampleRate = 48000.0;
    int channels = 2;
    juce::int64 inputSamples = 0, outputSamples = 0;

    double inputPeakDb = 0.0, inputRmsDb = 0.0, inputLoudness = 0.0;
    double outputPeakDb = 0.0, outputRmsDb = 0.0, outputLoudness = 0.0;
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

    double inputSeconds() const { return static_cast<double>(inputSamples) / sampleRate; }
    double speed() const { return renderSeconds > 0.0 ? inputSeconds() / renderSeconds : 0.0; }
    double processSpeed() const { return processSeconds > 0.0 ? inputSeconds() / processSeconds : 0.0; }

    juce::String toTable() const;
    juce::String toJson() const;
};

} // namespace korvane
