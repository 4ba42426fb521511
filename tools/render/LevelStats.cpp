#include "LevelStats.h"

#include "RenderError.h"

#include <ebur128.h>

#include <cmath>
#include <limits>

namespace korvane
{

struct LevelStats::Loudness
{
    ebur128_state* state = nullptr;
    ~Loudness() { ebur128_destroy(&state); }
};

LevelStats::LevelStats(int numChannels, double sampleRate) : channels(numChannels), loudness(new Loudness)
{
    loudness->state = ebur128_init(static_cast<unsigned>(numChannels),
                                   static_cast<unsigned long>(std::lround(sampleRate)), EBUR128_MODE_I);
    if (loudness->state == nullptr)
        throw RenderError("cannot set up the loudness meter");
}

LevelStats::~LevelStats() = default;

void LevelStats::add(const float* const* data, int numSamples)
{
    if (numSamples <= 0)
        return;
    interleaved.resize(static_cast<size_t>(numSamples * channels));
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* x = data[ch];
        for (int i = 0; i < numSamples; ++i)
        {
            const float v = std::isfinite(x[i]) ? x[i] : 0.0f;
            peak = std::max(peak, std::abs(v));
            sumOfSquares += static_cast<double>(v) * v;
            interleaved[static_cast<size_t>(i * channels + ch)] = v;
        }
    }
    count += static_cast<std::int64_t>(numSamples) * channels;
    ebur128_add_frames_float(loudness->state, interleaved.data(), static_cast<size_t>(numSamples));
}

double LevelStats::peakDb() const
{
    return peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak))
                       : -std::numeric_limits<double>::infinity();
}

double LevelStats::rmsDb() const
{
    if (count == 0 || sumOfSquares <= 0.0)
        return -std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(sumOfSquares / static_cast<double>(count));
}

double LevelStats::integratedLoudness() const
{
    double lufs = 0.0;
    if (ebur128_loudness_global(loudness->state, &lufs) != EBUR128_SUCCESS || !std::isfinite(lufs))
        return -std::numeric_limits<double>::infinity();
    return lufs;
}

} // namespace korvane
