/*
 * Accumulates the peak, the sum of squares and the sample count block by block. Each block is also
 * passed, interleaved, to a libebur128 integrated-loudness state. The getters convert these totals
 * to decibels when called, so they can be read between add calls. The ebur128 state lives in
 * Loudness, whose destructor frees it.
 */
#include "tools/render/LevelStats.h"

#include "tools/render/RenderError.h"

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

LevelStats::LevelStats(int numChannels, double sampleRate) : channels_(numChannels), loudness_(new Loudness)
{
    // libebur128 takes an integer rate, so the sample rate is rounded, e.g. 44100.0 to 44100.
    loudness_->state = ebur128_init(static_cast<unsigned>(numChannels),
                                    static_cast<unsigned long>(std::lround(sampleRate)), EBUR128_MODE_I);
    if (loudness_->state == nullptr)
        throw RenderError("cannot set up the loudness meter");
}

LevelStats::~LevelStats() = default;

void LevelStats::add(const float* const* data, int numSamples)
{
    if (numSamples <= 0)
        return;
    // A scratch buffer reused across blocks, sized to the current block's frames times channels.
    interleaved_.resize(static_cast<size_t>(numSamples * channels_));
    for (int ch = 0; ch < channels_; ++ch)
    {
        const float* x = data[ch];
        for (int i = 0; i < numSamples; ++i)
        {
            // Infinite or NaN samples count as zero in every measure, so a single bad sample
            // cannot poison the peak, RMS or loudness.
            const float v = std::isfinite(x[i]) ? x[i] : 0.0f;
            peak_ = std::max(peak_, std::abs(v));
            sumOfSquares_ += static_cast<double>(v) * v;
            // Frame i, channel ch goes at i * channels + ch, the interleaved layout libebur128
            // reads.
            interleaved_[static_cast<size_t>(i * channels_ + ch)] = v;
        }
    }
    count_ += static_cast<std::int64_t>(numSamples) * channels_;
    ebur128_add_frames_float(loudness_->state, interleaved_.data(), static_cast<size_t>(numSamples));
}

double LevelStats::peakDb() const
{
    return peak_ > 0.0f ? 20.0 * std::log10(static_cast<double>(peak_))
                        : -std::numeric_limits<double>::infinity();
}

double LevelStats::rmsDb() const
{
    if (count_ == 0 || sumOfSquares_ <= 0.0)
        return -std::numeric_limits<double>::infinity();
    // Power ratio, hence 10 log10 of the mean square: a full-scale sine has a mean square of 0.5,
    // giving -3.01.
    return 10.0 * std::log10(sumOfSquares_ / static_cast<double>(count_));
}

double LevelStats::integratedLoudness() const
{
    double lufs = 0.0;
    if (ebur128_loudness_global(loudness_->state, &lufs) != EBUR128_SUCCESS || !std::isfinite(lufs))
        return -std::numeric_limits<double>::infinity();
    return lufs;
}

} // namespace korvane
