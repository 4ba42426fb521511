/*
 * Sets up and maintains one gain-cell model outside the audio loop. prepare derives the polyphase
 * and decimation taps from the oversampling plan and sizes every ring and scratch buffer, then
 * calls applySettings and reset so constants are current before the state is cleared.
 * applySettings recomputes the control constants: while running it ramps gain changes, otherwise
 * it jumps them. The sidechain and HF Make-Up switches seed their state from the present signal so
 * nothing jumps. The copy functions move state and channel data between models, and
 * resetIfNotFinite recovers from a blown-up state.
 */
#include "engine/GainCellModel.h"

#include <algorithm>
#include <cmath>

namespace korvane
{

namespace
{

// Corner of the HF Make-Up high-pass; prepare caps it at 0.49 of the sample rate.
constexpr double hfCornerHz = 1680.0;

} // namespace

// Forms the plan, constants and diode law for the default 48000 Hz rate, so the getters and
// idleGain have values before prepare; taps and rings stay empty until then.
GainCellModel::GainCellModel()
{
    plan_ = OversamplingPlan::forRate(sampleRate_, lowLatency_);
    k_ = computeControlConstants(coeffs_, tables_, settings_, sampleRate_ * plan_.factor);
    diode_ = DiodeLaw(k_.diodeVoltage, k_.chargeScale);
}

void GainCellModel::prepare(double sampleRate)
{
    sampleRate_ = sampleRate;
    plan_ = OversamplingPlan::forRate(sampleRate, lowLatency_);
    taps_ = lowLatency_ ? loadMinimumPhaseTaps(plan_.factor) : designLinearPhaseTaps(plan_.factor);
    historyLength_ = plan_.historyLength();
    rawHistory_ = 2 * plan_.halfLength;
    const int factor = plan_.factor;
    // Room for the longest decimator of any engine at this rate, so the Mix and Track models hold
    // the same oversampled history and state can move between them.
    oversampledHistory_ = factor * historyLength_ + 8;

    // Polyphase branches stored reversed so each phase is one running sum over the history;
    // zero-padded at the old end so every branch has the same length.
    const int n = static_cast<int>(taps_.size());
    // Ceiling division so every tap has a branch: 87 taps at factor 4 give 22 per branch, and
    // branch 3, holding only 21 taps, keeps one zero at index 0.
    interpLength_ = (n + factor - 1) / factor;
    interpTaps_.assign(static_cast<size_t>(factor * interpLength_), 0.0);
    for (int m = 0; m < factor; ++m)
        for (int i = 0; factor * i + m < n; ++i)
            interpTaps_[m * interpLength_ + (interpLength_ - 1 - i)] = factor * taps_[factor * i + m];

    // The decimator ends on phase 0 of the current sample. Trailing zeros over the later phases and
    // leading zeros over older samples make the length a multiple of four and of the factor.
    const int trailing = factor - 1;
    // The outer modulo turns an already aligned length into 0 leading zeros, not 4: 87 taps at
    // factor 4 give 90 with the trailing zeros, so 2 leading zeros make 92.
    const int leading = (4 - (n + trailing) % 4) % 4;
    decimTaps_.assign(static_cast<size_t>(leading), 0.0);
    decimTaps_.insert(decimTaps_.end(), taps_.rbegin(), taps_.rend());
    decimTaps_.insert(decimTaps_.end(), static_cast<size_t>(trailing), 0.0);

    for (Channel& ch : channels_)
    {
        // Each ring holds its history followed by one chunk, so a chunk's filters read older
        // samples without wrapping.
        ch.main.assign(static_cast<size_t>(historyLength_ + chunkSize), 0.0);
        ch.sidechain.assign(static_cast<size_t>(historyLength_ + chunkSize), 0.0);
        ch.oversampled.assign(static_cast<size_t>(oversampledHistory_ + factor * chunkSize), 0.0);
        ch.raw.assign(static_cast<size_t>(rawHistory_ + chunkSize), 0.0f);
        // Corners are passed as a fraction of the sample rate, so the blockers track a rate
        // change.
        ch.inputDc.design(18.9350072417164 / sampleRate, 1.3998);
        ch.sidechainDc.design(18.9350072417164 / sampleRate, 1.3998);
        ch.outputDc.design(45.33443862836215 / sampleRate, 1.4388);
        ch.hfHighPass.designHighPass(std::min(0.49 * sampleRate, hfCornerHz), sampleRate);
    }
    for (int ch = 0; ch < 2; ++ch)
    {
        phases_[ch].assign(static_cast<size_t>(factor * chunkSize), 0.0);
        sidechainPhases_[ch].assign(static_cast<size_t>(factor * chunkSize), 0.0);
        decimated_[ch].assign(static_cast<size_t>(chunkSize), 0.0);
    }
    // Gaps between the phases of a short chunk are shaped too; a unit gain keeps them finite.
    stepGain_.assign(static_cast<size_t>(factor * chunkSize), 1.0);
    stepEven_.assign(static_cast<size_t>(factor * chunkSize), 0.0);
    stepWork_.assign(static_cast<size_t>(factor * chunkSize), 0.0);
    stepLevel_.assign(static_cast<size_t>(factor * chunkSize), 0.0);
    stepDepth_.assign(static_cast<size_t>(factor * chunkSize), 0.0);
    hfAmount_.assign(static_cast<size_t>(chunkSize), 0.0);
    hfHistory_.assign(static_cast<size_t>(historyLength_), 0.0);
    designSidechainFilters();

    // The lengths are in base-rate samples: at 48000 Hz, 0.05 s gives 2400 and 0.01 s gives 480,
    // the fields' defaults; each fade step is one sample's share of 5 ms or 50 ms.
    gainRampLength_ = samplesFor(0.05, sampleRate);
    matchRampLength_ = samplesFor(0.01, sampleRate);
    fade5Step_ = 1.0 / (0.005 * sampleRate);
    fade50Step_ = 1.0 / (0.05 * sampleRate);

    // With previousRatio_ at -1 the next applySettings sees no mode change, and with running_
    // false it jumps the gains instead of ramping them.
    previousRatio_ = -1;
    running_ = false;
    applySettings(settings_);
    reset();
}

void GainCellModel::applySettings(const CompressorSettings& s) noexcept
{
    settings_ = s;
    const double oldInputTarget = inputGain_.target, oldOutputTarget = outputGain_.target;
    const ControlConstants old = k_;
    const ControlConstants next = computeControlConstants(coeffs_, tables_, s, sampleRate_ * plan_.factor);

    // A ramp restarts only when the target changes, so resending the same settings leaves a ramp
    // in progress untouched.
    if (running_)
    {
        if (next.inputGain != oldInputTarget)
            inputGain_.rampTo(next.inputGain, gainRampLength_);
        if (next.outputGain != oldOutputTarget)
            outputGain_.rampTo(next.outputGain, gainRampLength_);
    }
    else
    {
        inputGain_.jump(next.inputGain);
        outputGain_.jump(next.outputGain);
        engaged_ = s.engaged ? 1.0 : 0.0;
    }

    // Between the ratio modes and ALL the gate voltage is kept, expressed in the new family's terms;
    // the program and auxiliary states mean different things there and start afresh.
    if (running_ && previousRatio_ >= 0 && ((previousRatio_ == 4) != (next.ratio == 4)))
    {
        // Keeps v = vIdle + d + P*e while e is cleared: old vIdle 2.0, d 0.3, P 1, e 0.1 give v
        // 2.4, so with a new vIdle of 1.8 d becomes 0.6.
        state_.d = state_.d + old.programWeight * state_.e + old.vIdle - next.vIdle;
        state_.e = state_.x = state_.pk = state_.z1 = state_.zr = 0.0;
        state_.releaseScale = 1.0;
    }
    previousRatio_ = next.ratio;
    k_ = next;
    diode_ = DiodeLaw(k_.diodeVoltage, k_.chargeScale);

    // The same rail clamp as steps 9 and 12, applied here because the new constants may lower the
    // rail or move vIdle.
    if (k_.vIdle + state_.d + k_.programWeight * state_.e > k_.rail)
        state_.d = k_.rail - k_.vIdle - k_.programWeight * state_.e;
}

void GainCellModel::designSidechainFilters() noexcept
{
    // Keeps every corner below Nyquist.
    const double limit = 0.49 * sampleRate_;
    for (Channel& ch : channels_)
    {
        // With no cutoff the high-pass keeps its previous design; it is only seeded in
        // setSidechainOptions and cleared in reset.
        if (scfHz_ > 0.0)
            ch.sidechainHighPass.designHighPass(std::min(limit, scfHz_), sampleRate_);
        for (int i = 0; i < 3; ++i)
            ch.punch[i].designShelf(std::min(limit, punchCorners[i][0]), std::min(limit, punchCorners[i][1]),
                                    sampleRate_);
    }
}

void GainCellModel::setSidechainOptions(double scfHz, bool punch, bool ext, double extDb) noexcept
{
    scfHz_ = scfHz;
    punch_ = punch;
    ext_ = ext;
    extDb_ = extDb;
    // Decibels to a linear factor: +6 dB gives about 1.995; without ext the factor is 1.
    extGain_ = ext ? std::pow(10.0, extDb / 20.0) : 1.0;
    designSidechainFilters();

    const double oldTarget = scTarget_;
    // The branch is wanted when any option is on; when stopped the fade takes the target at once.
    scTarget_ = (scfHz > 0.0 || punch || ext) ? 1.0 : 0.0;
    if (!running_)
    {
        scFade_ = scTarget_;
    }
    else if (oldTarget <= 0.0 && scTarget_ >= 1.0 && scFade_ <= 0.0)
    {
        // Start the branch as a copy of the main path so the detector does not jump.
        for (Channel& ch : channels_)
        {
            // Only when switching on from a fully faded-out branch: copying the main history and
            // input blocker makes the branch produce the main path's signal, so the detector level
            // is continuous.
            ch.sidechainDc = ch.inputDc;
            std::copy(ch.main.begin(), ch.main.end(), ch.sidechain.begin());
            ch.sidechainHighPass.reset();
            for (auto& section : ch.punch)
                section.reset();
        }
    }
}

double GainCellModel::idleGain() const noexcept
{
    return tables_.lookup(tables_.family(k_.ratio).gain, k_.vIdle);
}

double GainCellModel::gainReductionDb() const noexcept
{
    // Negative while compressing; the 1e-6 floor stops the logarithm at -120 dB.
    return 20.0 * std::log10(std::max(gLast_ / idleGain(), 1e-6));
}

double GainCellModel::currentGainReductionForHf() const noexcept
{
    // Reduction as a positive number of dB, zero when the gain is at or above idle.
    return std::max(-20.0 * std::log10(std::max(gLast_ / idleGain(), 1e-12)), 0.0);
}

void GainCellModel::setHfMakeUp(bool on) noexcept
{
    const double target = on ? 1.0 : 0.0;
    // An unchanged setting returns early, so the history is not refilled mid-fade.
    if (target == hfTarget_)
        return;
    hfTarget_ = target;
    if (!running_)
    {
        hfValue_ = target;
    }
    else if (target >= 1.0 && hfValue_ <= 0.0)
    {
        // Filling the history with the present reduction starts the make-up at today's level
        // rather than from zero.
        std::fill(hfHistory_.begin(), hfHistory_.end(), currentGainReductionForHf());
        for (Channel& ch : channels_)
            ch.hfHighPass.reset();
    }
}

void GainCellModel::setMatchGain(double gain) noexcept
{
    if (gain != match_.target)
        match_.rampTo(gain, matchRampLength_);
}

void GainCellModel::reset() noexcept
{
    for (Channel& ch : channels_)
    {
        std::fill(ch.main.begin(), ch.main.end(), 0.0);
        std::fill(ch.sidechain.begin(), ch.sidechain.end(), 0.0);
        std::fill(ch.oversampled.begin(), ch.oversampled.end(), 0.0);
        std::fill(ch.raw.begin(), ch.raw.end(), 0.0f);
        ch.inputDc.reset();
        ch.sidechainDc.reset();
        ch.outputDc.reset();
        ch.sidechainHighPass.reset();
        ch.hfHighPass.reset();
        for (auto& section : ch.punch)
            section.reset();
    }
    std::fill(hfHistory_.begin(), hfHistory_.end(), 0.0);
    // After a reset the fades sit at their targets and the gain starts at the idle gain, matching
    // the cleared state.
    scFade_ = scTarget_;
    hfValue_ = hfTarget_;
    basePos_ = 0;

    inputGain_.jump(k_.inputGain);
    outputGain_.jump(k_.outputGain);
    state_ = ControlState{};
    running_ = false;

    match_.value = match_.target;
    match_.counter = 0;
    engaged_ = settings_.engaged ? 1.0 : 0.0;
    gLast_ = idleGain();
}

void GainCellModel::copyStateFrom(const GainCellModel& o) noexcept
{
    // Only the model-wide state; the rings and filters move through copyChannelFrom, and the HF
    // history copies up to the shorter of the two lengths.
    basePos_ = o.basePos_;
    previousRatio_ = o.previousRatio_;
    running_ = o.running_;
    inputGain_ = o.inputGain_;
    outputGain_ = o.outputGain_;
    engaged_ = o.engaged_;
    match_ = o.match_;
    state_ = o.state_;
    gLast_ = o.gLast_;
    scFade_ = o.scFade_;
    scTarget_ = o.scTarget_;
    hfValue_ = o.hfValue_;
    hfTarget_ = o.hfTarget_;
    std::copy_n(o.hfHistory_.begin(), std::min(hfHistory_.size(), o.hfHistory_.size()), hfHistory_.begin());
}

void GainCellModel::copyChannelFrom(const GainCellModel& o, int src, int dst) noexcept
{
    const Channel& from = o.channels_[src];
    Channel& to = channels_[dst];
    // Copies up to the shorter of the two buffers, so models prepared with different lengths can
    // still exchange data.
    auto copyRing = [](const auto& a, auto& b)
    { std::copy_n(a.begin(), std::min(a.size(), b.size()), b.begin()); };
    copyRing(from.main, to.main);
    copyRing(from.sidechain, to.sidechain);
    copyRing(from.oversampled, to.oversampled);
    copyRing(from.raw, to.raw);
    to.inputDc = from.inputDc;
    to.sidechainDc = from.sidechainDc;
    to.outputDc = from.outputDc;
    to.sidechainHighPass = from.sidechainHighPass;
    to.hfHighPass = from.hfHighPass;
    to.punch = from.punch;
    // The HF history belongs to the model, not a channel, so it follows only a copy that involves
    // channel 0.
    if (src == 0 || dst == 0)
        copyRing(o.hfHistory_, hfHistory_);
}
void GainCellModel::resetIfNotFinite() noexcept
{
    // Summing lets one isfinite test catch any infinity or NaN among the states and the blockers'
    // memories.
    double sum = state_.d + state_.e + state_.x + state_.pk + state_.z1 + state_.zr;
    for (const Channel& ch : channels_)
        sum += ch.inputDc.s1 + ch.inputDc.s2 + ch.outputDc.s1 + ch.outputDc.s2;
    if (!std::isfinite(sum))
        reset();
}

} // namespace korvane
