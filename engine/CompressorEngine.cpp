/*
 * Drives three compressor cores: a linked core for stereo and two single-channel cores for
 * unlinked stereo. It mixes their wet output with a delayed dry signal. The dry history is a plain
 * delay line, or in low-latency mode a mirrored ring filtered to match the wet path's phase.
 * process keeps that history, runs wetPath, then blends wet and dry per sample under ramped mix,
 * output, bypass and match gains. wetPath fades between linked and unlinked cores when the link
 * option changes, copying state so the incoming core starts where the outgoing one was. process
 * does nothing until prepare has sized the dry delay.
 */
#include "engine/CompressorEngine.h"

#include "engine/ControlLaws.h"
#include "engine/GainTrace.h"

#include <algorithm>
#include <cmath>

namespace korvane
{

namespace
{
// The output knob's default position: the dry signal follows the knob relative to this gain.
constexpr double defaultOutputKnob = CompressorSettings{}.output;
} // namespace

CompressorEngine::CompressorEngine()
{
    // The gain at the default knob is the dry path's reference, so at that knob position the dry
    // gain is exactly 1.
    referenceOutputGain_ = outputGainFromKnob(defaultOutputKnob);
    outputGain_.jump(outputGainFromKnob(settings_.output));
    setSettings(settings_);
}

void CompressorEngine::setLowLatency(bool lowLatency) noexcept
{
    lowLatency_ = lowLatency;
    for (CompressorCore* c : {&linked_, &left_, &right_})
        c->setLowLatency(lowLatency);
}

void CompressorEngine::setSettings(const CompressorSettings& s) noexcept
{
    // A core is audible if the link blend sits on its side or is heading there. Audible cores
    // crossfade a ratio change, and the others take it at once.
    const bool activeLinked = linkPosition_ > 0.0 || linkTarget_ > 0.0;
    const bool activeMono = linkPosition_ < 1.0 || linkTarget_ < 1.0;
    linked_.applySettings(s, activeLinked);
    left_.applySettings(s, activeMono);
    right_.applySettings(s, activeMono);
    settings_ = s;

    const double target = outputGainFromKnob(s.output);
    engagedTarget_ = s.engaged ? 1.0 : 0.0;
    // Before the first process call the output gain and bypass state jump. Afterwards the output
    // ramps over 50 ms, and engaged_ moves toward its target in process.
    if (!running_)
    {
        outputGain_.jump(target);
        engaged_ = engagedTarget_;
    }
    else if (target != outputGain_.target)
    {
        outputGain_.rampTo(target, fade50_);
    }
}

void CompressorEngine::setOptions(const EngineOptions& o) noexcept
{
    options_ = o;
    for (CompressorCore* c : {&linked_, &left_, &right_})
        c->setOptions(o);
}

void CompressorEngine::setMatchGain(double gain) noexcept
{
    for (CompressorCore* c : {&linked_, &left_, &right_})
        c->setMatchGain(gain);
    // The match gain ramps over a fifth of the 50 ms fade, and over at least one sample.
    if (gain != match_.target)
        match_.rampTo(gain, std::max(1, fade50_ / 5));
}

void CompressorEngine::prepare(double sampleRate, int maximumBlockSize)
{
    sampleRate_ = sampleRate;
    for (CompressorCore* c : {&linked_, &left_, &right_})
        c->prepare(sampleRate, maximumBlockSize);
    fade50_ = samplesFor(0.05, sampleRate);

    // At least 64 samples. process and wetPath work in chunks of this size.
    scratchSize_ = std::max(64, maximumBlockSize);
    const auto size = static_cast<size_t>(scratchSize_);
    for (auto* group : {&linkScratch_, &dryScratch_, &monoTrace_, &rawDryScratch_})
        for (auto& v : *group)
            v.assign(size, 0.0f);
    linkedTrace_.assign(size, 0.0f);

    // formDry reads each slot before overwriting it, so the plain line delays the dry signal by
    // exactly its length, the latency, with a minimum of 1.
    for (auto& ring : dryDelay_)
        ring.assign(static_cast<size_t>(std::max(1, latencySamples())), 0.0f);
    dryDelayPos_ = 0;
    designMatchedDryFilter();

    // After prepare the link state matches the option at once, with no fade.
    linkPosition_ = linkTarget_ = options_.linked ? 1.0 : 0.0;
    linkDelay_ = 0;
    mix_.jump(options_.mix);
    dryWeight_ = options_.mix > 0.0 ? 1.0 : 0.0;
    running_ = false;
    // Bypass fades over 5 ms: at 48 kHz each sample moves engaged_ by 1/240.
    engagedStep_ = 1.0 / (0.005 * sampleRate);
    // running_ is false here, so setSettings jumps the output gain and bypass state.
    setSettings(settings_);
    match_.jump(match_.target);
}

void CompressorEngine::designMatchedDryFilter()
{
    // Without low latency, the plain delay line carries the dry signal and the matched ring stays
    // empty.
    if (!lowLatency_)
    {
        matchedLength_ = 0;
        matchedTapsReversed_.clear();
        for (auto& ring : dryRing_)
            ring.clear();
        return;
    }
    // Impulse response of interpolation, filtering and decimation without the model: the wet path's
    // phase response, so a parallel mix does not comb.
    const std::vector<double>& h = linked_.primary().filterTaps();
    const int a = linked_.primary().oversamplingFactor();
    const int n = static_cast<int>(h.size());
    // n taps convolved with themselves give 2n - 1 points, of which every a-th is kept: k + 1 =
    // (2n - 2)/a + 1. For n = 5 and a = 2 that is 5 taps.
    const int k = (2 * n - 2) / a;
    std::vector<double> taps(static_cast<size_t>(k + 1), 0.0);
    // taps[i] = a·Σ h[j]·h[a·i - j], the self-convolution of h sampled every a-th point and scaled
    // by a.
    for (int i = 0; i <= k; ++i)
    {
        double sum = 0.0;
        for (int j = 0; j < n; ++j)
        {
            const int other = a * i - j;
            if (other >= 0 && other < n)
                sum += h[j] * h[other];
        }
        taps[i] = a * sum;
    }
    // Stored reversed so the filter loop walks its window from oldest to newest.
    matchedTapsReversed_.assign(taps.rbegin(), taps.rend());
    // The ring must hold both the filter's window of k + 1 samples and the raw read latencySamples
    // back, hence the larger plus one.
    matchedLength_ = std::max(k, latencySamples()) + 1;
    for (auto& ring : dryRing_)
        ring.assign(static_cast<size_t>(2 * matchedLength_), 0.0f);
    dryRingPos_ = 0;
}

void CompressorEngine::reset() noexcept
{
    for (CompressorCore* c : {&linked_, &left_, &right_})
        c->reset();
    // reset drops any link fade and sets the link state straight to the option.
    linkPosition_ = linkTarget_ = options_.linked ? 1.0 : 0.0;
    linkDelay_ = 0;
    mix_.jump(options_.mix);
    for (auto& ring : dryDelay_)
        std::fill(ring.begin(), ring.end(), 0.0f);
    for (auto& ring : dryRing_)
        std::fill(ring.begin(), ring.end(), 0.0f);
    dryDelayPos_ = dryRingPos_ = 0;
    running_ = false;
    // Pending ramps finish at once.
    outputGain_.jump(outputGain_.target);
    engaged_ = engagedTarget_;
    match_.jump(match_.target);
    dryWeight_ = options_.mix > 0.0 ? 1.0 : 0.0;
}

void CompressorEngine::writeDry(const float* const* io, int numChannels, int numSamples) noexcept
{
    // In runs up to each wrap of the line, so the per-sample loop has no position to test. The
    // matched ring keeps a mirror one length on, so its reads are contiguous.
    const bool mirrored = matchedLength_ > 0;
    const int length = mirrored ? matchedLength_ : static_cast<int>(dryDelay_[0].size());
    int& position = mirrored ? dryRingPos_ : dryDelayPos_;
    for (int done = 0; done < numSamples;)
    {
        // A run ends at the line's wrap or at the end of the block, whichever comes first.
        const int run = std::min(numSamples - done, length - position);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* in = io[ch] + done;
            float* out = (mirrored ? dryRing_[ch].data() : dryDelay_[ch].data()) + position;
            for (int k = 0; k < run; ++k)
                out[k] = safeDry(in[k]);
            if (mirrored)
                std::copy_n(out, run, out + matchedLength_);
        }
        done += run;
        position += run;
        if (position == length)
            position = 0;
    }
}

void CompressorEngine::formDry(const float* const* io, int numChannels, int numSamples) noexcept
{
    if (matchedLength_ == 0)
    {
        const int length = static_cast<int>(dryDelay_[0].size());
        for (int n = 0; n < numSamples; ++n)
        {
            for (int ch = 0; ch < numChannels; ++ch)
            {
                // The slot is read before it is written, giving a delay of exactly the line's
                // length.
                dryScratch_[ch][n] = dryDelay_[ch][dryDelayPos_];
                dryDelay_[ch][dryDelayPos_] = safeDry(io[ch][n]);
            }
            if (++dryDelayPos_ == length)
                dryDelayPos_ = 0;
        }
        return;
    }
    const int taps = static_cast<int>(matchedTapsReversed_.size());
    const int latency = latencySamples();
    for (int n = 0; n < numSamples; ++n)
    {
        // The newest sample sits in the mirrored upper half, so a window reaching back taps - 1
        // samples starts at index 1 or later.
        const int newest = dryRingPos_ + matchedLength_;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            std::vector<float>& ring = dryRing_[ch];
            // Written to both halves to keep the mirror.
            ring[dryRingPos_] = ring[newest] = safeDry(io[ch][n]);
            const float* window = ring.data() + newest - (taps - 1);
            double sum = 0.0;
            for (int k = 0; k < taps; ++k)
                sum += matchedTapsReversed_[k] * window[k];
            dryScratch_[ch][n] = static_cast<float>(sum);
            // The unfiltered dry, latency samples old, from the same ring.
            rawDryScratch_[ch][n] = ring[newest - latency];
        }
        if (++dryRingPos_ == matchedLength_)
            dryRingPos_ = 0;
    }
}

void CompressorEngine::process(float* left, float* right, int numSamples, const float* extLeft,
                               const float* extRight, float* trace) noexcept
{
    // An empty dry delay means prepare has not run.
    if (numSamples <= 0 || left == nullptr || dryDelay_[0].empty()) // empty until prepared
        return;
    running_ = true;
    if (options_.mix != mix_.target)
        mix_.rampTo(options_.mix, fade50_);
    const int numChannels = right != nullptr ? 2 : 1;
    float* io[2] = {left, right};

    // Fully wet with no mix ramp: the dry history is still written so a later mix change finds it
    // filled, and the ramps advance by the whole block.
    if (mix_.value >= 1.0 && mix_.counter == 0)
    {
        dryWeight_ = 1.0;
        writeDry(io, numChannels, numSamples);
        outputGain_.advanceBy(numSamples);
        moveTowards(engaged_, engagedTarget_, engagedStep_ * numSamples);
        match_.advanceBy(numSamples);
        wetPath(left, right, numSamples, 0, extLeft, extRight, trace);
        return;
    }

    for (int offset = 0; offset < numSamples; offset += scratchSize_)
    {
        const int chunk = std::min(scratchSize_, numSamples - offset);
        const float* chunkIo[2] = {left + offset, right != nullptr ? right + offset : nullptr};
        // Dry is formed before wetPath overwrites the chunk in place.
        formDry(chunkIo, numChannels, chunk);
        wetPath(left + offset, right != nullptr ? right + offset : nullptr, chunk, offset, extLeft, extRight,
                trace != nullptr ? trace + offset : nullptr);

        for (int i = 0; i < chunk; ++i)
        {
            mix_.advance();
            outputGain_.advance();
            moveTowards(engaged_, engagedTarget_, engagedStep_);
            match_.advance();
            // mix_ is 1 when fully wet and 0 when fully dry. In the dry gain below, engaged_ = 1
            // gives outputGain/referenceOutputGain and engaged_ = 0 gives the match gain, with a
            // linear blend between.
            const double mix = mix_.value;
            // The dry side follows the output knob while engaged and the level match while bypassed.
            const double dryGain = 1.0 + engaged_ * (outputGain_.value / referenceOutputGain_ - 1.0) +
                                   (1.0 - engaged_) * (match_.value - 1.0);
            // Plain delay path: mix 0.25 with dry gain 1 gives 0.25·wet + 0.75·dry.
            if (matchedLength_ == 0)
            {
                for (int ch = 0; ch < numChannels; ++ch)
                {
                    float& out = io[ch][offset + i];
                    out = static_cast<float>(mix * out + (1.0 - mix) * dryGain * dryScratch_[ch][i]);
                }
            }
            else
            {
                // Staying fully dry lets dryWeight_ fall to 0 over 5 ms. Then, as when bypassed,
                // the raw delayed input is used instead of the phase-matched one.
                moveTowards(dryWeight_, (mix > 0.0 || mix_.target > 0.0) ? 1.0 : 0.0, engagedStep_);
                const double matched = dryWeight_ * engaged_;
                for (int ch = 0; ch < numChannels; ++ch)
                {
                    float& out = io[ch][offset + i];
                    const double dry = rawDryScratch_[ch][i] * (1.0 - matched) + dryScratch_[ch][i] * matched;
                    out = static_cast<float>(mix * out + (1.0 - mix) * dryGain * dry);
                }
            }
        }
    }
}

void CompressorEngine::writeTrace(float* trace, const float* linkedGains, const float* leftGains,
                                  const float* rightGains, bool useLinked, int numSamples) const noexcept
{
    // Divide by the idle gain as stored in the trace (float), so a model at rest reads exactly 0 dB.
    const double linkedIdle = static_cast<float>(linked_.primary().idleGain());
    const double leftIdle = static_cast<float>(left_.primary().idleGain());
    const double rightIdle = static_cast<float>(right_.primary().idleGain());
    // Linked gains when the linked core dominates, otherwise both mono gains; without mono gains
    // the trace reads 0 dB.
    if (useLinked)
        traceLinkedGain(trace, linkedGains, linkedIdle, numSamples);
    else if (leftGains != nullptr && rightGains != nullptr)
        traceUnlinkedGain(trace, leftGains, leftIdle, rightGains, rightIdle, numSamples);
    else
        std::fill_n(trace, numSamples, 0.0f);
}

void CompressorEngine::linkForOneChannel() noexcept
{
    // One channel always runs on the linked core, so it counts as linked whatever the option says:
    // the meter reads that core, a ratio change there crossfades, and a link toggle has nothing to do.
    if (linkPosition_ >= 1.0 && linkTarget_ >= 1.0)
        return;
    // State is copied only when the mono cores were fully in use and had run. The left core's
    // channel 0 then feeds both linked channels.
    if (linkPosition_ <= 0.0 && linkTarget_ <= 0.0 && left_.isRunning())
    {
        // The single-channel cores were playing: the linked core carries on from the left one.
        linked_.copyStateFrom(left_);
        linked_.copyChannelFrom(left_, 0, 0);
        linked_.copyChannelFrom(left_, 0, 1);
    }
    linkPosition_ = linkTarget_ = 1.0;
    linkDelay_ = 0;
}

void CompressorEngine::wetPath(float* left, float* right, int numSamples, int offset, const float* extLeft,
                               const float* extRight, float* trace) noexcept
{
    const float* extA = extLeft != nullptr ? extLeft + offset : nullptr;
    // Without a right key input, the left one keys both channels.
    const float* extB = extRight != nullptr ? extRight + offset : extA;

    if (right == nullptr)
    {
        linkForOneChannel();
        linked_.process(left, nullptr, numSamples, {extA, extB, trace});
        if (trace != nullptr)
            writeTrace(trace, trace, nullptr, nullptr, true, numSamples);
        return;
    }

    const double newTarget = options_.linked ? 1.0 : 0.0;
    if (newTarget != linkTarget_)
    {
        // Unlinking from fully linked happens at once, with no blend, because both mono cores
        // continue from the linked state. The right core takes the linked core's channel 1 as its
        // channel 0.
        if (newTarget < linkTarget_ && linkPosition_ >= 1.0)
        {
            // Unlinking: the single-channel cores continue from the linked state at once.
            left_.copyStateFrom(linked_);
            left_.copyChannelFrom(linked_, 0, 0);
            right_.copyStateFrom(linked_);
            right_.copyChannelFrom(linked_, 1, 0);
            linkPosition_ = 0.0;
        }
        else if (newTarget > linkTarget_ && linkPosition_ <= 0.0)
        {
            // Linking: start from the core reducing more, and wait until its copy has settled.
            const CompressorCore& source =
                left_.gainReductionDb() <= right_.gainReductionDb() ? left_ : right_;
            // linkDelay_ holds the blend at the mono cores for 2·Gh + 2 samples before the 50 ms
            // fade starts. If the option flips during a blend, only linkTarget_ changes and the
            // blend reverses from where it is.
            linked_.copyStateFrom(source);
            linked_.copyChannelFrom(left_, 0, 0);
            linked_.copyChannelFrom(right_, 0, 1);
            linkDelay_ = 2 * linked_.primary().filterHalfLength() + 2;
        }
        linkTarget_ = newTarget;
    }

    if (linkPosition_ >= 1.0 && linkTarget_ >= 1.0)
    {
        linked_.process(left, right, numSamples, {extA, extB, trace});
        if (trace != nullptr)
            writeTrace(trace, trace, nullptr, nullptr, true, numSamples);
        return;
    }

    if (linkPosition_ <= 0.0 && linkTarget_ <= 0.0)
    {
        // Mono gains are traced only when the block fits the scratch buffers; otherwise writeTrace
        // fills the trace with 0 dB.
        const bool traced = trace != nullptr && numSamples <= scratchSize_;
        CompressorCore::processPair(left_, left, {extA, nullptr, traced ? monoTrace_[0].data() : nullptr},
                                    right_, right, {extB, nullptr, traced ? monoTrace_[1].data() : nullptr},
                                    numSamples);
        if (trace != nullptr)
            writeTrace(trace, nullptr, traced ? monoTrace_[0].data() : nullptr,
                       traced ? monoTrace_[1].data() : nullptr, false, numSamples);
        return;
    }

    const double linkStep = 1.0 / fade50_;
    for (int start = 0; start < numSamples; start += scratchSize_)
    {
        const int chunk = std::min(scratchSize_, numSamples - start);
        float* l = left + start;
        float* r = right + start;
        // The input is copied so the mono cores process the same samples that the linked core
        // overwrites in place.
        std::copy_n(l, chunk, linkScratch_[0].data());
        std::copy_n(r, chunk, linkScratch_[1].data());

        const float* chunkA = extA != nullptr ? extA + start : nullptr;
        const float* chunkB = extB != nullptr ? extB + start : nullptr;
        const bool traced = trace != nullptr;
        linked_.process(l, r, chunk, {chunkA, chunkB, traced ? linkedTrace_.data() : nullptr});
        left_.process(linkScratch_[0].data(), nullptr, chunk,
                      {chunkA, nullptr, traced ? monoTrace_[0].data() : nullptr});
        right_.process(linkScratch_[1].data(), nullptr, chunk,
                       {chunkB, nullptr, traced ? monoTrace_[1].data() : nullptr});

        // Each chunk's trace comes from whichever side held most of the blend at the chunk's
        // start.
        const double positionAtStart = linkPosition_;
        for (int i = 0; i < chunk; ++i)
        {
            if (linkDelay_ > 0)
                --linkDelay_;
            else
                moveTowards(linkPosition_, linkTarget_, linkStep);
            // lambda 1 is the linked output and 0 the mono output.
            const double lambda = linkPosition_;
            l[i] = static_cast<float>(linkScratch_[0][i] * (1.0 - lambda) + l[i] * lambda);
            r[i] = static_cast<float>(linkScratch_[1][i] * (1.0 - lambda) + r[i] * lambda);
        }
        if (traced)
            writeTrace(trace + start, linkedTrace_.data(), monoTrace_[0].data(), monoTrace_[1].data(),
                       positionAtStart >= 0.5, chunk);
    }
}

void CompressorEngine::copyStateFrom(const CompressorEngine& other) noexcept
{
    // Every core takes every channel it uses: both for the linked core, channel 0 for each mono
    // core.
    linked_.copyStateFrom(other.linked_);
    linked_.copyChannelFrom(other.linked_, 0, 0);
    linked_.copyChannelFrom(other.linked_, 1, 1);
    left_.copyStateFrom(other.left_);
    left_.copyChannelFrom(other.left_, 0, 0);
    right_.copyStateFrom(other.right_);
    right_.copyChannelFrom(other.right_, 0, 0);

    linkPosition_ = other.linkPosition_;
    linkTarget_ = other.linkTarget_;
    linkDelay_ = other.linkDelay_;
    mix_ = other.mix_;
    running_ = other.running_;
    outputGain_ = other.outputGain_;
    engaged_ = other.engaged_;
    engagedTarget_ = other.engagedTarget_;
    match_ = other.match_;

    // Carry the most recent input over so the dry path continues without a gap: the sample the other
    // engine received j samples ago lands where this engine, at position 0, reads it as j old.
    auto historyLength = [](const CompressorEngine& e)
    { return e.matchedLength_ > 0 ? e.matchedLength_ : static_cast<int>(e.dryDelay_[0].size()); };
    auto sampleAgo = [](const CompressorEngine& e, int ch, int j)
    {
        if (e.matchedLength_ > 0)
            return e.dryRing_[ch][(e.dryRingPos_ - j + e.matchedLength_) % e.matchedLength_];
        const int len = static_cast<int>(e.dryDelay_[ch].size());
        return e.dryDelay_[ch][(e.dryDelayPos_ - j + len) % len];
    };
    // Only as much history as both engines hold is carried over.
    const int own = historyLength(*this);
    const int count = std::min(own, historyLength(other));
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int j = 1; j <= count; ++j)
        {
            const float value = sampleAgo(other, ch, j);
            // With position 0, the sample j ago sits at own - j. If the other engine is at
            // position 5 with length 10, j = 1 reads its index 4 and lands here at index 9, in
            // both halves of the mirror.
            if (matchedLength_ > 0)
                dryRing_[ch][own - j] = dryRing_[ch][2 * own - j] = value;
            else
                dryDelay_[ch][own - j] = value;
        }
    }
    // Both positions restart at 0 to match the layout written above.
    dryDelayPos_ = dryRingPos_ = 0;
    dryWeight_ = other.dryWeight_;
}

} // namespace korvane
