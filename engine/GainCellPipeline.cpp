#include "engine/GainCellModel.h"

#include "engine/ControlTables.h"
#include "engine/FirKernels.h"
#include "engine/GainCellDynamics.h"
#include "engine/SimdLanes.h"
#include "engine/StepShaper.h"
#include "engine/VectorClones.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace korvane
{

namespace
{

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

void GainCellModel::process(float* ch0, float* ch1, int numSamples, const BlockBuffers& buffers) noexcept
{
    float* io[2] = {ch0, ch1};
    running_ = true;
    block_ = buffers;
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

// Detector, even stage and dynamics of one model, step by step, with its state in locals for the
// length of a chunk. The gate voltage only moves inside the dynamics step, so its grid position
// carries over from one step to the next.
template <int NumChannels, bool All, int Factor> class GainCellModel::Stepper
{
  public:
    Stepper(GainCellModel& model, const ChunkFlags& flags, int offset) noexcept
        : m_(model), k_(model.k_), flags_(flags), st_(model.state_), scFade_(model.scFade_),
          hfValue_(model.hfValue_), basePos_(model.basePos_), family_(model.tables_.family(k_.ratio)),
          derived_(stepConstants(k_, model.coeffs_, model.diode_)),
          at_(model.tables_.positionOf(k_.vIdle + st_.d + P * st_.e)),
          gLast_(GainCellTables::readPair(family_.gainPairs, at_)),
          flatEvenAmount_(k_.x2 * GainCellTables::readPair(family_.fadePairs, {})),
          idleGain_(model.idleGain()),
          trace_(model.block_.trace != nullptr ? model.block_.trace + offset : nullptr)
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

        stepDynamics<All>(k_, derived_, m_.coeffs_, m_.tables_, family_.gainPairs, st_, gLast_, level, absMax,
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
    static void runLanes(Stepper& a, Stepper& b, int count) noexcept requires(NumChannels == 1 && !All);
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
        return (u >= 0.0 ? derived_.rectPositive : derived_.rectNegative) * u;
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
    const StepConstants derived_;
    GainCellTables::Position at_;
    double gLast_;
    const double flatEvenAmount_; // the even amount anywhere in the fade table's flat start
    const double idleGain_;
    float* trace_;
};

#if defined(__SSE2__)
template <int NumChannels, bool All, int Factor>
__attribute__((always_inline)) inline void
GainCellModel::Stepper<NumChannels, All, Factor>::runLanes(Stepper& a, Stepper& b, int count) noexcept
    requires(NumChannels == 1 && !All)
{
    using simd::Double2;
    // Lane 0 is a, lane 1 is b; each constant is taken from its own model.
    const auto lanes = [&](auto field) { return Double2{field(a), field(b)}; };
    const Double2 one{1.0, 1.0}, zero{};
    const Double2 thresholdWeight = lanes([](const Stepper& s) { return s.k_.thresholdWeight; });
    const Double2 thresholdAtIdle = lanes([](const Stepper& s) { return s.derived_.thresholdAtIdle; });
    const Double2 thresholdSlope = lanes([](const Stepper& s) { return s.derived_.thresholdSlope; });
    const Double2 vIdle = lanes([](const Stepper& s) { return s.k_.vIdle; });
    const Double2 rail = lanes([](const Stepper& s) { return s.k_.rail; });
    const Double2 railAboveIdle = lanes([](const Stepper& s) { return s.k_.rail - s.k_.vIdle; });
    const Double2 kRzDecay = lanes([](const Stepper& s) { return s.derived_.kRzDecay; });
    const Double2 zSat = lanes([](const Stepper& s) { return s.derived_.zSat; });
    const Double2 kRzZtDrive = lanes([](const Stepper& s) { return s.derived_.kRzZtDrive; });
    const Double2 kX = lanes([](const Stepper& s) { return s.k_.kX; });
    const Double2 kY = lanes([](const Stepper& s) { return s.k_.kY; });
    const Double2 kRel = lanes([](const Stepper& s) { return s.k_.kRel; });
    const Double2 idleAboveKnee = lanes([](const Stepper& s) { return s.derived_.idleAboveKnee; });
    const Double2 eDecay = lanes([](const Stepper& s) { return s.derived_.eDecay; });
    const Double2 kZtDrive = lanes([](const Stepper& s) { return s.derived_.kZtDrive; });
    const Double2 xMin = lanes([](const Stepper& s) { return s.m_.tables_.xMin; });
    const Double2 invStep = lanes([](const Stepper& s) { return s.m_.tables_.invStep; });
    const Double2 topPosition{4094.999, 4094.999};
    const double* gainA = a.family_.gainPairs.data();
    const double* gainB = b.family_.gainPairs.data();
    const double* fadeA = a.family_.fadePairs.data();
    const double* fadeB = b.family_.fadePairs.data();
    const double* depthA = a.family_.depthPairs.data();
    const double* depthB = b.family_.depthPairs.data();
    const Double2 x2 = lanes([](const Stepper& s) { return s.k_.x2; });

    Double2 d = lanes([](const Stepper& s) { return s.st_.d; });
    Double2 e = lanes([](const Stepper& s) { return s.st_.e; });
    Double2 x = lanes([](const Stepper& s) { return s.st_.x; });
    Double2 releaseScale = lanes([](const Stepper& s) { return s.st_.releaseScale; });
    Double2 gLast = lanes([](const Stepper& s) { return s.gLast_; });
    Double2 fraction = lanes([](const Stepper& s) { return s.at_.fraction; });
    int indexA = a.at_.index, indexB = b.at_.index;

    // A pair table read in each lane as GainCellTables::readPair does it: one load per lane, one
    // multiply and one add. The fade amount and depth factor are read this way too, not from the
    // float tables: this loop issues two models' work and feels every operation.
    const auto readPairLanes = [&](const double* pairsA, const double* pairsB) __attribute__((always_inline))
    {
        const Double2 pairA = simd::load<Double2>(pairsA + 2 * indexA);
        const Double2 pairB = simd::load<Double2>(pairsB + 2 * indexB);
        const Double2 entries = simd::shuffle<0, 2>(pairA, pairB);
        const Double2 differences = simd::shuffle<1, 3>(pairA, pairB);
        return entries + differences * fraction;
    };
    // Whether the second capacitor is in circuit depends only on the model coefficients and the
    // mode, which the two models of a pair share.
    const bool secondCap = a.k_.kX > 0.0;
    // Steps 9 and 12. A branch, as the scalar step's: a select would put its latency on the chain
    // of d every step, and a predicted branch puts nothing there.
    const auto clampToRail = [&]() __attribute__((always_inline))
    {
        const auto above = (vIdle + d) + e > rail;
        if (__builtin_expect(simd::signMask(above) != 0, 0))
            d = above ? railAboveIdle - e : d;
    };

    for (int i = 0; i < count; ++i)
    {
        a.beginSample();
        b.beginSample();
        for (int m = 0; m < Factor; ++m)
        {
            const int at2 = m * chunkSize + i;
            const Double2 even = x2 * readPairLanes(fadeA, fadeB);
            a.m_.stepEven_[at2] = even[0];
            b.m_.stepEven_[at2] = even[1];
            // Steps 2 to 5 (step 6, the peak follower, is at rest in these modes; step 7 is ALL's).
            const Double2 level{a.m_.stepLevel_[at2], b.m_.stepLevel_[at2]};
            const Double2 ad = one / (one + thresholdWeight * e);
            const Double2 thr = thresholdAtIdle + thresholdSlope * d;
            const Double2 excess = gLast * level - thr * ad;
            // Step 8.
            const int charging = simd::signMask(excess > zero);
            if (__builtin_expect(charging != 0, 0))
            {
                // Lanes taken out and put back in registers: a vector load of two scalar stores
                // would wait for them to leave the store buffer.
                double dA = d[0], dB = d[1];
                if (charging & 1)
                {
                    const double slope = a.m_.tables_.slopeOfPair(a.family_.gainPairs, {indexA, 0.0});
                    dA += chargeIncrementOutOfLine(a.k_, a.derived_, excess[0], level[0], ad[0], slope);
                }
                if (charging & 2)
                {
                    const double slope = b.m_.tables_.slopeOfPair(b.family_.gainPairs, {indexB, 0.0});
                    dB += chargeIncrementOutOfLine(b.k_, b.derived_, excess[1], level[1], ad[1], slope);
                }
                d = Double2{dA, dB};
            }
            clampToRail();

            // Steps 10 and 11.
            const Double2 q = d - x;
            const Double2 divisorBase = one + kRzDecay * e;
            const Double2 divisorSlope = divisorBase * zSat + kRzZtDrive;
            d = (d - kX * q) - (kRel * d) * releaseScale;
            if (secondCap)
                x = x + kY * q;
            // NaN gives the second operand, as the scalar select does.
            const Double2 over = simd::maxOrSecond(d + idleAboveKnee, zero);
            const Double2 sat = one + over * zSat;
            releaseScale = sat / (divisorBase + over * divisorSlope);
            e = e * eDecay + (kZtDrive * over) / sat;
            clampToRail();

            // Step 13: the grid position, clamped as positionOf clamps it, and the two table reads.
            Double2 p = (((vIdle + d) + e) - xMin) * invStep;
            p = simd::minOrSecond(p > zero ? p : zero, topPosition);
            const simd::Truncated2 index = simd::truncate(p);
            fraction = p - index.whole;
            indexA = index.low;
            indexB = index.high;
            gLast = readPairLanes(gainA, gainB);

            a.m_.stepGain_[at2] = gLast[0];
            b.m_.stepGain_[at2] = gLast[1];
            const Double2 depth = readPairLanes(depthA, depthB);
            a.m_.stepDepth_[at2] = depth[0];
            b.m_.stepDepth_[at2] = depth[1];
        }
        a.endSample(i);
        b.endSample(i);
    }

    const auto store = [&](Double2 v, double& toA, double& toB)
    {
        toA = v[0];
        toB = v[1];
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
__attribute__((always_inline)) inline void
GainCellModel::runStepsPair(GainCellModel& a, const ChunkFlags& flagsA, GainCellModel& b,
                            const ChunkFlags& flagsB, int offset, int count) noexcept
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
    auto withFactor = [&](auto allMode) __attribute__((always_inline))
    {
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
        (NumChannels == 1 && ext_ && block_.extRight != nullptr && block_.extRight != block_.extLeft)
            ? 2
            : NumChannels;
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
                ext = (l == 1 && block_.extRight != nullptr) ? block_.extRight : block_.extLeft;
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

template <int NumChannels> void GainCellModel::processChunk(float* const* io, int offset, int count) noexcept
{
    const ChunkFlags flags = beginChunk<NumChannels>(io, offset, count);
    // Inlined, so the serial loop is compiled inside each clone of this function.
    dispatchSerial(
        k_.all, plan_.factor, [&](auto all, auto factor) __attribute__((always_inline)) {
            runSteps<NumChannels, decltype(all)::value, decltype(factor)::value>(flags, offset, count);
        });
    endChunk<NumChannels>(io, flags, offset, count);
}

// Defined with its clones here, after the chunk stages it inlines; callers elsewhere reach the
// clones through the one resolved symbol.
KORVANE_VECTOR_CLONES
void GainCellModel::processPair(GainCellModel& a, float* x, const BlockBuffers& bx, GainCellModel& b,
                                float* y, const BlockBuffers& by, int numSamples) noexcept
{
    float* ioA[2] = {x, nullptr};
    float* ioB[2] = {y, nullptr};
    a.running_ = b.running_ = true;
    a.block_ = bx;
    b.block_ = by;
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
        dispatchSerial(
            a.k_.all, a.plan_.factor, [&](auto all, auto factor) __attribute__((always_inline)) {
                runStepsPair<decltype(all)::value, decltype(factor)::value>(a, flagsA, b, flagsB, offset,
                                                                            count);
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
