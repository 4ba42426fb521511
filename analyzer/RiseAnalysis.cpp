/*
 * Measures how fast a captured transient's gain reduction deepens, formats durations for the
 * readouts and takes medians of recent rise times. analyseRise finds the starting level up to the
 * trigger and the deepest level after it. It then places fractional 10 % and 90 % crossings
 * between them. formatRise converts the crossing gap to milliseconds and hands it to
 * formatDuration.
 */
#include "analyzer/RiseAnalysis.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace korvane
{

RiseAnalysis analyseRise(const TransientSnapshot& capture) noexcept
{
    RiseAnalysis result;
    const int n = std::clamp(static_cast<int>(capture.length), 0, TransientSnapshot::capacity);
    const int r = capture.preRoll;
    // The capture needs at least 4 samples and a trigger index strictly inside it, or the result
    // stays invalid.
    if (n < 4 || r <= 0 || r >= n)
        return result;
    const float* gr = capture.gr;

    // The least-compressed moment up to and including the trigger sample (the latest on ties).
    int a = 0;
    for (int i = 1; i <= r; ++i)
        if (gr[i] >= gr[a])
            a = i;
    result.startDb = gr[a];
    result.deepestDb = *std::min_element(gr + a, gr + n);
    // Less than 0.5 dB of further reduction leaves the result invalid. Example: start -1.0,
    // deepest -1.4.
    if (result.deepestDb - result.startDb > -0.5f)
        return result;

    // Finds the first sample after the start at or below the level and interpolates against its
    // predecessor. Example: level -3 between -2 at k-1 and -4 at k gives k - 0.5. A level never
    // reached gives the last index.
    const auto crossing = [&](float q)
    {
        const float level = result.startDb + q * (result.deepestDb - result.startDb);
        for (int k = a + 1; k < n; ++k)
            if (gr[k] <= level)
                return gr[k - 1] > gr[k]
                           ? static_cast<float>(k - 1) + (gr[k - 1] - level) / (gr[k - 1] - gr[k])
                           : static_cast<float>(k);
        return static_cast<float>(n - 1);
    };
    result.t10 = crossing(0.1f);
    result.t90 = crossing(0.9f);
    result.valid = true;
    return result;
}

juce::String formatDuration(double milliseconds, double sampleRate)
{
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate))
        sampleRate = 48000.0;
    if (!std::isfinite(milliseconds))
        milliseconds = 0.0;
    const juce::String micro = juce::String::charToString(juce::juce_wchar(0x00b5)) + "s";
    // Under one sample, the bound shown is the sample period rounded to whole microseconds.
    if (milliseconds * sampleRate / 1000.0 < 1.0)
        return "< " + juce::String(std::lround(1000000.0 / sampleRate)) + " " + micro;
    if (milliseconds < 1.0)
        return juce::String(std::lround(milliseconds * 1000.0)) + " " + micro;
    return juce::String(milliseconds, 2) + " ms";
}

juce::String formatRise(const RiseAnalysis& analysis, double sampleRate)
{
    if (!analysis.valid)
        return "GR under 0.5 dB";
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate))
        sampleRate = 48000.0;
    return formatDuration(static_cast<double>(analysis.riseSamples()) / sampleRate * 1000.0, sampleRate);
}

float medianOf(const float* values, int count) noexcept
{
    if (count <= 0)
        return 0.0f;
    std::array<float, 64> sorted{};
    // At most 64 values are used; any beyond that are ignored.
    count = std::min(count, static_cast<int>(sorted.size()));
    std::copy_n(values, count, sorted.begin());
    std::sort(sorted.begin(), sorted.begin() + count);
    const int middle = count / 2;
    return count % 2 == 1
               ? sorted[static_cast<size_t>(middle)]
               : 0.5f * (sorted[static_cast<size_t>(middle - 1)] + sorted[static_cast<size_t>(middle)]);
}

} // namespace korvane
