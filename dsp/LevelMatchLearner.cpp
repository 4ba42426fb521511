/*
 * Runs the dry input and the processed output through their own pair of weighting filters and adds
 * up the squared results until one measurement block of frames has passed. update then compares
 * the two mean squares. Blocks whose input falls below the gate are dropped, the first warmup
 * blocks above it are discarded, and later blocks feed a running average that sets the learned dB
 * once five have been averaged. For each stretch of audio, call measureInput before measureOutput,
 * because only measureOutput counts frames and closes a block.
 */
#include "dsp/LevelMatchLearner.h"

#include <algorithm>
#include <cmath>

namespace korvane
{

namespace
{
constexpr int warmupLength = 5;
constexpr int averageLength = 30;
constexpr double gateMeanSquare = 1.17e-6; // about -59.3 dB K-weighted: silence is ignored
} // namespace

void LevelMatchLearner::prepare(double sr) noexcept
{
    // Stage 1: the high shelf (+4 dB above ~1.7 kHz) modelling the head; stage 2: the RLB high-pass.
    Biquad shelf, highPass;
    {
        const double k = std::tan(5284.078578647628 / sr);
        const double vh = std::pow(10.0, 0.19999219269866736);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double q = 0.7071752369554196;
        const double a0 = 1.0 + k / q + k * k;
        shelf.b0 = (vh + vb * k / q + k * k) / a0;
        shelf.b1 = 2.0 * (k * k - vh) / a0;
        shelf.b2 = (vh - vb * k / q + k * k) / a0;
        shelf.a1 = 2.0 * (k * k - 1.0) / a0;
        shelf.a2 = (1.0 - k / q + k * k) / a0;
    }
    {
        const double k = std::tan(119.8061151453059 / sr);
        const double q = 0.5003270373238773;
        const double a0 = 1.0 + k / q + k * k;
        highPass.b0 = 1.0;
        highPass.b1 = -2.0;
        highPass.b2 = 1.0;
        highPass.a1 = 2.0 * (k * k - 1.0) / a0;
        highPass.a2 = (1.0 - k / q + k * k) / a0;
    }
    // Both banks get the same coefficients. Copying fresh Biquads also zeroes each filter's state.
    for (Bank* bank : {&inputBank_, &outputBank_})
        for (auto& channel : *bank)
        {
            channel[0] = shelf;
            channel[1] = highPass;
        }
    // At 48 kHz a block is 4800 frames; below 5 Hz the length stays at 1.
    const double length = std::round(0.1 * sr);
    blockLength_ = length >= 1.0 ? static_cast<int>(length) : 1;
    sumIn_ = sumOut_ = 0.0;
    count_ = 0;
}

void LevelMatchLearner::restart() noexcept
{
    // Setting the count to 0 makes the next averaged block overwrite avgIn_ and avgOut_ with a
    // weight of 1/1. learnedValid_ stays as it was, so the previous estimate holds until a new one
    // is published.
    blocksAveraged_ = 0;
    warmupBlocks_ = warmupLength;
}

double LevelMatchLearner::energy(Bank& bank, const float* const* channels, int numChannels, int n) noexcept
{
    double sum = 0.0;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto& stages = bank[ch];
        for (int i = 0; i < n; ++i)
        {
            const float s = channels[ch][i];
            // A NaN fed into the recursive filters would stay in s1 and s2 for good, so non-finite
            // samples are replaced by 0.
            const double x = std::isfinite(s) ? static_cast<double>(s) : 0.0;
            const double y = stages[1].process(stages[0].process(x));
            sum += y * y;
        }
    }
    return sum;
}

void LevelMatchLearner::measureInput(const float* const* channels, int numChannels, int n) noexcept
{
    sumIn_ += energy(inputBank_, channels, numChannels, n);
}

bool LevelMatchLearner::measureOutput(const float* const* channels, int numChannels, int n) noexcept
{
    sumOut_ += energy(outputBank_, channels, numChannels, n);
    // count_ counts frames, not samples times channels, so a stereo mean square is the sum over
    // both channels. Because input and output are summed the same way, the ratio between them is
    // unaffected.
    count_ += n;
    // A block closes on the call that reaches blockLength_, so it can run over. For example,
    // 512-frame calls against 4800 close after 10 calls, at 5120 frames.
    return count_ >= blockLength_ && update();
}

bool LevelMatchLearner::update() noexcept
{
    bool published = false;
    const double meanIn = sumIn_ / count_;
    const double meanOut = sumOut_ / count_;
    if (meanIn > gateMeanSquare)
    {
        if (warmupBlocks_ > 0)
        {
            --warmupBlocks_;
        }
        else
        {
            // For the first 30 blocks this is a plain mean. After that, each new block moves the
            // average 1/30 of the way toward its own value.
            blocksAveraged_ = std::min(blocksAveraged_ + 1, averageLength);
            avgIn_ += (meanIn - avgIn_) / blocksAveraged_;
            avgOut_ += (meanOut - avgOut_) / blocksAveraged_;
            if (blocksAveraged_ >= 5)
            {
                // avgIn_ is positive here because it averages blocks above the gate. The max
                // guards the log when the output is silent.
                const double db = 10.0 * std::log10(std::max(avgOut_, 1e-12) / avgIn_);
                learnedDb_ = static_cast<float>(std::clamp(db, -30.0, 30.0));
                learnedValid_ = true;
                published = true;
            }
        }
    }
    sumIn_ = sumOut_ = 0.0;
    count_ = 0;
    return published;
}

double LevelMatchLearner::matchGain(bool matchOn) const noexcept
{
    // Converts dB to amplitude: -6 dB gives about 0.501.
    return matchOn && learnedValid_ ? std::pow(10.0, learnedDb_ / 20.0) : 1.0;
}

} // namespace korvane
