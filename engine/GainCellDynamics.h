#pragma once

#include "engine/ControlLaws.h"
#include "engine/DiodeLaw.h"
#include "engine/FixedPower.h"
#include "engine/GainCellTables.h"
#include "engine/ModelCoefficients.h"

#include <algorithm>
#include <vector>

namespace korvane
{

// The control-voltage dynamics of the gain-cell model, as equations: the state, the constants a
// step derives from the control constants, the diode charge and one step of steps 2 to 13 as
// docs/gain-cell-model.md numbers them. The pipeline (GainCellPipeline.cpp) calls them per
// oversampled step, and its two-lane form of the ratio modes performs the same operations in the
// same order.

// The control states of one model; the gate voltage is v = vIdle + d + P*e.
struct ControlState
{
    double d = 0.0;  // control voltage above idle, V
    double e = 0.0;  // program state
    double x = 0.0;  // second capacitor
    double pk = 0.0; // peak follower
    double z1 = 0.0; // ALL-mode level follower
    double zr = 0.0; // ALL-mode recovery state
    // 1/(1 + kRz*e) in the ratio modes, carried with e so a step needs one division, not two;
    // whoever sets e from outside sets this with it.
    double releaseScale = 1.0;
};

// Internal linkage, as for code private to the file that steps the model: the out-of-line charge
// then binds locally, and its callers keep their registers across the call.
namespace
{
// Constants of a step derived once per chunk from the control constants: the ratio modes' release
// and program update, the threshold line, the detector's rectifier and the diode law.
struct StepConstants
{
    double idleAboveKnee;   // vIdle - knee
    double zSat;            // zSat, 0 when off
    double kRzDecay;        // kRz*(1 - kZt)
    double kRzZtDrive;      // kRz*kZt*zDrive
    double kZtDrive;        // kZt*zDrive
    double eDecay;          // 1 - kZt
    double thresholdAtIdle; // thr at d = 0: aR + bR*(knee + kap*(vIdle - knee))
    double thresholdSlope;  // dthr/dd: bR*kap
    double rectPositive;    // 1 + asym
    double rectNegative;    // -(1 - asym)
    double invZSatAll;      // 1/zSatAll
    DiodeLaw diode;
    FixedPower followerPower; // x^zPowAll for ALL mode's level follower
};

inline StepConstants stepConstants(const ControlConstants& k, const ModelCoefficients& c,
                                   const DiodeLaw& diode) noexcept
{
    StepConstants derived{};
    derived.idleAboveKnee = k.vIdle - k.knee;
    derived.zSat = k.zSat > 0.0 ? k.zSat : 0.0;
    derived.kRzDecay = c.kRz * (1.0 - k.kZt);
    derived.kRzZtDrive = c.kRz * k.kZt * k.zDrive;
    derived.kZtDrive = k.kZt * k.zDrive;
    derived.eDecay = 1.0 - k.kZt;
    derived.thresholdAtIdle = k.aR + k.bR * (k.knee + k.kap * (k.vIdle - k.knee));
    derived.thresholdSlope = k.bR * k.kap;
    derived.rectPositive = 1.0 + k.asym;
    derived.rectNegative = -(1.0 - k.asym);
    derived.invZSatAll = 1.0 / c.zSatAll;
    derived.diode = diode;
    derived.followerPower.setExponent(c.zPowAll);
    return derived;
}

// Step 8: the gate's charge over one step from a detector excess above the threshold. The diode's
// current g, then a linearised implicit step of the capacitor charge, stable for very fast attacks.
// `slope` is the gain table's dG/dv (G') at the position the step's gain g0 was read.
template <bool ShortChain>
__attribute__((always_inline)) inline double chargeIncrement(const ControlConstants& k,
                                                             const StepConstants& derived, double excess,
                                                             double level, double ad, double slope) noexcept
{
    const DiodeLaw::Solution diode = derived.diode.solve<ShortChain>(excess * k.invB); // S = E/bR
    const double g = diode.current, exW = diode.exW;
    const double jac = ad * k.kap - level * std::min(slope, 0.0) * k.invB;
    // kAtt*g*Z / (1 + jac*(exW/(exW + 1))*Z^2*kAtt) with Z = 1/(1 + kR*g), over one division.
    const double zInv = 1.0 + k.kR * g;
    const double exW1 = exW + 1.0;
    return k.kAtt * g * zInv * exW1 / (exW1 * zInv * zInv + jac * exW * k.kAtt);
}

// The ratio modes charge on a few per cent of the steps: out of line, the charge leaves the
// registers of their loop alone, and the loop waits on its chain. ALL mode charges far more often
// and keeps it inline, among other work.
inline __attribute__((noinline)) double chargeIncrementOutOfLine(const ControlConstants& k,
                                                                 const StepConstants& derived, double excess,
                                                                 double level, double ad,
                                                                 double slope) noexcept
{
    return chargeIncrement<true>(k, derived, excess, level, ad, slope);
}

// Steps 2 to 13 of the detector and timing network for one oversampled step (step 1, the detector
// level L, already scaled by J, is `level`). For ALL mode `absAfterEven` is the larger magnitude of
// the channels after the even stage. `position` is the grid position of the gate voltage on entry
// and is moved to the new gate voltage on exit; `gLast` is the gain there (g_last).
// Works on local copies of the state and constants so the compiler keeps them in registers: the
// ring stores of the audio path cannot alias them.
template <bool All>
__attribute__((always_inline)) inline void
stepDynamics(const ControlConstants& k, const StepConstants& derived, const ModelCoefficients& c,
             const GainCellTables& tables, const std::vector<double>& gainPairs, ControlState& st,
             double& gLast, double level, double absAfterEven, GainCellTables::Position& position) noexcept
{
    const double eStart = st.e, zrStart = st.zr;
    constexpr double P = All ? 0.0 : 1.0; // the program weight of the mode

    // Step 2. Formed every step although only a charging step needs it: the divider is otherwise
    // idle here, and a charging step then does not wait for it.
    const double ad = 1.0 / (1.0 + k.thresholdWeight * st.e);

    // Step 3: the gain at the step's start is the previous step's new gain, read at the same
    // position; G' is read only if the step charges.
    double g0 = gLast;
    GainCellTables::Position g0Position = position;
    // Step 4.
    const double lvl = g0 * level;
    // Step 5: aR + bR*(knee + kap*(d + vIdle - knee)), expanded so only one product waits for d.
    const double thr = derived.thresholdAtIdle + derived.thresholdSlope * st.d;
    double excess = 0.0;

    // Step 6. The peak follower feeds only ALL mode's gap charge, and a change into ALL clears it,
    // so the ratio modes leave it at rest.
    if constexpr (All)
    {
        if (k.kPkRise >= 1.0)
            st.pk = std::max((1.0 - k.kPkFall) * st.pk, lvl);
        else
            st.pk += (lvl - st.pk) * (lvl > st.pk ? k.kPkRise : k.kPkFall);
    }

    // Step 7: below the knee the gate is pulled up at a fixed rate while the peak exceeds the gap.
    bool charging = false;
    if (All && k.gapRate > 0.0 && st.d + k.vIdle < k.knee)
    {
        const double gainFraction = std::clamp((k.maxGain - g0) / (k.maxGain - 1.0), 0.0, 1.0); // U
        const double gapThreshold = c.gapT + gainFraction * (c.gapT2 - c.gapT);
        const double drive =
            std::max(st.pk - gapThreshold * ad / (1.0 + k.thresholdWeight * st.e * c.zGapAll), 0.0);
        const double dNext = st.d + drive * k.gapRate;
        if (k.vIdle + dNext > k.knee)
        {
            // Reaching the knee: from there the diode takes over within the same step.
            st.d = k.knee - k.vIdle;
            g0Position = tables.positionOf(k.knee + P * st.e);
            g0 = GainCellTables::readPair(gainPairs, g0Position);
            excess = g0 * level - (k.aR + k.bR * k.knee) * ad;
            charging = excess > 0.0;
        }
        else
        {
            st.d = dNext;
        }
    }
    else
    {
        excess = lvl - thr * ad;
        charging = excess > 0.0;
    }

    // Step 8.
    if (charging)
    {
        const double slope = tables.slopeOfPair(gainPairs, g0Position);
        st.d += All ? chargeIncrement<false>(k, derived, excess, level, ad, slope)
                    : chargeIncrementOutOfLine(k, derived, excess, level, ad, slope);
    }

    // Step 9.
    if (k.vIdle + st.d + P * st.e > k.rail)
        st.d = k.rail - k.vIdle - P * st.e;

    // Steps 10 and 11.
    const double q = st.d - st.x;
    if constexpr (!All)
    {
        // Release with the carried 1/(1 + kRz*e), then the program state, p = X*zDrive/s with
        // s = 1 + X*zSat. The next step's release scale is taken straight from X: with
        // b = 1 + kRz*(1 - kZt)*e, 1 + kRz*e_new = (b*s + X*kRz*kZt*zDrive)/s, so the scale is
        // s/(b + X*(b*zSat + kRz*kZt*zDrive)), one division after X, and b and its slope are formed
        // while the release is still running. The new e has its own division, off that path.
        const double divisorBase = 1.0 + derived.kRzDecay * st.e;                    // b
        const double divisorSlope = divisorBase * derived.zSat + derived.kRzZtDrive; // its slope in X
        st.d = (st.d - k.kX * q) - (k.kRel * st.d) * st.releaseScale;
        if (k.kX > 0.0)
            st.x += k.kY * q;
        const double above = st.d + derived.idleAboveKnee;
        const double over = above > 0.0 ? above : 0.0; // X; one max instruction; NaN reaches d anyway
        const double sat = 1.0 + over * derived.zSat;  // s
        st.releaseScale = sat / (divisorBase + over * divisorSlope);
        st.e = st.e * derived.eDecay + (derived.kZtDrive * over) / sat;
    }
    else
    {
        st.d = st.d - (k.kRel / (1.0 + c.kRsAll * k.thresholdWeight * eStart + c.kRzAll * zrStart)) * st.d -
               k.kX * q;
        if (k.kX > 0.0)
            st.x += k.kY * q;
        // The level follower's drive a, by a product with 1/zSatAll: a division off the chain.
        const double followerDrive = std::max(absAfterEven - c.zThrAll, 0.0) * derived.invZSatAll;
        const double followerTarget = followerDrive > 0.0 ? derived.followerPower(followerDrive) : 0.0; // h
        st.z1 += (followerTarget - st.z1) * (followerTarget > st.z1 ? k.rateZ1a : k.rateZ1);
        const double programTarget = st.z1 / (st.z1 + 1.0); // w
        st.e += (programTarget - st.e) * (programTarget > st.e ? k.rateZup : k.rateZdn);
        double over = std::max(k.vIdle + st.d - k.knee, 0.0);
        over = over / (over + c.zrSatAll);
        st.zr += (over - st.zr) * (over > st.zr ? k.rateZrUp : k.rateZrDn);
    }

    // Step 12.
    if (k.vIdle + st.d + P * st.e > k.rail)
        st.d = k.rail - k.vIdle - P * st.e;

    // Step 13.
    position = tables.positionOf(k.vIdle + st.d + P * st.e);
    gLast = GainCellTables::readPair(gainPairs, position);
}
} // namespace

} // namespace korvane
