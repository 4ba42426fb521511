#include "GainCellModel.h"

#include "ControlTables.h"
#include "FirKernels.h"
#include "FixedPower.h"
#include "StepShaper.h"
#include "VectorClones.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvane
{

namespace
{

// The punch network: three shelves (zero, pole in Hz) and a fixed gain, -11.40 dB at DC.
constexpr double punchCorners[3][2] = {{35.2, 98.9}, {268.8, 464.0}, {1207.7, 3413.3}};
constexpr double punchGain = 0.2692465;
constexpr double hfCornerHz = 1680.0;

// A sample the gain cell can take: non-finite counts as silence, and anything beyond +36 dBFS (64,
// far above what a converter, a file or any sane gain staging delivers, and the range the meters
// read) is held there. A corrupt or runaway sample of 1e30 would otherwise drive the model's
// control voltage so far that it rings for seconds; bounded, it passes as a click whose tail dies
// as a +36 dBFS click's does. Every sample a legal signal holds passes unchanged.
double boundedInput(float x) noexcept
{
    constexpr float limit = 64.0f;
    return std::isfinite(x) ? static_cast<double>(std::clamp(x, -limit, limit)) : 0.0;
}

} // namespace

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
    interpLength_ = (n + factor - 1) / factor;
    interpTaps_.assign(static_cast<size_t>(factor * interpLength_), 0.0);
    for (int m = 0; m < factor; ++m)
        for (int i = 0; factor * i + m < n; ++i)
            interpTaps_[m * interpLength_ + (interpLength_ - 1 - i)] = factor * taps_[factor * i + m];

    // The decimator ends on phase 0 of the current sample. Trailing zeros over the later phases and
    // leading zeros over older samples make the length a multiple of four and of the factor.
    const int trailing = factor - 1;
    const int leading = (4 - (n + trailing) % 4) % 4;
    decimTaps_.assign(static_cast<size_t>(leading), 0.0);
    decimTaps_.insert(decimTaps_.end(), taps_.rbegin(), taps_.rend());
    decimTaps_.insert(decimTaps_.end(), static_cast<size_t>(trailing), 0.0);

    for (Channel& ch : channels_)
    {
        ch.main.assign(static_cast<size_t>(historyLength_ + chunkSize), 0.0);
        ch.sidechain.assign(static_cast<size_t>(historyLength_ + chunkSize), 0.0);
        ch.oversampled.assign(static_cast<size_t>(oversampledHistory_ + factor * chunkSize), 0.0);
        ch.raw.assign(static_cast<size_t>(rawHistory_ + chunkSize), 0.0f);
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

    gainRampLength_ = samplesFor(0.05, sampleRate);
    matchRampLength_ = samplesFor(0.01, sampleRate);
    fade5Step_ = 1.0 / (0.005 * sampleRate);
    fade50Step_ = 1.0 / (0.05 * sampleRate);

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
        state_.d = state_.d + old.programWeight * state_.e + old.vIdle - next.vIdle;
        state_.e = state_.x = state_.pk = state_.z1 = state_.zr = 0.0;
        state_.releaseScale = 1.0;
    }
    previousRatio_ = next.ratio;
    k_ = next;
    diode_ = DiodeLaw(k_.diodeVoltage, k_.chargeScale);

    if (k_.vIdle + state_.d + k_.programWeight * state_.e > k_.rail)
        state_.d = k_.rail - k_.vIdle - k_.programWeight * state_.e;
}

void GainCellModel::designSidechainFilters() noexcept
{
    const double limit = 0.49 * sampleRate_;
    for (Channel& ch : channels_)
    {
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
    extGain_ = ext ? std::pow(10.0, extDb / 20.0) : 1.0;
    designSidechainFilters();

    const double oldTarget = scTarget_;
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
    return 20.0 * std::log10(std::max(gLast_ / idleGain(), 1e-6));
}

double GainCellModel::currentGainReductionForHf() const noexcept
{
    return std::max(-20.0 * std::log10(std::max(gLast_ / idleGain(), 1e-12)), 0.0);
}

void GainCellModel::setHfMakeUp(bool on) noexcept
{
    const double target = on ? 1.0 : 0.0;
    if (target == hfTarget_)
        return;
    hfTarget_ = target;
    if (!running_)
    {
        hfValue_ = target;
    }
    else if (target >= 1.0 && hfValue_ <= 0.0)
    {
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

double GainCellModel::hfBoostAmount(double q, double fade) noexcept
{
    using namespace controltables;
    if (q <= 0.0)
        return 0.0;
    double boostDb = hfCurveBoostDb[hfCurvePoints - 1];
    if (q < hfCurveGainReductionDb[hfCurvePoints - 1])
    {
        int i = 0;
        while (q > hfCurveGainReductionDb[i + 1])
            ++i;
        const double x0 = hfCurveGainReductionDb[i], x1 = hfCurveGainReductionDb[i + 1];
        boostDb = hfCurveBoostDb[i] + (hfCurveBoostDb[i + 1] - hfCurveBoostDb[i]) * (q - x0) / (x1 - x0);
    }
    return (std::pow(10.0, boostDb / 20.0) - 1.0) * fade;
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
    auto copyRing = [](const auto& a, auto& b) { std::copy_n(a.begin(), std::min(a.size(), b.size()), b.begin()); };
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
    if (src == 0 || dst == 0)
        copyRing(o.hfHistory_, hfHistory_);
}

void GainCellModel::process(float* ch0, float* ch1, int numSamples) noexcept
{
    float* io[2] = {ch0, ch1};
    running_ = true;
    for (int offset = 0; offset < numSamples; offset += chunkSize)
    {
        const int count = std::min(chunkSize, numSamples - offset);
        if (ch1 != nullptr)
            processChunk<2>(io, offset, count);
        else
            processChunk<1>(io, offset, count);
    }
    resetIfNotFinite();
}

void GainCellModel::resetIfNotFinite() noexcept
{
    double sum = state_.d + state_.e + state_.x + state_.pk + state_.z1 + state_.zr;
    for (const Channel& ch : channels_)
        sum += ch.inputDc.s1 + ch.inputDc.s2 + ch.outputDc.s1 + ch.outputDc.s2;
    if (!std::isfinite(sum))
        reset();
}

namespace
{
// Constants of a step derived once per chunk: the ratio modes' release and program update, the
// threshold line, the detector's rectifier and the diode law.
struct StepConstants
{
    double idleAboveKnee, zSat, kRzDecay, kRzZtDrive, kZtDrive, eDecay;
    double thresholdAtIdle, thresholdSlope;
    double rectPositive, rectNegative;
    double invZSatAll;
    DiodeLaw diode;
    FixedPower followerPower; // x^zPowAll for ALL mode's level follower
};

StepConstants stepConstants(const ControlConstants& k, const ModelCoefficients& c,
                            const DiodeLaw& diode) noexcept
{
    StepConstants r{};
    r.idleAboveKnee = k.vIdle - k.knee;
    r.zSat = k.zSat > 0.0 ? k.zSat : 0.0;
    r.kRzDecay = c.kRz * (1.0 - k.kZt);
    r.kRzZtDrive = c.kRz * k.kZt * k.zDrive;
    r.kZtDrive = k.kZt * k.zDrive;
    r.eDecay = 1.0 - k.kZt;
    r.thresholdAtIdle = k.aR + k.bR * (k.knee + k.kap * (k.vIdle - k.knee));
    r.thresholdSlope = k.bR * k.kap;
    r.rectPositive = 1.0 + k.asym;
    r.rectNegative = -(1.0 - k.asym);
    r.invZSatAll = 1.0 / c.zSatAll;
    r.diode = diode;
    r.followerPower.setExponent(c.zPowAll);
    return r;
}

// The gate's charge over one step from a detector excess above the threshold: the diode's current,
// then a linearised implicit step of the capacitor charge, stable for very fast attacks. `slope` is
// the gain table's dT/dv at the step's start.
template <bool ShortChain>
__attribute__((always_inline)) inline double chargeIncrement(const ControlConstants& k,
                                                             const StepConstants& r, double excess,
                                                             double level, double ad, double slope) noexcept
{
    const DiodeLaw::Solution diode = r.diode.solve<ShortChain>(excess * k.invB);
    const double g = diode.current, exW = diode.exW;
    const double jac = ad * k.kap - level * std::min(slope, 0.0) * k.invB;
    // kAtt*g*z / (1 + jac*(exW/(exW + 1))*z^2*kAtt) with z = 1/(1 + kR*g), over one division.
    const double zInv = 1.0 + k.kR * g;
    const double exW1 = exW + 1.0;
    return k.kAtt * g * zInv * exW1 / (exW1 * zInv * zInv + jac * exW * k.kAtt);
}

// The ratio modes charge on a few per cent of the steps: out of line, the charge leaves the
// registers of their loop alone, and the loop waits on its chain. ALL mode charges far more often
// and keeps it inline, among other work.
__attribute__((noinline)) double chargeIncrementOutOfLine(const ControlConstants& k, const StepConstants& r,
                                                          double excess, double level, double ad,
                                                          double slope) noexcept
{
    return chargeIncrement<true>(k, r, excess, level, ad, slope);
}

// Steps 2..13 of the detector and timing network for one oversampled step, given the detector
// level (already scaled by J) and, for ALL mode, the larger magnitude after the even stage. `at` is
// the grid position of the gate voltage on entry and is moved to the new gate voltage on exit.
// Works on local copies of the state and constants so the compiler keeps them in registers: the
// ring stores of the audio path cannot alias them.
template <bool All>
__attribute__((always_inline)) inline void stepDynamics(const ControlConstants& k, const StepConstants& r,
                                                        const ModelCoefficients& c,
                                                        const GainCellTables& tables, const std::vector<double>& gain,
                                                        GainCellModel::ControlState& st, double& gLast, double level,
                                                        double absAfterEven, GainCellTables::Position& at) noexcept
{
    const double eStart = st.e, zrStart = st.zr;
    constexpr double P = All ? 0.0 : 1.0; // the program weight of the mode
    // Formed every step although only a charging step needs it: the divider is otherwise idle
    // here, and a charging step then does not wait for it.
    const double ad = 1.0 / (1.0 + k.thresholdWeight * st.e);

    // The gain at the step's start is the previous step's new gain, read at the same position.
    double g0 = gLast;
    GainCellTables::Position slopeAt = at;
    const double lvl = g0 * level;
    // aR + bR*(knee + kap*(d + vIdle - knee)), expanded so only one product waits for d.
    const double thr = r.thresholdAtIdle + r.thresholdSlope * st.d;
    double excess = 0.0;

    // The peak follower feeds only ALL mode's gap charge, and a change into ALL clears it, so the
    // ratio modes leave it at rest.
    if constexpr (All)
    {
        if (k.kPkRise >= 1.0)
            st.pk = std::max((1.0 - k.kPkFall) * st.pk, lvl);
        else
            st.pk += (lvl - st.pk) * (lvl > st.pk ? k.kPkRise : k.kPkFall);
    }

    bool charge = false;
    if (All && k.gapRate > 0.0 && st.d + k.vIdle < k.knee)
    {
        // Below the knee the gate is pulled up at a fixed rate while the peak exceeds the gap.
        const double u = std::clamp((k.maxGain - g0) / (k.maxGain - 1.0), 0.0, 1.0);
        const double gapThreshold = c.gapT + u * (c.gapT2 - c.gapT);
        const double drive =
            std::max(st.pk - gapThreshold * ad / (1.0 + k.thresholdWeight * st.e * c.zGapAll), 0.0);
        const double dNext = st.d + drive * k.gapRate;
        if (k.vIdle + dNext > k.knee)
        {
            st.d = k.knee - k.vIdle;
            slopeAt = tables.positionOf(k.knee + P * st.e);
            g0 = GainCellTables::readPair(gain, slopeAt);
            excess = g0 * level - (k.aR + k.bR * k.knee) * ad;
            charge = excess > 0.0;
        }
        else
        {
            st.d = dNext;
        }
    }
    else
    {
        excess = lvl - thr * ad;
        charge = excess > 0.0;
    }

    if (charge)
    {
        const double slope = tables.slopeOfPair(gain, slopeAt);
        st.d += All ? chargeIncrement<false>(k, r, excess, level, ad, slope)
                    : chargeIncrementOutOfLine(k, r, excess, level, ad, slope);
    }

    if (k.vIdle + st.d + P * st.e > k.rail)
        st.d = k.rail - k.vIdle - P * st.e;

    const double q = st.d - st.x;
    if constexpr (!All)
    {
        // Release with the carried 1/(1 + kRz*e), then the program state, p = X*zDrive/s with
        // s = 1 + X*zSat. The next step's release scale is taken straight from X: with
        // b = 1 + kRz*(1 - kZt)*e, 1 + kRz*e_new = (b*s + X*kRz*kZt*zDrive)/s, so the scale is
        // s/(b + X*(b*zSat + kRz*kZt*zDrive)), one division after X, and b and its slope are formed
        // while the release is still running. The new e has its own division, off that path.
        const double b = 1.0 + r.kRzDecay * st.e;
        const double bSlope = b * r.zSat + r.kRzZtDrive;
        st.d = (st.d - k.kX * q) - (k.kRel * st.d) * st.releaseScale;
        if (k.kX > 0.0)
            st.x += k.kY * q;
        const double above = st.d + r.idleAboveKnee;
        const double over = above > 0.0 ? above : 0.0; // one max instruction; NaN reaches d anyway
        const double sat = 1.0 + over * r.zSat;
        st.releaseScale = sat / (b + over * bSlope);
        st.e = st.e * r.eDecay + (r.kZtDrive * over) / sat;
    }
    else
    {
        st.d = st.d - (k.kRel / (1.0 + c.kRsAll * k.thresholdWeight * eStart + c.kRzAll * zrStart)) * st.d -
               k.kX * q;
        if (k.kX > 0.0)
            st.x += k.kY * q;
        const double a = std::max(absAfterEven - c.zThrAll, 0.0) * r.invZSatAll; // a division off the chain
        const double h = a > 0.0 ? r.followerPower(a) : 0.0;
        st.z1 += (h - st.z1) * (h > st.z1 ? k.rateZ1a : k.rateZ1);
        const double w = st.z1 / (st.z1 + 1.0);
        st.e += (w - st.e) * (w > st.e ? k.rateZup : k.rateZdn);
        double over = std::max(k.vIdle + st.d - k.knee, 0.0);
        over = over / (over + c.zrSatAll);
        st.zr += (over - st.zr) * (over > st.zr ? k.rateZrUp : k.rateZrDn);
    }

    if (k.vIdle + st.d + P * st.e > k.rail)
        st.d = k.rail - k.vIdle - P * st.e;

    at = tables.positionOf(k.vIdle + st.d + P * st.e);
    gLast = GainCellTables::readPair(gain, at);
}
} // namespace

// Detector, even stage and dynamics of one model, step by step, with its state in locals for the
// length of a chunk. The gate voltage only moves inside the dynamics step, so its grid position
// carries over from one step to the next.
template <int NumChannels, bool All, int Factor>
class GainCellModel::Stepper
{
public:
    Stepper(GainCellModel& model, const ChunkFlags& flags, int offset) noexcept
        : m_(model), k_(model.k_), flags_(flags), st_(model.state_), scFade_(model.scFade_),
          hfValue_(model.hfValue_), basePos_(model.basePos_), family_(model.tables_.family(k_.ratio)),
          constants_(stepConstants(k_, model.coeffs_, model.diode_)),
          at_(model.tables_.positionOf(k_.vIdle + st_.d + P * st_.e)),
          gLast_(GainCellTables::readPair(family_.gainPairs, at_)),
          flatEvenAmount_(k_.x2 * GainCellTables::readPair(family_.fadePairs, {})), idleGain_(model.idleGain()),
          trace_(model.trace_ != nullptr ? model.trace_ + offset : nullptr)
    {
    }

    // The detector level of every step of the chunk, before the serial part: it does not depend on
    // the dynamics, so it leaves the loop the processor is waiting on. Inlined, so it is compiled in
    // each clone of its caller: the pair's copy, left out of line, ran as baseline two-lane code.
    __attribute__((always_inline)) void computeLevels(int count) noexcept
    {
        double* out = m_.stepLevel_.data();
        const double* x0 = m_.phases_[0].data();
        const double* x1 = m_.phases_[1].data();
        if (!flags_.scActive)
        {
            // No sidechain fade: one pass over all phases, gaps of a short chunk included.
            const int steps = (Factor - 1) * chunkSize + count;
            for (int j = 0; j < steps; ++j)
                out[j] = mainLevel(x0, x1, j);
            return;
        }
        const double* s0 = m_.sidechainPhases_[0].data();
        const double* s1 = m_.sidechainPhases_[1].data();
        for (int i = 0; i < count; ++i)
        {
            moveTowards(scFade_, m_.scTarget_, m_.fade50Step_);
            for (int m = 0; m < Factor; ++m)
            {
                const int j = m * chunkSize + i;
                double level = mainLevel(x0, x1, j);
                if (scFade_ > 0.0)
                {
                    const double right = flags_.scChannels == 2 ? rect(s1[j]) : rect(0.0);
                    const double scLevel = k_.detectorGain * std::max(right, rect(s0[j]));
                    level = scFade_ >= 1.0 ? scLevel : level + (scLevel - level) * scFade_;
                }
                out[j] = level;
            }
        }
    }

    __attribute__((always_inline)) void beginSample() noexcept
    {
        moveTowards(hfValue_, m_.hfTarget_, m_.fade50Step_);
    }

    __attribute__((always_inline)) void step(int i, int m) noexcept
    {
        const int at2 = m * chunkSize + i;
        const double level = m_.stepLevel_[at2];

        // The even-stage amount from the position before the step and the depth factor from the
        // one after it are read here, where the loop waits on its chain and the reads cost nothing.
        // Only ALL mode feeds the even stage back into the dynamics; otherwise it runs with the
        // shaper, after the serial part.
        double absMax = 0.0;
        if constexpr (!All)
            m_.stepEven_[at2] = k_.x2 * GainCellTables::readPair(family_.fadePairs, at_);
        else
        {
            const double x0 = m_.phases_[0][at2];
            // In the flat start of the fade table the amount is known without the position, so the
            // branch lets the level follower's power start before the previous step has finished.
            double evenAmount;
            if (__builtin_expect(at_.index < family_.fadeFlatCells, 1))
                evenAmount = flatEvenAmount_;
            else
                evenAmount = k_.x2 * GainCellTables::readPair(family_.fadePairs, at_);
            m_.stepEven_[at2] = evenAmount;
            absMax = std::abs(evenStage(x0, evenAmount, k_));
            if constexpr (NumChannels == 2)
                absMax = std::max(absMax, std::abs(evenStage(m_.phases_[1][at2], evenAmount, k_)));
        }

        stepDynamics<All>(k_, constants_, m_.coeffs_, m_.tables_, family_.gainPairs, st_, gLast_, level, absMax,
                          at_);
        m_.stepGain_[at2] = gLast_;
        m_.stepDepth_[at2] = GainCellTables::readPair(family_.depthPairs, at_);
    }

    // Reads the sample's gain from its last step, so a pair stepper holding the gain elsewhere
    // can end samples too.
    __attribute__((always_inline)) void endSample(int i) noexcept
    {
        const double gLast = m_.stepGain_[(Factor - 1) * chunkSize + i];
        if (trace_ != nullptr)
            trace_[i] = static_cast<float>(gLast);
        const int jlen = m_.historyLength_;
        if (flags_.hfActive)
        {
            const double gr = std::max(-20.0 * std::log10(std::max(gLast / idleGain_, 1e-12)), 0.0);
            m_.hfHistory_[basePos_] = gr;
            int delayed = basePos_ - m_.plan_.latencySamples / 2;
            if (delayed < 0)
                delayed += jlen;
            m_.hfAmount_[i] = hfBoostAmount(m_.hfHistory_[delayed], hfValue_);
        }
        if (++basePos_ == jlen)
            basePos_ = 0;
    }

#if defined(__SSE2__)
    // Two single-channel models in the ratio modes, their dynamics in the two lanes of one vector:
    // the operations of stepDynamics in the same order, so each lane rounds as the model would
    // alone, with half the instructions of stepping the two in turn. A charge (a few per cent of
    // the steps in these modes) leaves the vector for the scalar solve of its lane.
    static void runLanes(Stepper& a, Stepper& b, int count) noexcept
        requires(NumChannels == 1 && !All);
#endif

    void finish() noexcept
    {
        m_.state_ = st_;
        m_.gLast_ = gLast_;
        m_.scFade_ = scFade_;
        m_.hfValue_ = hfValue_;
        m_.basePos_ = basePos_;
    }

private:
    static constexpr double P = All ? 0.0 : 1.0; // the program weight of the mode

    // (1 + asym)*u for u >= 0, (1 - asym)*(-u) otherwise: a select of the factor, no branch.
    double rect(double u) const noexcept
    {
        return (u >= 0.0 ? constants_.rectPositive : constants_.rectNegative) * u;
    }

    // The detector level of the main path at one step: the larger rectified channel.
    double mainLevel(const double* x0, const double* x1, int j) const noexcept
    {
        return k_.detectorGain * std::max(NumChannels == 2 ? rect(x1[j]) : rect(0.0), rect(x0[j]));
    }

    GainCellModel& m_;
    const ControlConstants k_; // copies: the stores of the loop cannot alias them
    const ChunkFlags flags_;
    ControlState st_;
    double scFade_, hfValue_;
    int basePos_;
    const GainCellTables::Family& family_;
    const StepConstants constants_;
    GainCellTables::Position at_;
    double gLast_;
    const double flatEvenAmount_; // the even amount anywhere in the fade table's flat start
    const double idleGain_;
    float* trace_;
};

#if defined(__SSE2__)
template <int NumChannels, bool All, int Factor>
__attribute__((always_inline)) inline void GainCellModel::Stepper<NumChannels, All, Factor>::runLanes(
    Stepper& a, Stepper& b, int count) noexcept
    requires(NumChannels == 1 && !All)
{
    // Lane 0 is a, lane 1 is b; each constant is taken from its own model.
    const auto lanes = [&](auto field) { return _mm_set_pd(field(b), field(a)); };
    const __m128d one = _mm_set1_pd(1.0), zero = _mm_setzero_pd();
    const __m128d thresholdWeight = lanes([](const Stepper& s) { return s.k_.thresholdWeight; });
    const __m128d thresholdAtIdle = lanes([](const Stepper& s) { return s.constants_.thresholdAtIdle; });
    const __m128d thresholdSlope = lanes([](const Stepper& s) { return s.constants_.thresholdSlope; });
    const __m128d vIdle = lanes([](const Stepper& s) { return s.k_.vIdle; });
    const __m128d rail = lanes([](const Stepper& s) { return s.k_.rail; });
    const __m128d railAboveIdle = lanes([](const Stepper& s) { return s.k_.rail - s.k_.vIdle; });
    const __m128d kRzDecay = lanes([](const Stepper& s) { return s.constants_.kRzDecay; });
    const __m128d zSat = lanes([](const Stepper& s) { return s.constants_.zSat; });
    const __m128d kRzZtDrive = lanes([](const Stepper& s) { return s.constants_.kRzZtDrive; });
    const __m128d kX = lanes([](const Stepper& s) { return s.k_.kX; });
    const __m128d kY = lanes([](const Stepper& s) { return s.k_.kY; });
    const __m128d kRel = lanes([](const Stepper& s) { return s.k_.kRel; });
    const __m128d idleAboveKnee = lanes([](const Stepper& s) { return s.constants_.idleAboveKnee; });
    const __m128d eDecay = lanes([](const Stepper& s) { return s.constants_.eDecay; });
    const __m128d kZtDrive = lanes([](const Stepper& s) { return s.constants_.kZtDrive; });
    const __m128d xMin = lanes([](const Stepper& s) { return s.m_.tables_.xMin; });
    const __m128d invStep = lanes([](const Stepper& s) { return s.m_.tables_.invStep; });
    const __m128d topPosition = _mm_set1_pd(4094.999);
    const double* gainA = a.family_.gainPairs.data();
    const double* gainB = b.family_.gainPairs.data();
    const double* fadeA = a.family_.fadePairs.data();
    const double* fadeB = b.family_.fadePairs.data();
    const double* depthA = a.family_.depthPairs.data();
    const double* depthB = b.family_.depthPairs.data();
    const __m128d x2 = lanes([](const Stepper& s) { return s.k_.x2; });

    __m128d d = lanes([](const Stepper& s) { return s.st_.d; });
    __m128d e = lanes([](const Stepper& s) { return s.st_.e; });
    __m128d x = lanes([](const Stepper& s) { return s.st_.x; });
    __m128d releaseScale = lanes([](const Stepper& s) { return s.st_.releaseScale; });
    __m128d gLast = lanes([](const Stepper& s) { return s.gLast_; });
    __m128d fraction = lanes([](const Stepper& s) { return s.at_.fraction; });
    int indexA = a.at_.index, indexB = b.at_.index;

    // A pair table read in each lane as GainCellTables::readPair does it: one load per lane, one
    // multiply and one add. The fade amount and depth factor are read this way too, not from the
    // float tables: this loop issues two models' work and feels every operation.
    const auto readPairLanes = [&](const double* pairsA, const double* pairsB)
                                   __attribute__((always_inline)) {
        const __m128d pairA = _mm_loadu_pd(pairsA + 2 * indexA), pairB = _mm_loadu_pd(pairsB + 2 * indexB);
        const __m128d entries = _mm_unpacklo_pd(pairA, pairB), differences = _mm_unpackhi_pd(pairA, pairB);
        return _mm_add_pd(entries, _mm_mul_pd(differences, fraction));
    };
    const auto select = [](__m128d mask, __m128d yes, __m128d no) {
        return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
    };
    // Whether the second capacitor is in circuit depends only on the model coefficients and the
    // mode, which the two models of a pair share.
    const bool secondCap = a.k_.kX > 0.0;
    // A branch, as the scalar step's: a select would put its latency on the chain of d every step,
    // and a predicted branch puts nothing there.
    const auto clampToRail = [&]() __attribute__((always_inline)) {
        const __m128d above = _mm_cmpgt_pd(_mm_add_pd(_mm_add_pd(vIdle, d), e), rail);
        if (__builtin_expect(_mm_movemask_pd(above) != 0, 0))
            d = select(above, _mm_sub_pd(railAboveIdle, e), d);
    };

    for (int i = 0; i < count; ++i)
    {
        a.beginSample();
        b.beginSample();
        for (int m = 0; m < Factor; ++m)
        {
            const int at2 = m * chunkSize + i;
            const __m128d even = _mm_mul_pd(x2, readPairLanes(fadeA, fadeB));
            _mm_storel_pd(&a.m_.stepEven_[at2], even);
            _mm_storeh_pd(&b.m_.stepEven_[at2], even);
            const __m128d level = _mm_loadh_pd(_mm_load_sd(&a.m_.stepLevel_[at2]), &b.m_.stepLevel_[at2]);
            const __m128d ad = _mm_div_pd(one, _mm_add_pd(one, _mm_mul_pd(thresholdWeight, e)));
            const __m128d thr = _mm_add_pd(thresholdAtIdle, _mm_mul_pd(thresholdSlope, d));
            const __m128d excess = _mm_sub_pd(_mm_mul_pd(gLast, level), _mm_mul_pd(thr, ad));
            const int charging = _mm_movemask_pd(_mm_cmpgt_pd(excess, zero));
            if (__builtin_expect(charging != 0, 0))
            {
                // Lanes taken out and put back in registers: a vector load of two scalar stores
                // would wait for them to leave the store buffer.
                const auto low = [](__m128d v) { return _mm_cvtsd_f64(v); };
                const auto high = [](__m128d v) { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); };
                double dA = low(d), dB = high(d);
                if (charging & 1)
                {
                    const double slope = a.m_.tables_.slopeOfPair(a.family_.gainPairs, {indexA, 0.0});
                    dA += chargeIncrementOutOfLine(a.k_, a.constants_, low(excess), low(level), low(ad),
                                                   slope);
                }
                if (charging & 2)
                {
                    const double slope = b.m_.tables_.slopeOfPair(b.family_.gainPairs, {indexB, 0.0});
                    dB += chargeIncrementOutOfLine(b.k_, b.constants_, high(excess), high(level),
                                                   high(ad), slope);
                }
                d = _mm_set_pd(dB, dA);
            }
            clampToRail();

            const __m128d q = _mm_sub_pd(d, x);
            const __m128d bb = _mm_add_pd(one, _mm_mul_pd(kRzDecay, e));
            const __m128d bSlope = _mm_add_pd(_mm_mul_pd(bb, zSat), kRzZtDrive);
            d = _mm_sub_pd(_mm_sub_pd(d, _mm_mul_pd(kX, q)), _mm_mul_pd(_mm_mul_pd(kRel, d), releaseScale));
            if (secondCap)
                x = _mm_add_pd(x, _mm_mul_pd(kY, q));
            // max returns its second operand for a NaN, as the scalar select does.
            const __m128d over = _mm_max_pd(_mm_add_pd(d, idleAboveKnee), zero);
            const __m128d sat = _mm_add_pd(one, _mm_mul_pd(over, zSat));
            releaseScale = _mm_div_pd(sat, _mm_add_pd(bb, _mm_mul_pd(over, bSlope)));
            e = _mm_add_pd(_mm_mul_pd(e, eDecay), _mm_div_pd(_mm_mul_pd(kZtDrive, over), sat));
            clampToRail();

            // The grid position, clamped as positionOf clamps it, and the two table reads.
            __m128d p = _mm_mul_pd(_mm_sub_pd(_mm_add_pd(_mm_add_pd(vIdle, d), e), xMin), invStep);
            p = _mm_min_pd(_mm_and_pd(_mm_cmpgt_pd(p, zero), p), topPosition);
            const __m128i index = _mm_cvttpd_epi32(p);
            fraction = _mm_sub_pd(p, _mm_cvtepi32_pd(index));
            indexA = _mm_cvtsi128_si32(index);
            indexB = _mm_cvtsi128_si32(_mm_shuffle_epi32(index, 1));
            gLast = readPairLanes(gainA, gainB);

            _mm_storel_pd(&a.m_.stepGain_[at2], gLast);
            _mm_storeh_pd(&b.m_.stepGain_[at2], gLast);
            const __m128d depth = readPairLanes(depthA, depthB);
            _mm_storel_pd(&a.m_.stepDepth_[at2], depth);
            _mm_storeh_pd(&b.m_.stepDepth_[at2], depth);
        }
        a.endSample(i);
        b.endSample(i);
    }

    alignas(16) double out[2];
    const auto store = [&](__m128d v, double& toA, double& toB) {
        _mm_store_pd(out, v);
        toA = out[0];
        toB = out[1];
    };
    store(d, a.st_.d, b.st_.d);
    store(e, a.st_.e, b.st_.e);
    store(x, a.st_.x, b.st_.x);
    store(releaseScale, a.st_.releaseScale, b.st_.releaseScale);
    store(gLast, a.gLast_, b.gLast_);
    store(fraction, a.at_.fraction, b.at_.fraction);
    a.at_.index = indexA;
    b.at_.index = indexB;
}
#endif

template <int NumChannels, bool All, int Factor>
__attribute__((always_inline)) inline void GainCellModel::runSteps(const ChunkFlags& flags, int offset,
                                                                   int count) noexcept
{
    Stepper<NumChannels, All, Factor> stepper(*this, flags, offset);
    stepper.computeLevels(count);
    for (int i = 0; i < count; ++i)
    {
        stepper.beginSample();
        for (int m = 0; m < Factor; ++m)
            stepper.step(i, m);
        stepper.endSample(i);
    }
    stepper.finish();
}

template <bool All, int Factor>
__attribute__((always_inline)) inline void GainCellModel::runStepsPair(GainCellModel& a,
                                                                       const ChunkFlags& flagsA,
                                                                       GainCellModel& b,
                                                                       const ChunkFlags& flagsB, int offset,
                                                                       int count) noexcept
{
    // Step by step in turn: the two serial chains are independent, so the processor overlaps them.
    Stepper<1, All, Factor> first(a, flagsA, offset), second(b, flagsB, offset);
    first.computeLevels(count);
    second.computeLevels(count);
#if defined(__SSE2__)
    if constexpr (!All)
    {
        Stepper<1, All, Factor>::runLanes(first, second, count);
        first.finish();
        second.finish();
        return;
    }
#endif
    for (int i = 0; i < count; ++i)
    {
        first.beginSample();
        second.beginSample();
        for (int m = 0; m < Factor; ++m)
        {
            first.step(i, m);
            second.step(i, m);
        }
        first.endSample(i);
        second.endSample(i);
    }
    first.finish();
    second.finish();
}

// The serial part, specialised for the ratio modes and ALL so the loop holds only what its mode uses,
// and for the oversampling factor so the phases of a sample unroll.
template <typename Run>
__attribute__((always_inline)) inline void dispatchSerial(bool all, int factor, Run&& run) noexcept
{
    auto withFactor = [&](auto allMode) __attribute__((always_inline)) {
        switch (factor)
        {
        case 4:
            run(allMode, std::integral_constant<int, 4>{});
            break;
        case 2:
            run(allMode, std::integral_constant<int, 2>{});
            break;
        default:
            run(allMode, std::integral_constant<int, 1>{});
            break;
        }
    };
    if (all)
        withFactor(std::true_type{});
    else
        withFactor(std::false_type{});
}

// The input loop of one or more channels side by side, so their filter recursions overlap: DC
// blocker and input gain into each channel's main history, the raw input alongside. Each lane
// carries its own copy of its model's gain ramp; the copies of a linked model's two channels move
// alike.
template <int Lanes>
__attribute__((always_inline)) inline void GainCellModel::inputLoop(const ChannelLane (&lanes)[Lanes],
                                                                    int count) noexcept
{
    LinearRamp gain[Lanes];
    HighPassBiquad dc[Lanes];
    const float* in[Lanes];
    float* raw[Lanes];
    double* main[Lanes];
    for (int l = 0; l < Lanes; ++l)
    {
        GainCellModel& m = *lanes[l].model;
        Channel& c = m.channels_[lanes[l].channel];
        gain[l] = m.inputGain_;
        dc[l] = c.inputDc;
        in[l] = lanes[l].io;
        raw[l] = c.raw.data() + m.rawHistory_;
        main[l] = c.main.data() + m.historyLength_;
    }
    for (int i = 0; i < count; ++i)
    {
        for (int l = 0; l < Lanes; ++l)
        {
            gain[l].advance();
            const double x = boundedInput(in[l][i]);
            raw[l][i] = static_cast<float>(x);
            main[l][i] = dc[l].process(x) * gain[l].value;
        }
    }
    for (int l = 0; l < Lanes; ++l)
    {
        lanes[l].model->channels_[lanes[l].channel].inputDc = dc[l];
        lanes[l].model->inputGain_ = gain[l];
    }
}

// Input stage and interpolation of a chunk; the flags hold for the whole chunk.
template <int NumChannels>
__attribute__((always_inline)) inline GainCellModel::ChunkFlags
GainCellModel::beginChunk(float* const* io, int offset, int count) noexcept
{
    const LinearRamp inputGainAtStart = inputGain_;
    if constexpr (NumChannels == 2)
        inputLoop<2>({{this, 0, io[0] + offset, false}, {this, 1, io[1] + offset, false}}, count);
    else
        inputLoop<1>({{this, 0, io[0] + offset, false}}, count);
    return afterInput<NumChannels>(offset, count, inputGainAtStart);
}

// The sidechain source and the interpolation of a chunk whose input loop has run; the sidechain
// gain ramp starts where the input's started.
template <int NumChannels>
__attribute__((always_inline)) inline GainCellModel::ChunkFlags
GainCellModel::afterInput(int offset, int count, const LinearRamp& inputGainAtStart) noexcept
{
    const int factor = plan_.factor;
    const int jlen = historyLength_;
    const int rawHistory = rawHistory_;
    ChunkFlags flags;
    flags.scActive = scFade_ > 0.0 || scTarget_ > 0.0;
    flags.hfActive = hfValue_ > 0.0 || hfTarget_ > 0.0;
    flags.scChannels =
        (NumChannels == 1 && ext_ && extRight_ != nullptr && extRight_ != extLeft_) ? 2 : NumChannels;
    const bool scActive = flags.scActive;
    const int scChannels = flags.scChannels;

    if (scActive)
    {
        for (int l = 0; l < scChannels; ++l)
        {
            Channel& c = channels_[l];
            LinearRamp gain = inputGainAtStart;
            const float* ext = nullptr;
            if (ext_)
            {
                ext = (l == 1 && extRight_ != nullptr) ? extRight_ : extLeft_;
                if (ext != nullptr)
                    ext += offset;
            }
            const float* source = c.raw.data() + rawHistory;
            double* sc = c.sidechain.data() + jlen;
            for (int i = 0; i < count; ++i)
            {
                gain.advance();
                double src = 0.0;
                if (ext_)
                    src = ext != nullptr ? boundedInput(ext[i]) : 0.0;
                else
                    src = source[i];
                if (scfHz_ > 0.0)
                    src = c.sidechainHighPass.process(src);
                if (punch_)
                {
                    for (auto& section : c.punch)
                        src = section.process(src);
                    src *= punchGain;
                }
                sc[i] = c.sidechainDc.process(src) * gain.value * extGain_;
            }
        }
    }

    // Interpolation of the whole chunk, every phase.
    const int window = jlen - interpLength_ + 1;
    if constexpr (NumChannels == 2)
        interpolate2(interpTaps_.data(), factor, interpLength_, channels_[0].main.data() + window,
                     channels_[1].main.data() + window, count, phases_[0].data(), phases_[1].data(),
                     chunkSize);
    else
        interpolate(interpTaps_.data(), factor, interpLength_, channels_[0].main.data() + window, count,
                    phases_[0].data(), chunkSize);
    if (scActive)
    {
        if (scChannels == 2)
            interpolate2(interpTaps_.data(), factor, interpLength_, channels_[0].sidechain.data() + window,
                         channels_[1].sidechain.data() + window, count, sidechainPhases_[0].data(),
                         sidechainPhases_[1].data(), chunkSize);
        else
            interpolate(interpTaps_.data(), factor, interpLength_, channels_[0].sidechain.data() + window,
                        count, sidechainPhases_[0].data(), chunkSize);
    }

    return flags;
}

// The output loop of one or more channels side by side, as the input loop: DC blocker, output
// gain, HF Make-Up, and the engaged fade against the delayed input, each lane with its own copies
// of its model's ramps and fade.
template <int Lanes>
__attribute__((always_inline)) inline void GainCellModel::outputLoop(const ChannelLane (&lanes)[Lanes],
                                                                     int count) noexcept
{
    LinearRamp outputGain[Lanes], match[Lanes];
    double engaged[Lanes], engagedTarget[Lanes], fadeStep[Lanes];
    HighPassBiquad dc[Lanes];
    FirstOrderSection hf[Lanes];
    const double* decimated[Lanes];
    const double* hfAmount[Lanes];
    const float* raw[Lanes];
    float* out[Lanes];
    for (int l = 0; l < Lanes; ++l)
    {
        GainCellModel& m = *lanes[l].model;
        Channel& c = m.channels_[lanes[l].channel];
        outputGain[l] = m.outputGain_;
        match[l] = m.match_;
        engaged[l] = m.engaged_;
        engagedTarget[l] = m.settings_.engaged ? 1.0 : 0.0;
        fadeStep[l] = m.fade5Step_;
        dc[l] = c.outputDc;
        hf[l] = c.hfHighPass;
        decimated[l] = m.decimated_[lanes[l].channel].data();
        hfAmount[l] = m.hfAmount_.data();
        raw[l] = c.raw.data() + m.rawHistory_ - m.plan_.latencySamples;
        out[l] = lanes[l].io;
    }
    for (int i = 0; i < count; ++i)
    {
        for (int l = 0; l < Lanes; ++l)
        {
            match[l].advance();
            outputGain[l].advance();
            moveTowards(engaged[l], engagedTarget[l], fadeStep[l]);
            double o = dc[l].process(decimated[l][i]) * outputGain[l].value;
            if (lanes[l].hfActive)
                o += hfAmount[l][i] * hf[l].process(o);
            double dry = raw[l][i];
            if (match[l].value != 1.0)
                dry *= match[l].value;
            double result;
            if (engaged[l] >= 1.0)
                result = o;
            else if (engaged[l] <= 0.0)
                result = dry;
            else
                result = (1.0 - engaged[l]) * dry + engaged[l] * o;
            out[l][i] = static_cast<float>(result);
        }
    }
    for (int l = 0; l < Lanes; ++l)
    {
        GainCellModel& m = *lanes[l].model;
        Channel& c = m.channels_[lanes[l].channel];
        c.outputDc = dc[l];
        c.hfHighPass = hf[l];
        m.outputGain_ = outputGain[l];
        m.match_ = match[l];
        m.engaged_ = engaged[l];
    }
}

// Everything after the serial part: even stage and shaper, decimation, output stage, and the
// histories moved to the front for the next chunk.
template <int NumChannels>
__attribute__((always_inline)) inline void GainCellModel::endChunk(float* const* io, const ChunkFlags& flags,
                                                                   int offset, int count) noexcept
{
    beforeOutput<NumChannels>(count);
    if constexpr (NumChannels == 2)
        outputLoop<2>({{this, 0, io[0] + offset, flags.hfActive}, {this, 1, io[1] + offset, flags.hfActive}},
                      count);
    else
        outputLoop<1>({{this, 0, io[0] + offset, flags.hfActive}}, count);
    afterOutput<NumChannels>(flags, count);
}

// The phases of a chunk, [phase][sample] `stride` apart, into oversampled order. With the factor
// known to the compiler, a sample's phases go out together in vectors, not one strided store each.
template <int Factor>
__attribute__((always_inline)) inline void interleavePhasesOf(const double* phases, int stride, int count,
                                                              double* out) noexcept
{
    for (int i = 0; i < count; ++i)
        for (int m = 0; m < Factor; ++m)
            out[Factor * i + m] = phases[m * stride + i];
}

__attribute__((always_inline)) inline void interleavePhases(const double* phases, int stride, int factor,
                                                            int count, double* out) noexcept
{
    switch (factor)
    {
    case 4:
        interleavePhasesOf<4>(phases, stride, count, out);
        break;
    case 2:
        interleavePhasesOf<2>(phases, stride, count, out);
        break;
    default:
        std::copy_n(phases, count, out);
        break;
    }
}

// Even stage, shaper and decimation of a chunk.
template <int NumChannels>
__attribute__((always_inline)) inline void GainCellModel::beforeOutput(int count) noexcept
{
    // A local copy: the stores into the histories cannot alias it.
    const ControlConstants k = k_;
    const int factor = plan_.factor;
    const int ovHistory = oversampledHistory_;

    // Even stage, divider and shaper of every step, as vector loops after the serial part: their
    // divides and square roots would otherwise hold up the divider the dynamics wait on. The
    // phases lie chunkSize apart; one pass covers all of them, gaps included.
    const ShapeConstants shape = shapeConstants(k, coeffs_);
    const int steps = (factor - 1) * chunkSize + count;
    for (int ch = 0; ch < NumChannels; ++ch)
    {
        shapeSteps(shape, k, stepGain_.data(), stepDepth_.data(), stepEven_.data(), phases_[ch].data(),
                   stepWork_.data(), steps);
        interleavePhases(stepWork_.data(), chunkSize, factor, count,
                         channels_[ch].oversampled.data() + ovHistory);
    }

    // Decimation of the chunk; each window ends on phase 0 of its sample.
    const int tapCount = static_cast<int>(decimTaps_.size());
    const int decimStart = ovHistory + factor - tapCount;
    if constexpr (NumChannels == 2)
        decimate2(decimTaps_.data(), tapCount, factor, channels_[0].oversampled.data() + decimStart,
                  channels_[1].oversampled.data() + decimStart, count, decimated_[0].data(),
                  decimated_[1].data());
    else
        decimate(decimTaps_.data(), tapCount, factor, channels_[0].oversampled.data() + decimStart, count,
                 decimated_[0].data());

}

// The newest histories moved to the front for the next chunk.
template <int NumChannels>
__attribute__((always_inline)) inline void GainCellModel::afterOutput(const ChunkFlags& flags,
                                                                      int count) noexcept
{
    const int factor = plan_.factor;
    const int jlen = historyLength_;
    const int rawHistory = rawHistory_;
    const int ovHistory = oversampledHistory_;
    const bool scActive = flags.scActive;
    const int scChannels = flags.scChannels;
    for (int ch = 0; ch < NumChannels; ++ch)
    {
        Channel& c = channels_[ch];
        std::copy_n(c.main.begin() + count, jlen, c.main.begin());
        std::copy_n(c.raw.begin() + count, rawHistory, c.raw.begin());
        std::copy_n(c.oversampled.begin() + factor * count, ovHistory, c.oversampled.begin());
    }
    if (scActive)
        for (int l = 0; l < scChannels; ++l)
            std::copy_n(channels_[l].sidechain.begin() + count, jlen, channels_[l].sidechain.begin());
}

template <int NumChannels>
void GainCellModel::processChunk(float* const* io, int offset, int count) noexcept
{
    const ChunkFlags flags = beginChunk<NumChannels>(io, offset, count);
    // Inlined, so the serial loop is compiled inside each clone of this function.
    dispatchSerial(k_.all, plan_.factor, [&](auto all, auto factor) __attribute__((always_inline)) {
        runSteps<NumChannels, decltype(all)::value, decltype(factor)::value>(flags, offset, count);
    });
    endChunk<NumChannels>(io, flags, offset, count);
}

// Defined with its clones here, after the chunk stages it inlines; callers elsewhere reach the
// clones through the one resolved symbol.
KORVANE_VECTOR_CLONES
void GainCellModel::processPair(GainCellModel& a, float* x, GainCellModel& b, float* y,
                                int numSamples) noexcept
{
    float* ioA[2] = {x, nullptr};
    float* ioB[2] = {y, nullptr};
    a.running_ = b.running_ = true;
    for (int offset = 0; offset < numSamples; offset += chunkSize)
    {
        const int count = std::min(chunkSize, numSamples - offset);
        if (a.k_.all != b.k_.all || a.plan_.factor != b.plan_.factor)
        {
            a.processChunk<1>(ioA, offset, count);
            b.processChunk<1>(ioB, offset, count);
            continue;
        }
        // The input and output loops of the two run side by side, as a linked model's channels do.
        const LinearRamp inputGainA = a.inputGain_, inputGainB = b.inputGain_;
        inputLoop<2>({{&a, 0, x + offset, false}, {&b, 0, y + offset, false}}, count);
        const ChunkFlags flagsA = a.afterInput<1>(offset, count, inputGainA);
        const ChunkFlags flagsB = b.afterInput<1>(offset, count, inputGainB);
        dispatchSerial(a.k_.all, a.plan_.factor, [&](auto all, auto factor) __attribute__((always_inline)) {
            runStepsPair<decltype(all)::value, decltype(factor)::value>(a, flagsA, b, flagsB, offset, count);
        });
        a.beforeOutput<1>(count);
        b.beforeOutput<1>(count);
        outputLoop<2>({{&a, 0, x + offset, flagsA.hfActive}, {&b, 0, y + offset, flagsB.hfActive}}, count);
        a.afterOutput<1>(flagsA, count);
        b.afterOutput<1>(flagsB, count);
    }
    a.resetIfNotFinite();
    b.resetIfNotFinite();
}

} // namespace korvane
