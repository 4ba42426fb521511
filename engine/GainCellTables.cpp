/*
 * Builds the sampled gain, distortion-depth and fade tables of both families from one coefficient
 * record, together with the monotone curve of ln rho they are sampled from. ResistanceCurve turns
 * 13 knots into a monotone cubic. build() first fixes the shared grid (xMin, step), samples each
 * family's gain through its curve, and derives depth and fade from that gain in dB. It then widens
 * each table into value/difference pairs and finally searches the finished gain tables for each
 * ratio's rail voltage. The constructor fills unit tables so that reads are defined before build()
 * runs, and standard() builds the default set once.
 */
#include "engine/GainCellTables.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvane
{

ResistanceCurve::ResistanceCurve(const std::array<double, 13>& knots, double v0, double dv) noexcept
    : v0_(v0), dv_(dv)
{
    // Lift decreasing knots so the gain never rises with voltage.
    y_[0] = knots[0];
    // The running maximum makes y_ nondecreasing, so a knot below its predecessor is lifted to it
    // and that segment's secant becomes zero.
    for (int k = 1; k < 13; ++k)
        y_[k] = std::max(y_[k - 1], knots[k]);

    std::array<double, 12> secant{};
    for (int k = 0; k < 12; ++k)
        secant[k] = (y_[k + 1] - y_[k]) / dv_;

    // The end slopes are the outer secants; lnRho also uses them for its linear extension beyond
    // the knots.
    m_[0] = secant[0];
    m_[12] = secant[11];
    for (int k = 1; k < 12; ++k)
    {
        const double prod = secant[k - 1] * secant[k];
        // Harmonic-mean slope 2ab/(a+b), e.g. secants 1 and 3 give 1.5. Because the secants are
        // never negative here, prod is zero only next to a flat segment, and a zero slope there
        // keeps each cubic piece from overshooting.
        m_[k] = prod > 0.0 ? 2.0 * prod / (secant[k - 1] + secant[k]) : 0.0;
    }
}

double ResistanceCurve::lnRho(double v) const noexcept
{
    // t counts knot spacings from v0, so t = 2.5 lies halfway between knots 2 and 3.
    const double t = (v - v0_) / dv_;
    if (t <= 0.0)
        return y_[0] + (v - v0_) * m_[0];
    if (t >= 12.0)
        return y_[12] + (v - (v0_ + 12.0 * dv_)) * m_[12];
    // Clamping to 11 keeps k + 1 within the 13 knots.
    const int k = std::min(static_cast<int>(t), 11);
    const double u = t - k;
    const double u2 = u * u, u3 = u2 * u;
    // Hermite basis on u in [0, 1]. The slopes are per volt, so they are scaled by dv_ to match u;
    // u = 0 gives y_[k] and u = 1 gives y_[k + 1].
    return (2 * u3 - 3 * u2 + 1) * y_[k] + (u3 - 2 * u2 + u) * dv_ * m_[k] + (3 * u2 - 2 * u3) * y_[k + 1] +
           (u3 - u2) * dv_ * m_[k + 1];
}

namespace
{

// Piecewise-linear map from a level in dB through descending breakpoints.
double piecewise(double g, const std::array<double, 6>& breakDb, const std::array<double, 6>& value) noexcept
{
    // breakDb descends. With the default depthDb/depthV, g = -10.5 lies between -9 and -12 and
    // gives 0.85 + 0.15 * 1.5 / 3 = 0.925; below the last breakpoint it gives value[5].
    if (g >= breakDb[0])
        return value[0];
    for (int i = 0; i < 5; ++i)
    {
        if (g >= breakDb[i + 1])
            return value[i + 1] +
                   (value[i] - value[i + 1]) * (g - breakDb[i + 1]) / (breakDb[i] - breakDb[i + 1]);
    }
    return value[5];
}

double toDb(double gain) noexcept
{
    // The 1e-9 floor keeps log10 finite, bottoming out at -180 dB.
    return 20.0 * std::log10(std::max(gain, 1e-9));
}

// Interleaves each entry with the float difference to the next one; the last entry's difference
// stays 0.0 from assign.
void pairUp(const std::vector<float>& table, std::vector<double>& pairs)
{
    pairs.assign(2 * table.size(), 0.0);
    for (size_t n = 0; n < table.size(); ++n)
    {
        pairs[2 * n] = table[n];
        if (n + 1 < table.size())
            pairs[2 * n + 1] = static_cast<double>(table[n + 1] - table[n]);
    }
}

} // namespace

GainCellTables::GainCellTables()
{
    // Unit tables with matching pairs, so any lookup before build() reads 1.0.
    for (Family* f : {&ratioModes, &all})
    {
        f->gain.assign(size, 1.0f);
        f->depth.assign(size, 1.0f);
        f->fade.assign(size, 1.0f);
        pairUp(f->gain, f->gainPairs);
        pairUp(f->fade, f->fadePairs);
        pairUp(f->depth, f->depthPairs);
    }
}

const GainCellTables& GainCellTables::standard()
{
    // A function-local static is initialised once, and C++ makes that initialisation thread-safe.
    static const GainCellTables tables = []
    {
        GainCellTables t;
        t.build(ModelCoefficients{});
        return t;
    }();
    return tables;
}

void GainCellTables::build(const ModelCoefficients& c)
{
    // The grid spans 24 knot spacings in 4095 steps, from 6 spacings below v0. With dv = 0.02 that
    // is 0.48 V, in steps of about 0.000117 V.
    xMin = c.v0 - 6.0 * c.dv;
    step = 24.0 * c.dv / (size - 1);
    invStep = 1.0 / step;

    std::array<double, 13> allKnots{};
    // Per-knot fallback: each ALL knot left NaN takes the ratio-mode knot.
    for (int k = 0; k < 13; ++k)
        allKnots[k] = std::isnan(c.lnRhoAll[k]) ? c.lnRho[k] : c.lnRhoAll[k];

    ratioModes.referenceVoltage = c.idle;
    ratioModes.idleVoltage = c.idle;
    all.referenceVoltage = std::isnan(c.kneeAll) ? c.idle : c.kneeAll;
    all.idleVoltage = c.idleAll;

    const std::array<double, 13>* knotSets[2] = {&c.lnRho, &allKnots};
    Family* families[2] = {&ratioModes, &all};
    for (int f = 0; f < 2; ++f)
    {
        Family& fam = *families[f];
        const ResistanceCurve curve(*knotSets[f], c.v0, c.dv);
        // Dividing by 1 + rho(v) makes the gain 1 at the reference voltage and lets it approach
        // maxGain as rho goes to 0.
        fam.maxGain = 1.0 + std::exp(curve.lnRho(fam.referenceVoltage));
        for (int n = 0; n < size; ++n)
            fam.gain[n] = static_cast<float>(fam.maxGain / (1.0 + std::exp(curve.lnRho(xMin + n * step))));

        // Read from the gain table just filled, so this line must follow that loop; fade then
        // depends on the gain relative to idle.
        const double idleDb = toDb(lookup(fam.gain, fam.idleVoltage));
        for (int n = 0; n < size; ++n)
        {
            const double g = toDb(fam.gain[n]);
            fam.depth[n] = static_cast<float>(piecewise(g, c.depthDb, c.depthV));
            fam.fade[n] = static_cast<float>(piecewise(g - idleDb, c.preFadeDb, c.preFadeV));
        }
        // Pairs are rebuilt here because the constructor's pairs describe the unit tables.
        pairUp(fam.gain, fam.gainPairs);
        pairUp(fam.fade, fam.fadePairs);
        pairUp(fam.depth, fam.depthPairs);
        // differs becomes the first index whose fade differs from fade[0]. If fade[0..9] are equal
        // it is 10, so fadeFlatCells is 9 and cells 0..8 interpolate between equal entries.
        int differs = 1;
        while (differs < size && fam.fade[differs] == fam.fade[0])
            ++differs;
        fam.fadeFlatCells = differs - 1;
    }

    for (int r = 0; r < 5; ++r)
    {
        if (std::isnan(c.railDb[r]))
        {
            // A NaN rail level means no rail; +inf makes the voltage unreachable.
            railVoltage[r] = std::numeric_limits<double>::infinity();
            continue;
        }
        const Family& fam = family(r);
        const std::vector<float>& t = fam.gain;
        const double p = gridPosition(fam.idleVoltage);
        // The idle gain lowered by railDb dB, e.g. 40 dB gives 0.01 times the idle gain.
        const double target = std::pow(10.0, -c.railDb[r] / 20.0) * lookup(t, fam.idleVoltage);
        // Left at the top of the grid when no cell crosses the target.
        double found = size - 1;
        // The search starts at the idle cell. An idle position below 1 starts at 0, and one at or
        // past size skips the loop.
        const int start = p >= 1.0 ? static_cast<int>(std::min(p, double(size))) : 0;
        for (int n = start; n <= size - 2; ++n)
        {
            // Requiring a strict drop also keeps the divisor on the next line nonzero.
            if (t[n + 1] <= target && t[n + 1] < t[n])
            {
                // Linear fraction of the cell, e.g. t[n] = 0.02, t[n + 1] = 0.005 and target 0.01
                // give 0.01 / 0.015 ≈ 0.667.
                found = n + std::clamp((t[n] - target) / (t[n] - t[n + 1]), 0.0, 1.0);
                break;
            }
        }
        railVoltage[r] = xMin + step * found;
    }
}

} // namespace korvane
