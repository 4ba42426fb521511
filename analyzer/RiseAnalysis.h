#pragma once

#include "dsp/Telemetry.h"

#include <juce_core/juce_core.h>

namespace korvane
{

// How fast the gain reduction of a captured transient falls from 10 % to 90 % of its depth.
// t10 and t90 are fractional sample indices into the capture.
struct RiseAnalysis
{
    bool valid = false;
    float startDb = 0.0f;   // least-compressed moment up to the trigger
    float deepestDb = 0.0f; // deepest reduction after it
    float t10 = 0.0f, t90 = 0.0f;

    float riseSamples() const noexcept { return t90 - t10; }
};

// Measures the capture's rise; invalid when it has no usable trigger index or when the reduction
// never falls 0.5 dB below where it started.
RiseAnalysis analyseRise(const TransientSnapshot& capture) noexcept;

// "< 21 µs" below one sample (at 48 kHz), "300 µs" below a millisecond, else "2.46 ms".
juce::String formatDuration(double milliseconds, double sampleRate);
// The rise as a duration, or "GR under 0.5 dB" for an invalid analysis.
juce::String formatRise(const RiseAnalysis& analysis, double sampleRate);

// Median of count values (sorted; the mean of the two middle ones for an even count); 0 for none.
float medianOf(const float* values, int count) noexcept;

} // namespace korvane
