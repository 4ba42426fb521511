#include "GainCellModel.h"

#include "ControlTables.h"
#include "DotProduct.h"

#include <algorithm>
#include <cmath>

namespace korvane
{

namespace
{

// The punch network: three shelves (zero, pole in Hz) and a fixed gain, -11.40 dB at DC.
constexpr double punchCorners[3][2] = {{35.2, 98.9}, {268.8, 464.0}, {1207.7, 3413.3}};
constexpr double punchGain = 0.2692465;
constexpr double hfCornerHz = 1680.0;

// (1 + r^M)^(-1/M). Signals sit far below the limiter's scale almost always, where two terms of the
// binomial series are exact to double rounding (the next term is below 1e-12 of y^2).
double limiterGain(double r, const ControlConstants& k) noexcept
{
    const double y = k.limiterM == 5.0 ? r * r * r * r * r : std::pow(r, k.limiterM);
    if (y < 1e-4)
    {
        const double a = -k.limiterInvM;
        return 1.0 + a * y * (1.0 + 0.5 * (a - 1.0) * y);
    }
    return std::pow(1.0 + y, -k.limiterInvM);
}

// Per-step constants of the divider and output shaper, shared by the channels of a model.
struct ShapeStep
{
    double xr, twoMaxGain, qSlope, xr2;
    double clipAmount, clipScale, clipN, clipInvN;
    double invScale, lowClamp, highClamp;
    double p0, p1, p2, p3, p4, p5;
    double evenWeight, depthScaled, lower, upper;
};

// Divider with a signal-dependent FET resistance (exactly g*x when kq = 0), soft clip near the
// rail, odd/even polynomial shaper and the output rails.
inline double shapeOne(double x, const ShapeStep& s) noexcept
{
    const double qd = std::max(s.qSlope * x + s.xr2, 0.0);
    double y = s.twoMaxGain * x / (s.xr + std::sqrt(qd));
    if (s.clipAmount > 0.0)
    {
        const double ay = std::abs(y) * s.clipScale;
        if (ay > 0.001)
        {
            const double cl = std::pow(1.0 + std::pow(ay, s.clipN), -s.clipInvN);
            y += (cl * y - y) * s.clipAmount;
        }
    }
    const double u = std::clamp(y * s.invScale, s.lowClamp, s.highClamp);
    const double u2 = u * u;
    const double odd = (s.p1 + s.p3 * u2 + s.p5 * u2 * u2) * u;
    const double even = (s.p0 + s.p2 * u2 + s.p4 * u2 * u2) * s.evenWeight;
    const double out = y + s.depthScaled * u2 * (odd + even);
    return std::min(std::max(out, s.lower), s.upper);
}

#if defined(__GNUC__) && defined(__SSE2__)
// Both channels of a linked model in one pair of lanes: the same operations in the same order as
// shapeOne, so each lane is bit-identical to the scalar path.
typedef double Pair __attribute__((vector_size(16)));

inline void shapeTwo(double& x0, double& x1, const ShapeStep& s) noexcept
{
    if (s.clipAmount > 0.0)
    {
        x0 = shapeOne(x0, s);
        x1 = shapeOne(x1, s);
        return;
    }
    const Pair x = {x0, x1};
    Pair qd = s.qSlope * x + s.xr2;
    qd = qd < 0.0 ? Pair{0.0, 0.0} : qd;
    const Pair y = s.twoMaxGain * x / (s.xr + __builtin_ia32_sqrtpd(qd));
    Pair u = y * s.invScale;
    u = u < s.lowClamp ? Pair{s.lowClamp, s.lowClamp} : u;
    u = s.highClamp < u ? Pair{s.highClamp, s.highClamp} : u;
    const Pair u2 = u * u;
    const Pair odd = (s.p1 + s.p3 * u2 + s.p5 * u2 * u2) * u;
    const Pair even = (s.p0 + s.p2 * u2 + s.p4 * u2 * u2) * s.evenWeight;
    Pair out = y + s.depthScaled * u2 * (odd + even);
    out = out < s.lower ? Pair{s.lower, s.lower} : out;
    out = s.upper < out ? Pair{s.upper, s.upper} : out;
    x0 = out[0];
    x1 = out[1];
}
#else
inline void shapeTwo(double& x0, double& x1, const ShapeStep& s) noexcept
{
    x0 = shapeOne(x0, s);
    x1 = shapeOne(x1, s);
}
#endif

double finiteOrZero(float x) noexcept
{
    return std::isfinite(x) ? static_cast<double>(x) : 0.0;
}

} // namespace

GainCellModel::GainCellModel()
{
    plan_ = OversamplingPlan::forRate(sampleRate_, lowLatency_);
    k_ = computeControlConstants(coeffs_, tables_, settings_, sampleRate_ * plan_.factor);
}

void GainCellModel::prepare(double sampleRate)
{
    sampleRate_ = sampleRate;
    plan_ = OversamplingPlan::forRate(sampleRate, lowLatency_);
    taps_ = lowLatency_ ? loadMinimumPhaseTaps(plan_.factor) : designLinearPhaseTaps(plan_.factor);
    historyLength_ = plan_.historyLength();
    rawLength_ = 2 * plan_.halfLength + 1;
    oversampledLength_ = plan_.factor * historyLength_;

    // Polyphase branches stored reversed so each phase is one contiguous dot product over the
    // mirrored history; zero-padded at the old end so every branch has the same length.
    // Both are padded with leading zeros to a multiple of eight where the ring allows, so the dot
    // products run without a scalar tail; the zeros meet older, finite ring samples.
    const int n = static_cast<int>(taps_.size());
    const int factor = plan_.factor;
    auto padded = [](int length, int limit) { return std::min((length + 7) / 8 * 8, limit); };
    interpLength_ = padded((n + factor - 1) / factor, historyLength_);
    interpTaps_.assign(static_cast<size_t>(factor * interpLength_), 0.0);
    for (int m = 0; m < factor; ++m)
        for (int i = 0; factor * i + m < n; ++i)
            interpTaps_[m * interpLength_ + (interpLength_ - 1 - i)] = factor * taps_[factor * i + m];
    decimTaps_.assign(static_cast<size_t>(padded(n, oversampledLength_) - n), 0.0);
    decimTaps_.insert(decimTaps_.end(), taps_.rbegin(), taps_.rend());

    for (Channel& ch : channels_)
    {
        ch.main.assign(static_cast<size_t>(2 * historyLength_), 0.0);
        ch.sidechain.assign(static_cast<size_t>(2 * historyLength_), 0.0);
        ch.oversampled.assign(static_cast<size_t>(2 * oversampledLength_), 0.0);
        ch.raw.assign(static_cast<size_t>(rawLength_), 0.0f);
        ch.inputDc.design(18.9350072417164 / sampleRate, 1.3998);
        ch.sidechainDc.design(18.9350072417164 / sampleRate, 1.3998);
        ch.outputDc.design(45.33443862836215 / sampleRate, 1.4388);
        ch.hfHighPass.designHighPass(std::min(0.49 * sampleRate, hfCornerHz), sampleRate);
    }
    hfHistory_.assign(static_cast<size_t>(historyLength_), 0.0);
    designSidechainFilters();

    gainRampLength_ = samplesFor(0.05, sampleRate);
    matchRampLength_ = samplesFor(0.01, sampleRate);
    fade5Step_ = 1.0 / (0.005 * sampleRate);
    fade50Step_ = 1.0 / (0.05 * sampleRate);

    tables_.build(coeffs_);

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
    }
    previousRatio_ = next.ratio;
    k_ = next;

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
    basePos_ = oversampledPos_ = rawPos_ = 0;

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
    oversampledPos_ = o.oversampledPos_;
    rawPos_ = o.rawPos_;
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
    if (ch1 != nullptr)
        processBlock<2>(io, numSamples);
    else
        processBlock<1>(io, numSamples);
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

// Steps 2..13 of the detector and timing network for one oversampled step, given the detector
// level (already scaled by J) and, for ALL mode, the larger magnitude after the even stage. `at` is
// the grid position of the gate voltage on entry and is moved to the new gate voltage on exit.
namespace
{
// Works on local copies of the state and constants so the compiler keeps them in registers: the
// ring stores of the audio path cannot alias them.
__attribute__((always_inline)) inline void stepDynamics(const ControlConstants& k, const ModelCoefficients& c,
                                                        const GainCellTables& tables, const std::vector<float>& gain,
                                                        GainCellModel::ControlState& st, double& gLast, double level,
                                                        double absAfterEven, GainCellTables::Position& at) noexcept
{
    const double eStart = st.e, zrStart = st.zr;
    const double P = k.programWeight;
    const double ad = 1.0 / (1.0 + k.thresholdWeight * st.e);

    double g0 = GainCellTables::read(gain, at);
    double slope = tables.slope(gain, at);
    const double lvl = g0 * level;
    const double thr = k.aR + k.bR * (k.knee + k.kap * (st.d + k.vIdle - k.knee));
    double excess = lvl - thr * ad;

    if (k.kPkRise >= 1.0)
        st.pk = std::max((1.0 - k.kPkFall) * st.pk, lvl);
    else
        st.pk += (lvl - st.pk) * (lvl > st.pk ? k.kPkRise : k.kPkFall);

    bool charge = true;
    if (k.all && k.gapRate > 0.0 && st.d + k.vIdle < k.knee)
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
            const auto kneeAt = tables.positionOf(k.knee + P * st.e);
            g0 = GainCellTables::read(gain, kneeAt);
            slope = tables.slope(gain, kneeAt);
            excess = g0 * level - (k.aR + k.bR * k.knee) * ad;
        }
        else
        {
            st.d = dNext;
            charge = false;
        }
    }

    if (charge && excess > 0.0)
    {
        // Diode current g = Vd*(exp((S - g)/Ud) - 1): three Newton steps from a good start.
        const double s = excess * k.invB;
        const double ud = k.diodeVoltage, vd = k.chargeScale;
        const double w = vd * k.invDiodeVoltage;
        double g = s <= 4.0 * ud ? w * s / (w + 1.0) : std::max(s - ud * std::log(s / vd + 1.0), 0.0);
        double ex = 1.0;
        for (int it = 0; it < 3; ++it)
        {
            const double t = std::min((s - g) * k.invDiodeVoltage, 40.0);
            ex = std::exp(t);
            g = std::max(g - (g - (ex - 1.0) * vd) / (ex * w + 1.0), 0.0);
        }
        const double z = 1.0 / (1.0 + k.kR * g);
        const double jac = ad * k.kap - level * std::min(slope, 0.0) * k.invB;
        const double exW = ex * w;
        // Linearised implicit step of the capacitor charge: stable for very fast attacks.
        st.d += k.kAtt * g * z / (1.0 + jac * (exW / (exW + 1.0)) * z * z * k.kAtt);
    }

    if (k.vIdle + st.d + P * st.e > k.rail)
        st.d = k.rail - k.vIdle - P * st.e;

    const double q = st.d - st.x;
    const double divisor =
        k.all ? 1.0 + c.kRsAll * k.thresholdWeight * eStart + c.kRzAll * zrStart : 1.0 + c.kRz * eStart;
    st.d = st.d - (k.kRel / divisor) * st.d - k.kX * q;
    if (k.kX > 0.0)
        st.x += k.kY * q;

    if (!k.all)
    {
        const double over = std::max(k.vIdle + st.d - k.knee, 0.0);
        double p = over * k.zDrive;
        if (k.zSat > 0.0)
            p /= 1.0 + over * k.zSat;
        st.e += (p - st.e) * k.kZt;
    }
    else
    {
        const double a = std::max(absAfterEven - c.zThrAll, 0.0) / c.zSatAll;
        const double h = a > 0.0 ? std::pow(a, c.zPowAll) : 0.0;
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
    gLast = GainCellTables::read(gain, at);
}
} // namespace

template <int NumChannels>
void GainCellModel::processBlock(float* const* io, int numSamples) noexcept
{
    running_ = true;
    // Local copies: the per-sample stores into the rings cannot alias them, so they stay in registers.
    const ControlConstants k = k_;
    ControlState st = state_;
    double gLast = gLast_;
    int basePos = basePos_, oversampledPos = oversampledPos_, rawPos = rawPos_;
    double scFade = scFade_, hfValue = hfValue_, engaged = engaged_;
    LinearRamp inputGain = inputGain_, outputGain = outputGain_, match = match_;
    const GainCellTables::Family& family = tables_.family(k.ratio);
    const double engagedTarget = settings_.engaged ? 1.0 : 0.0;
    const bool scActive = scFade > 0.0 || scTarget_ > 0.0;
    const bool hfActive = hfValue_ > 0.0 || hfTarget_ > 0.0;
    const int scChannels =
        (NumChannels == 1 && ext_ && extRight_ != nullptr && extRight_ != extLeft_) ? 2 : NumChannels;
    const int factor = plan_.factor;
    const int jlen = historyLength_;
    const int ovLen = oversampledLength_;
    const int tapCount = static_cast<int>(decimTaps_.size());
    const int hfDelay = plan_.latencySamples / 2;
    const int latency = plan_.latencySamples;
    const double P = k.programWeight;
    const double gRef = idleGain();
    const double* p = k.shaper.data();

    double phaseIn[2][4] = {};
    double stepGain[4] = {}, stepDepth[4] = {}, stepSample[2][4] = {};
    // Shaper constants that hold for the whole block; the per-step fields are filled per step.
    ShapeStep shape{};
    shape.twoMaxGain = 2.0 * k.maxGain;
    shape.clipScale = k.clipScale;
    shape.clipN = k.clipN;
    shape.clipInvN = k.clipInvN;
    shape.invScale = k.invScale;
    shape.lowClamp = -p[7];
    shape.highClamp = p[6];
    shape.p0 = p[0];
    shape.p1 = p[1];
    shape.p2 = p[2];
    shape.p3 = p[3];
    shape.p4 = p[4];
    shape.p5 = p[5];
    GainCellTables::Position at = tables_.positionOf(k.vIdle + st.d + P * st.e);
    double phaseSc[2][4] = {};

    for (int n = 0; n < numSamples; ++n)
    {
        moveTowards(scFade, scTarget_, fade50Step_);
        match.advance();
        moveTowards(hfValue, hfTarget_, fade50Step_);
        inputGain.advance();
        outputGain.advance();
        moveTowards(engaged, engagedTarget, fade5Step_);

        const double gin = inputGain.value;
        for (int ch = 0; ch < NumChannels; ++ch)
        {
            Channel& c = channels_[ch];
            const double x = finiteOrZero(io[ch][n]);
            c.raw[rawPos] = static_cast<float>(x);
            const double v = c.inputDc.process(x) * gin;
            c.main[basePos] = c.main[basePos + jlen] = v;
        }
        if (scActive)
        {
            for (int l = 0; l < scChannels; ++l)
            {
                Channel& c = channels_[l];
                double src = 0.0;
                if (ext_)
                {
                    const float* buffer = (l == 1 && extRight_ != nullptr) ? extRight_ : extLeft_;
                    src = buffer != nullptr ? finiteOrZero(buffer[n]) : 0.0;
                }
                else
                {
                    src = c.raw[rawPos];
                }
                if (scfHz_ > 0.0)
                    src = c.sidechainHighPass.process(src);
                if (punch_)
                {
                    for (auto& section : c.punch)
                        src = section.process(src);
                    src *= punchGain;
                }
                src = c.sidechainDc.process(src) * gin * extGain_;
                c.sidechain[basePos] = c.sidechain[basePos + jlen] = src;
            }
        }

        const int histStart = basePos + jlen - interpLength_ + 1;
        for (int m = 0; m < factor; ++m)
        {
            const double* branch = interpTaps_.data() + m * interpLength_;
            if constexpr (NumChannels == 2)
                dot2(branch, channels_[0].main.data() + histStart, channels_[1].main.data() + histStart,
                     interpLength_, phaseIn[0][m], phaseIn[1][m]);
            else
                phaseIn[0][m] = dot(branch, channels_[0].main.data() + histStart, interpLength_);
            if (scActive)
            {
                if (scChannels == 2)
                    dot2(branch, channels_[0].sidechain.data() + histStart,
                         channels_[1].sidechain.data() + histStart, interpLength_, phaseSc[0][m], phaseSc[1][m]);
                else
                    phaseSc[0][m] = dot(branch, channels_[0].sidechain.data() + histStart, interpLength_);
            }
        }

        const int phase0Pos = oversampledPos;
        // The gate voltage only moves inside the dynamics step, so its grid position carries over
        // from one step to the next: gain, slope, fade and depth all read at one position.
        for (int m = 0; m < factor; ++m)
        {
            auto rect = [&](double u) { return u >= 0.0 ? (1.0 + k.asym) * u : (1.0 - k.asym) * -u; };
            const double x0 = phaseIn[0][m];
            const double x1 = NumChannels == 2 ? phaseIn[1][m] : 0.0;
            double level = k.detectorGain * std::max(rect(x1), rect(x0));
            if (scFade > 0.0)
            {
                const double s1 = scChannels == 2 ? phaseSc[1][m] : 0.0;
                const double scLevel = k.detectorGain * std::max(rect(s1), rect(phaseSc[0][m]));
                level = scFade >= 1.0 ? scLevel : level + (scLevel - level) * scFade;
            }

            // Even distortion, weighted by how far the gate sits below idle (before this update).
            const double evenAmount = k.x2 * GainCellTables::read(family.fade, at);
            double xs[2] = {x0, x1};
            double absMax = 0.0;
            for (int ch = 0; ch < NumChannels; ++ch)
            {
                const double x = xs[ch];
                double limit = 1.0;
                if (k.limiterOn)
                {
                    const double r = std::abs(x) * k.limiterInvU;
                    if (r > 1e-4)
                        limit = limiterGain(r, k);
                }
                xs[ch] = x + limit * evenAmount * x * x;
                absMax = std::max(absMax, std::abs(xs[ch]));
            }

            stepDynamics(k, coeffs_, tables_, family.gain, st, gLast, level, absMax, at);
            stepGain[m] = gLast;
            stepDepth[m] = GainCellTables::read(family.depth, at);
            stepSample[0][m] = xs[0];
            stepSample[1][m] = xs[1];
        }

        // The divider and shaper of each step need only that step's gain, not the next step's
        // dynamics, so they run after the dynamics loop where their long divide and square-root
        // latencies overlap instead of stalling it.
        for (int m = 0; m < factor; ++m)
        {
            const double g = stepGain[m];
            const double depth = stepDepth[m];
            const double bodyRatio = std::clamp((g - 1.0) / (k.maxGain - 1.0), 0.0, 1.0);
            const double railScale = 1.0 + (1.0 - depth) * coeffs_.capGrow;
            shape.xr = k.maxGain / g;
            shape.qSlope = 4.0 * (shape.xr - 1.0) * k.kq;
            shape.xr2 = shape.xr * shape.xr;
            // 0 while the gain is at least the clip gate above the rail gain, 1 at the rail.
            shape.clipAmount = k.clipOn ? std::clamp((k.clipTop - g) * k.clipSpan, 0.0, 1.0) : 0.0;
            shape.evenWeight = k.evenFloor + (1.0 - k.evenFloor) * bodyRatio;
            shape.depthScaled = depth * k.scale;
            shape.lower = -k.scale * p[9] * railScale;
            shape.upper = k.scale * p[8] * railScale;

            double y0 = stepSample[0][m], y1 = stepSample[1][m];
            if constexpr (NumChannels == 2)
                shapeTwo(y0, y1, shape);
            else
                y0 = shapeOne(y0, shape);
            channels_[0].oversampled[oversampledPos] = channels_[0].oversampled[oversampledPos + ovLen] = y0;
            if constexpr (NumChannels == 2)
                channels_[1].oversampled[oversampledPos] = channels_[1].oversampled[oversampledPos + ovLen] = y1;
            if (++oversampledPos == ovLen)
                oversampledPos = 0;
        }

        if (trace_ != nullptr)
            trace_[n] = static_cast<float>(gLast);

        double hfAmount = 0.0;
        if (hfActive)
        {
            const double gr = std::max(-20.0 * std::log10(std::max(gLast / gRef, 1e-12)), 0.0);
            hfHistory_[basePos] = gr;
            int delayed = basePos - hfDelay;
            if (delayed < 0)
                delayed += jlen;
            hfAmount = hfBoostAmount(hfHistory_[delayed], hfValue);
        }

        const int decimStart = phase0Pos + ovLen - tapCount + 1;
        int rawRead = rawPos - latency;
        if (rawRead < 0)
            rawRead += rawLength_;
        const double gout = outputGain.value;
        double decimated[2] = {};
        if constexpr (NumChannels == 2)
            dot2(decimTaps_.data(), channels_[0].oversampled.data() + decimStart,
                 channels_[1].oversampled.data() + decimStart, tapCount, decimated[0], decimated[1]);
        else
            decimated[0] = dot(decimTaps_.data(), channels_[0].oversampled.data() + decimStart, tapCount);
        for (int ch = 0; ch < NumChannels; ++ch)
        {
            Channel& c = channels_[ch];
            double o = c.outputDc.process(decimated[ch]) * gout;
            if (hfActive)
                o += hfAmount * c.hfHighPass.process(o);
            double dry = c.raw[rawRead];
            if (match.value != 1.0)
                dry *= match.value;
            double result;
            if (engaged >= 1.0)
                result = o;
            else if (engaged <= 0.0)
                result = dry;
            else
                result = (1.0 - engaged) * dry + engaged * o;
            io[ch][n] = static_cast<float>(result);
        }

        if (++basePos == jlen)
            basePos = 0;
        if (++rawPos == rawLength_)
            rawPos = 0;
    }

    state_ = st;
    gLast_ = gLast;
    basePos_ = basePos;
    oversampledPos_ = oversampledPos;
    rawPos_ = rawPos;
    scFade_ = scFade;
    hfValue_ = hfValue;
    engaged_ = engaged;
    inputGain_ = inputGain;
    outputGain_ = outputGain;
    match_ = match;
}

template void GainCellModel::processBlock<1>(float* const*, int) noexcept;
template void GainCellModel::processBlock<2>(float* const*, int) noexcept;

} // namespace korvane
