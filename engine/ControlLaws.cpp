/*
 * Turns a settings record and the model coefficients into the per-step constants a model runs on
 * at rate F. Input and output knobs read linearly interpolated dB tables. Attack and release times
 * follow power laws between per-ratio minimum and maximum times. One grid position, from the
 * attack grid and a ten-column release axis, serves every bilinear lookup into the 12×11 tables.
 * Ratio index 4 (ALL) switches to its own coefficients, where a NaN falls back to the ratio-mode
 * value.
 */
#include "engine/ControlLaws.h"

#include "engine/ControlTables.h"

#include <algorithm>
#include <cmath>

namespace korvane
{

namespace
{

double clamp01(double x) noexcept
{
    // NaN reads as 0 rather than propagating into a table index.
    return x > 0.0 ? (x < 1.0 ? x : 1.0) : 0.0;
}

double knobLaw(const std::array<float, controltables::knobTableSize>& table, double knob) noexcept
{
    // The knob spans 0..200. Capping i at 199 keeps i + 1 in range, so knob 1 gives i = 199 with
    // fraction 1 and reads entry 200 exactly. Knob 0.2025 gives p = 40.5, halfway between entries
    // 40 and 41.
    const double p = clamp01(knob) * 200.0;
    const int i = std::min(static_cast<int>(p), 199);
    return table[i] + static_cast<double>(table[i + 1] - table[i]) * (p - i);
}

double dbToGain(double db) noexcept
{
    // Example: -6 dB gives about 0.501.
    return std::pow(10.0, db / 20.0);
}

double orIfNaN(double value, double fallback) noexcept
{
    // A NaN in an ALL coefficient means it is unset, so the ratio-mode value applies.
    return std::isnan(value) ? fallback : value;
}

} // namespace

double inputLawDb(double knob) noexcept
{
    return knobLaw(controltables::inputLawDb, knob);
}
double outputLawDb(double knob) noexcept
{
    return knobLaw(controltables::outputLawDb, knob);
}
double inputGainFromKnob(double knob) noexcept
{
    return dbToGain(inputLawDb(knob));
}
double outputGainFromKnob(double knob) noexcept
{
    return dbToGain(outputLawDb(knob));
}

double attackSeconds(const ModelCoefficients& c, int ratio, double attackKnob) noexcept
{
    const int r = std::clamp(ratio, 0, 4);
    double tauMax = c.tauAmax, tauMin = c.tauAmin, gamma = c.gamA;
    if (r == 4)
    {
        tauMax = orIfNaN(c.tauAmaxAll, tauMax);
        tauMin = orIfNaN(c.tauAminAll, tauMin);
        gamma = orIfNaN(c.gamAAll, gamma);
    }
    // The knob is inverted, so knob 1 gives e = 0 and the shortest time, tauMin·kA[r]. The 1e-9
    // floor keeps kAtt = 1/(tauA·F) finite.
    const double e = clamp01(1.0 - clamp01(attackKnob));
    return std::max((std::pow(e, gamma) * (tauMax - tauMin) + tauMin) * c.kA[r], 1e-9);
}

double releaseSeconds(const ModelCoefficients& c, int ratio, double releaseKnob) noexcept
{
    const int r = std::clamp(ratio, 0, 4);
    double tauMax = c.tauRmax, tauMin = c.tauRmin, gamma = c.gamR, m = 1.0;
    if (r == 4)
    {
        m = c.kRall;
        // kRall scales ALL releases in every case. A NaN tauRmaxAll keeps all three ratio-mode
        // shape values.
        if (!std::isnan(c.tauRmaxAll))
        {
            tauMax = c.tauRmaxAll;
            tauMin = c.tauRminAll;
            gamma = c.gamRAll;
        }
    }
    // Knob 0.85 or above gives f = 0 (tauMin), and 0.10 or below gives f = 1 (tauMax). Knob 0.475
    // gives f = 0.5.
    const double f = clamp01((0.85 - clamp01(releaseKnob)) / 0.75);
    return m * (std::pow(f, gamma) * (tauMax - tauMin) + tauMin);
}

GridPosition gridPosition(double attackKnob, double releaseKnob) noexcept
{
    const auto& grid = controltables::attackGrid;
    GridPosition p;
    const double a = clamp01(attackKnob);
    int i = 0;
    // The strict < means a point equal to a is not counted: a == grid[3] gives segment 2 with h =
    // 1. The cap of 10 keeps segment + 1 within the 12 rows.
    for (int k = 1; k < controltables::attackPoints; ++k)
        if (grid[k] < a)
            ++i;
    p.segment = std::min(i, 10);
    p.h = (a - grid[p.segment]) / (grid[p.segment + 1] - grid[p.segment]);

    // Knob 1 gives column 9 with w = 1, which reads column 10.
    const double q = clamp01(releaseKnob) * 10.0;
    p.column = std::min(static_cast<int>(q), 9);
    p.w = q - p.column;
    return p;
}

double bilinear(const float (&block)[12][11], const GridPosition& p) noexcept
{
    const int i = p.segment, j = p.column;
    const double w = p.w, h = p.h;
    // The outer blend runs along attack (rows i, i+1) and the inner one along release (columns j,
    // j+1).
    return (1 - h) * ((1 - w) * block[i][j] + w * block[i][j + 1]) +
           h * ((1 - w) * block[i + 1][j] + w * block[i + 1][j + 1]);
}

double modelScale(int ratio, const GridPosition& p) noexcept
{
    return bilinear(controltables::scaleTable[std::clamp(ratio, 0, 4)], p);
}

ControlConstants computeControlConstants(const ModelCoefficients& c, const GainCellTables& tables,
                                         const CompressorSettings& s, double F) noexcept
{
    ControlConstants k;
    const int r = std::clamp(s.ratio, 0, 4);
    const bool all = r == 4;
    k.ratio = r;
    k.all = all;
    k.inputGain = inputGainFromKnob(s.input);
    k.outputGain = outputGainFromKnob(s.output);

    k.tauA = attackSeconds(c, r, s.attack);
    k.kAtt = 1.0 / (k.tauA * F);
    k.tauR = releaseSeconds(c, r, s.release);
    // The release is a one-pole coefficient. At F = 96000 and tauR = 0.1 it is 1 − exp(−1/9600) ≈
    // 1.04e-4.
    k.kRel = 1.0 - std::exp(-1.0 / (F * k.tauR));

    const GridPosition grid = gridPosition(s.attack, s.release);
    k.scale = modelScale(r, grid);
    k.invScale = 1.0 / k.scale;
    if (all)
        k.detectorGain = bilinear(controltables::allDetectorTable, grid) / k.scale;
    else
        k.detectorGain = std::pow(k.scale / 0.9520939767360688, -c.detKpow);

    if (all)
    {
        // The gap charge rate follows the scale at a fixed release position and the gap-charge
        // time, interpolated geometrically along the attack grid.
        GridPosition gapGrid = grid;
        // A fixed release column of 6 with w ≈ 0.66.
        const double q = 0.666 * 10.0;
        gapGrid.column = static_cast<int>(q);
        gapGrid.w = q - gapGrid.column;
        const double level = bilinear(controltables::scaleTable[4], gapGrid);
        const int i = grid.segment;
        const double lnA = std::log(c.gapC[i]), lnB = std::log(c.gapC[i + 1]);
        // Geometric blend: h = 0.5 gives sqrt(gapC[i]·gapC[i+1]) in milliseconds.
        const double gapMs = std::exp(lnA + (lnB - lnA) * grid.h);
        k.gapRate = level * c.gapScale / (gapMs * 0.001) / F;
    }

    k.diodeVoltage = all ? orIfNaN(c.dVtAll, c.dVt) : c.dVt;
    k.chargeScale = (all ? orIfNaN(c.dI0All, c.dI0) : c.dI0) * k.tauA;
    const double rMax = all ? orIfNaN(c.rMaxAll, c.rMax) : c.rMax;
    // An rMax that is not positive turns the series-resistance limit off (kR = 0).
    k.kR = rMax > 0.0 ? 1.0 / (rMax * k.tauA) : 0.0;
    k.asym = all ? orIfNaN(c.asymAll, c.asym) : c.asym;

    // kX is 0 in ALL mode or when tauX is not positive.
    k.kX = (c.tauX > 0.0 && !all) ? 1.0 / (c.tauX * F) : 0.0;
    k.kY = 1.0 / (c.tauY * F);
    k.kZt = 1.0 / (F * c.tauZ * (all ? 1.0 : c.kTz[r]));
    k.zDrive = c.kZ[r] * c.zGain;
    k.zSat = c.zSatN > 0.0 ? 1.0 / c.zSatN : 0.0;
    k.kPkFall = 1.0 / (F * c.tauPkAll);
    // The cap of 1 keeps a rise within one step. A tauPkUpAll that is not positive means an
    // instant rise.
    k.kPkRise = c.tauPkUpAll > 0.0 ? std::min(1.0 / (c.tauPkUpAll * F), 1.0) : 1.0;
    k.rateZup = 1.0 / (F * c.tauZupAll);
    k.rateZdn = 1.0 / (F * c.tauZdnAll);
    k.rateZ1a = 1.0 / (F * c.tauZ1aAll);
    k.rateZ1 = 1.0 / (F * c.tauZ1All);
    k.rateZrUp = 1.0 / (F * c.tauZrUpAll);
    k.rateZrDn = 1.0 / (F * c.tauZrDnAll);

    const GainCellTables::Family& family = tables.family(r);
    k.vIdle = all ? c.idleAll : c.idle;
    k.knee = all ? family.referenceVoltage : c.idle;
    k.kap = all ? c.kapAll : 1.0;
    k.aR = c.a[r];
    k.bR = c.b[r];
    k.invB = 1.0 / k.bR;
    k.programWeight = all ? 0.0 : 1.0;
    k.thresholdWeight = all ? c.zMaxAll : c.kZb;
    k.maxGain = family.maxGain;

    k.shaper = all ? controltables::shaperAll : controltables::shaperRatioModes;
    // Shaper entries 10 and 11 scale with 1/I, while entry 12 is used as is.
    k.x2 = k.shaper[10] / k.scale;
    k.kq = k.shaper[11] / k.scale;
    k.evenFloor = k.shaper[12];
    k.rail = tables.railVoltage[r];

    const int phi = all ? 1 : 0;
    const double u = c.preSatU[phi], m = c.preSatM[phi];
    // With the limiter off, its inverse fields keep their defaults.
    k.limiterOn = std::isfinite(u) && u > 0.0 && m > 0.0;
    if (k.limiterOn)
    {
        k.limiterInvU = 1.0 / u;
        k.limiterM = m;
        k.limiterInvM = 1.0 / m;
    }

    const double clipT = c.clipT[phi], clipN = c.clipN[phi];
    k.clipOn = clipT > 0.0 && std::isfinite(k.rail) && clipN > 0.0;
    if (k.clipOn)
    {
        k.clipRailGain = tables.lookup(family.gain, k.rail);
        // A gate of at least 0.001 dB keeps clipTop above a positive rail gain, so clipSpan stays
        // finite.
        k.clipTop = std::pow(10.0, std::max(c.clipGateDb, 0.001) / 20.0) * k.clipRailGain;
        k.clipSpan = 1.0 / (k.clipTop - k.clipRailGain);
        k.clipScale = 1.0 / (clipT * k.scale);
        k.clipN = clipN;
        k.clipInvN = 1.0 / clipN;
    }
    return k;
}

} // namespace korvane
