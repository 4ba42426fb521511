/*
 * Runs a primary gain-cell model and keeps a shadow model to mask ratio changes. applySettings
 * either passes a change straight to the primary or calls startCrossfade. startCrossfade clones
 * the primary into the shadow at the old ratio and moves the primary to the new one. While the
 * fade runs, process runs both models, blends from the shadow's output to the primary's, and
 * starts any queued change when the blend ends. Settings other than the ratio reach both models at
 * once. running_ is set by processing and cleared by prepare and reset; until it is set, settings
 * apply without a fade.
 */
#include "engine/CompressorCore.h"

#include <algorithm>

namespace korvane
{

namespace
{
int clampedRatio(const CompressorSettings& s) noexcept
{
    // Ratios outside 0..4 compare as the nearest end, so two out-of-range values on the same side
    // count as no change.
    return std::clamp(s.ratio, 0, 4);
}

CompressorSettings withRatio(CompressorSettings s, int ratio) noexcept
{
    s.ratio = ratio;
    return s;
}
} // namespace

void CompressorCore::setLowLatency(bool lowLatency) noexcept
{
    primary_.setLowLatency(lowLatency);
    shadow_.setLowLatency(lowLatency);
}

void CompressorCore::prepare(double sampleRate, int maximumBlockSize)
{
    primary_.prepare(sampleRate);
    shadow_.prepare(sampleRate);
    fadeLength_ = samplesFor(0.005, sampleRate);
    extra_ = 2 * primary_.filterHalfLength() + 2;
    crossfade_.stop();
    running_ = false;
    // At least 64 samples. process handles longer blocks in chunks of this size.
    const size_t scratchSize = static_cast<size_t>(std::max(64, maximumBlockSize));
    for (auto& s : scratch_)
        s.assign(scratchSize, 0.0f);
}

void CompressorCore::applySettings(const CompressorSettings& s, bool active) noexcept
{
    if (running_ && active)
    {
        if (crossfade_.running())
        {
            // A ratio change during a fade cannot start a second fade, so it is remembered as
            // pending. The other fields reach both models now, each keeping its current ratio.
            pending_ = clampedRatio(s) != clampedRatio(primarySettings_);
            pendingSettings_ = s;
            primarySettings_ = withRatio(s, primarySettings_.ratio);
            shadowSettings_ = withRatio(s, shadowSettings_.ratio);
            primary_.applySettings(primarySettings_);
            shadow_.applySettings(shadowSettings_);
        }
        else if (clampedRatio(s) != clampedRatio(primarySettings_))
        {
            startCrossfade(s);
        }
        else
        {
            primary_.applySettings(s);
            primarySettings_ = s;
        }
        return;
    }
    // An inactive or not-yet-running core takes the settings at once, and any fade in progress or
    // queued change is dropped.
    crossfade_.stop();
    pending_ = false;
    primary_.applySettings(s);
    primarySettings_ = s;
}

void CompressorCore::startCrossfade(const CompressorSettings& target) noexcept
{
    const int oldRatio = primarySettings_.ratio;
    // The shadow becomes a copy of the primary (settings, dynamic state and both channels) before
    // anything changes, so its output continues the primary's without a step.
    shadow_.applySettings(primarySettings_);
    shadow_.copyStateFrom(primary_);
    shadow_.copyChannelFrom(primary_, 0, 0);
    shadow_.copyChannelFrom(primary_, 1, 1);
    // The shadow keeps the old ratio but takes the new values of every other field.
    shadowSettings_ = withRatio(target, oldRatio);
    shadow_.applySettings(shadowSettings_);
    primary_.applySettings(target);
    primarySettings_ = target;
    crossfade_.start(extra_, fadeLength_);
}

void CompressorCore::setOptions(const EngineOptions& o) noexcept
{
    for (GainCellModel* m : {&primary_, &shadow_})
    {
        m->setSidechainOptions(o.scfHz, o.punch, o.ext, o.extDb);
        m->setHfMakeUp(o.hf);
    }
}

void CompressorCore::setMatchGain(double gain) noexcept
{
    primary_.setMatchGain(gain);
    shadow_.setMatchGain(gain);
}

void CompressorCore::process(float* left, float* right, int numSamples, const BlockBuffers& buffers) noexcept
{
    running_ = true;
    int offset = 0;
    while (offset < numSamples)
    {
        const BlockBuffers here = buffers.from(offset);
        float* l = left + offset;
        float* r = right != nullptr ? right + offset : nullptr;

        if (!crossfade_.running())
        {
            // Without a fade, the rest of the block goes to the primary in one call.
            primary_.process(l, r, numSamples - offset, here);
            return;
        }

        // The chunk is also limited to what remains of the fade. When the fade ends mid-block, the
        // remainder takes the primary-only path on the next turn of the loop.
        const int chunk =
            std::min({numSamples - offset, static_cast<int>(scratch_[0].size()), crossfade_.remaining});
        // The input is saved before the primary overwrites l and r in place, so the shadow
        // processes the same input.
        std::copy_n(l, chunk, scratch_[0].data());
        if (r != nullptr)
            std::copy_n(r, chunk, scratch_[1].data());
        primary_.process(l, r, chunk, here);
        // The shadow gets no trace buffer, so the trace holds only the primary's gains.
        shadow_.process(scratch_[0].data(), r != nullptr ? scratch_[1].data() : nullptr, chunk,
                        {here.extLeft, here.extRight, nullptr});

        const double invFade = 1.0 / fadeLength_;
        for (int i = 0; i < chunk; ++i)
        {
            const int numerator = crossfade_.stepAt(i);
            const double p = numerator > 0 ? numerator * invFade : 0.0;
            // Smootherstep 6p^5 - 15p^4 + 10p^3 runs from 0 at p = 0 to 1 at p = 1, flat at both
            // ends, and p = 0.5 gives 0.5. While stepAt is not positive (the wait), p is 0 and the
            // output is pure shadow.
            const double blend = p * p * p * (p * (6.0 * p - 15.0) + 10.0);
            l[i] = static_cast<float>(scratch_[0][i] * (1.0 - blend) + l[i] * blend);
            if (r != nullptr)
                r[i] = static_cast<float>(scratch_[1][i] * (1.0 - blend) + r[i] * blend);
        }
        crossfade_.advance(chunk);
        offset += chunk;

        // A change queued during the fade starts its own fade as soon as this one ends.
        if (!crossfade_.running() && pending_)
        {
            pending_ = false;
            startCrossfade(pendingSettings_);
        }
    }
}

void CompressorCore::processPair(CompressorCore& a, float* x, const BlockBuffers& bx, CompressorCore& b,
                                 float* y, const BlockBuffers& by, int numSamples) noexcept
{
    // The side-by-side path runs only primaries, so a core that is fading goes through process
    // instead.
    if (a.crossfade_.running() || b.crossfade_.running())
    {
        a.process(x, nullptr, numSamples, bx);
        b.process(y, nullptr, numSamples, by);
        return;
    }
    a.running_ = b.running_ = true;
    GainCellModel::processPair(a.primary_, x, bx, b.primary_, y, by, numSamples);
}

void CompressorCore::reset() noexcept
{
    // A queued ratio is applied at once rather than lost with the stopped fade.
    if (pending_)
    {
        primary_.applySettings(pendingSettings_);
        primarySettings_ = pendingSettings_;
        pending_ = false;
    }
    primary_.reset();
    shadow_.reset();
    running_ = false;
    crossfade_.stop();
}

void CompressorCore::copyStateFrom(const CompressorCore& other) noexcept
{
    running_ = other.running_;
    crossfade_ = other.crossfade_;
    pending_ = other.pending_;
    primarySettings_ = other.primarySettings_;
    shadowSettings_ = other.shadowSettings_;
    pendingSettings_ = other.pendingSettings_;
    // The shadow's settings and state matter only while the other core is mid-fade; otherwise
    // startCrossfade rebuilds them from the primary.
    if (other.crossfade_.running())
    {
        primary_.applySettings(primarySettings_);
        shadow_.applySettings(shadowSettings_);
        shadow_.copyStateFrom(other.shadow_);
    }
    primary_.copyStateFrom(other.primary_);
}

void CompressorCore::copyChannelFrom(const CompressorCore& other, int src, int dst) noexcept
{
    primary_.copyChannelFrom(other.primary_, src, dst);
    if (other.crossfade_.running())
        shadow_.copyChannelFrom(other.shadow_, src, dst);
}

} // namespace korvane
