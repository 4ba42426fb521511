/*
 * A reference model of a compressor engine, built in layers that are prepared top-down and then
 * run block by block. Tables turn model coefficients into 4096-point gain, depth and fade curves
 * and per-ratio rail voltages. constantsFor turns knob settings into per-step constants at the
 * oversampled rate. Model runs each sample through a DC-blocked input, polyphase interpolation,
 * the control-voltage dynamics and the shaper, then decimation and the output stage with a delayed
 * dry blend. Core pairs a primary and a shadow Model so a ratio change crossfades between them,
 * and Engine runs linked, left and right Cores, fading between link modes and applying dry/wet mix
 * and output gain. prepare must run before process, because the ring positions, filters and
 * constants it sets are what process reads.
 */
#include "ReferenceEngine.h"

#include "engine/ControlTables.h"
#include "engine/TrackFilterTaps.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvane::reference
{

namespace
{
using namespace controltables;
constexpr double pi = std::numbers::pi;

int samplesFor(double seconds, double fs)
{
    return std::max(1, static_cast<int>(std::lround(seconds * fs)));
}

// NaN marks a coefficient as absent, so lookups fall back to the ratio-mode value when this
// returns false.
bool given(double v)
{
    return !std::isnan(v);
}

// Linear slew by at most step per call, clamped so it never passes target; an equal value is left
// unchanged.
void moveTowards(double& value, double target, double step)
{
    if (value < target)
        value = std::min(value + step, target);
    else if (value > target)
        value = std::max(value - step, target);
}

// Piecewise-linear table over six descending breakpoints.
double breakpoints(double x, const std::array<double, 6>& at, const std::array<double, 6>& value)
{
    // at[] must descend; x at or above at[0] returns value[0], x below at[5] holds value[5], and
    // between two breakpoints the value is interpolated linearly.
    if (x >= at[0])
        return value[0];
    for (int i = 0; i < 5; ++i)
        if (x >= at[i + 1])
            return value[i + 1] + (value[i] - value[i + 1]) * (x - at[i + 1]) / (at[i] - at[i + 1]);
    return value[5];
}

// Maps the knob 0..1 onto 200 intervals of the dB law, so the law needs at least 201 entries; knob
// 0.5 gives p = 100 and law[100] exactly, while knob 1 gives p = 200, i is clamped to 199 and the
// fraction 1 reads law[200].
double knobGain(const std::array<float, knobTableSize>& law, double knob)
{
    const double p = std::clamp(knob, 0.0, 1.0) * 200.0;
    const int i = std::min(static_cast<int>(p), 199);
    const float difference = law[i + 1] - law[i];
    return std::pow(10.0, (law[i] + difference * (p - i)) / 20.0);
}

// The kaiser-windowed linear-phase low-pass of the Mix engine.
std::vector<double> kaiserTaps(int factor, int Gh)
{
    const double beta = factor == 4 ? 22.469 : factor == 2 ? 21.75 : 17.375;
    const double cutoff = factor == 4 ? 0.49344 : factor == 2 ? 0.27844 : 0.13375; // of fs
    // The zeroth-order modified Bessel function by its power series; each term is the previous one
    // times (x/2k)^2, truncated after 39 terms.
    const auto i0 = [](double x)
    {
        double term = 1, sum = 1;
        for (int k = 1; k < 40; ++k)
        {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    };
    // 2M+1 taps symmetric about M give a linear-phase filter delaying M oversampled steps; factor
    // 4 with Gh 43 gives M = 172 and 345 taps.
    const int M = factor * Gh;
    std::vector<double> h(static_cast<size_t>(2 * M + 1));
    double total = 0;
    for (int n = 0; n <= 2 * M; ++n)
    {
        const double d = n - M;
        // The max with 0 keeps the square root's argument from going negative through rounding at
        // the two end taps.
        const double w = i0(beta * std::sqrt(std::max(1.0 - (d / M) * (d / M), 0.0))) / i0(beta);
        // cutoff is given as a fraction of the base rate; dividing by factor restates it against
        // the oversampled rate the taps run at.
        const double fc = cutoff / factor; // of F
        // The sinc's limit at d = 0 is 2fc, which avoids dividing by zero.
        const double ideal = d == 0 ? 2.0 * fc : std::sin(2.0 * pi * fc * d) / (pi * d);
        h[n] = ideal * w;
        total += h[n];
    }
    // Normalises to unity DC gain; the interpolator multiplies by factor to make up for the zeros
    // stuffed between input samples.
    for (double& v : h)
        v /= total;
    return h;
}
} // namespace

// ---- Tables --------------------------------------------------------------------------------------

Tables::Tables(const ModelCoefficients& c)
{
    // The grid spans v0 - 6 dv to v0 + 18 dv in 4095 steps. xMin and step must be set here, before
    // the loop below, because lookup reads them while the tables are still being built.
    xMin = c.v0 - 6.0 * c.dv;
    step = 24.0 * c.dv / 4095.0;
    // Family 0 serves ratios 0 to 3 and family 1 the all mode (ratio 4), which uses the All
    // coefficients wherever they are given.
    for (int f = 0; f < 2; ++f)
    {
        // The resistance curve: monotone cubic Hermite through 13 knots, extended linearly.
        std::array<double, 13> y{};
        // A running maximum forces the knots non-decreasing, so every secant is at least 0 and the
        // spline below cannot fall.
        for (int k = 0; k < 13; ++k)
        {
            const double value = f == 1 && given(c.lnRhoAll[k]) ? c.lnRhoAll[k] : c.lnRho[k];
            y[k] = k == 0 ? value : std::max(y[k - 1], value);
        }
        std::array<double, 12> secant{};
        for (int k = 0; k < 12; ++k)
            secant[k] = (y[k + 1] - y[k]) / c.dv;
        std::array<double, 13> m{};
        m[0] = secant[0];
        m[12] = secant[11];
        // Interior slopes are the harmonic mean of the neighbouring secants, or 0 when either is
        // 0, which keeps the Hermite curve monotone; secants 1 and 3 give 2*1*3/4 = 1.5.
        for (int k = 1; k < 12; ++k)
            m[k] = secant[k - 1] * secant[k] > 0 ? 2 * secant[k - 1] * secant[k] / (secant[k - 1] + secant[k])
                                                 : 0;
        const auto rho = [&](double v)
        {
            // t counts knots from v0; outside 0..12 the curve continues as a straight line with
            // the end slope.
            const double t = (v - c.v0) / c.dv;
            double s;
            if (t <= 0)
                s = y[0] + (v - c.v0) * m[0];
            else if (t >= 12)
                s = y[12] + (v - (c.v0 + 12 * c.dv)) * m[12];
            else
            {
                // The min keeps k+1 at most 12 when t rounds to just under 12.
                const int k = std::min(static_cast<int>(t), 11);
                const double u = t - k;
                s = (2 * u * u * u - 3 * u * u + 1) * y[k] + (u * u * u - 2 * u * u + u) * c.dv * m[k] +
                    (3 * u * u - 2 * u * u * u) * y[k + 1] + (u * u * u - u * u) * c.dv * m[k + 1];
            }
            // The spline runs over the logarithm of the resistance, so exp returns the resistance
            // itself, which is always positive.
            return std::exp(s);
        };

        Family& fam = family[f];
        fam.referenceVoltage = f == 1 && given(c.kneeAll) ? c.kneeAll : c.idle;
        // gain = maxGain / (1 + rho(v)) equals 1 at the reference voltage and never rises as v
        // grows, because rho does not fall.
        fam.maxGain = 1 + rho(fam.referenceVoltage);
        fam.gain.resize(size);
        for (int n = 0; n < size; ++n)
            fam.gain[n] = static_cast<float>(fam.maxGain / (1 + rho(xMin + n * step)));
        // The gain at the idle voltage in dB, floored at 1e-9 so the log stays finite; the fade
        // table is indexed by gain relative to this.
        const double idleDb = 20 * std::log10(std::max(lookup(fam.gain, f == 1 ? c.idleAll : c.idle), 1e-9));
        fam.depth.resize(size);
        fam.fade.resize(size);
        for (int n = 0; n < size; ++n)
        {
            const double g = 20 * std::log10(std::max(static_cast<double>(fam.gain[n]), 1e-9));
            fam.depth[n] = static_cast<float>(breakpoints(g, c.depthDb, c.depthV));
            fam.fade[n] = static_cast<float>(breakpoints(g - idleDb, c.preFadeDb, c.preFadeV));
        }
    }
    // One rail for each ratio 0..4; a NaN coefficient gives an infinite rail, so the rail clamps
    // never trigger and clipping stays off for that ratio.
    for (int r = 0; r < 5; ++r)
    {
        if (std::isnan(c.railDb[r]))
        {
            rail[r] = INFINITY;
            continue;
        }
        const std::vector<float>& T = family[r == 4 ? 1 : 0].gain;
        const double idle = r == 4 ? c.idleAll : c.idle;
        // Scans upward from the idle position for the first cell where the gain falls to railDb
        // below the idle gain (railDb 20 targets 0.1 times it), interpolating the crossing inside
        // that cell; with no crossing, the rail sits at the top of the grid.
        const double p = (idle - xMin) / step;
        const double target = std::pow(10.0, -c.railDb[r] / 20) * lookup(T, idle);
        double at = 4095;
        // Starts at the cell holding idle, or at 0 when idle lies below the second grid point.
        for (int n = static_cast<int>(p) < 1 ? 0 : static_cast<int>(p); n <= 4094; ++n)
            if (T[n + 1] <= target && T[n + 1] < T[n])
            {
                at = n + std::clamp((T[n] - target) / (T[n] - T[n + 1]), 0.0, 1.0);
                break;
            }
        rail[r] = xMin + step * at;
    }
}

double Tables::position(double v) const
{
    // The clamp to 4094.999 keeps i+1 at most 4095, a valid index; voltages outside the grid read
    // the value at its edge.
    return std::clamp((v - xMin) / step, 0.0, 4094.999);
}

double Tables::lookup(const std::vector<float>& t, double v) const
{
    const double p = position(v);
    const int i = static_cast<int>(p);
    const float difference = t[i + 1] - t[i];
    return t[i] + difference * (p - i);
}

double Tables::slope(const std::vector<float>& t, double v) const
{
    // The forward difference of the cell that holds v, so the slope is constant within a cell and
    // the edge cells serve voltages off the grid.
    const int i = static_cast<int>(position(v));
    const float difference = t[i + 1] - t[i];
    return difference / step;
}

// ---- Control laws --------------------------------------------------------------------------------

Constants constantsFor(const ModelCoefficients& c, const Tables& t, const CompressorSettings& s, double F)
{
    Constants k;
    // Ratios are clamped to 0..4, and only 4 selects the all mode with its own table family and
    // coefficients.
    k.r = std::clamp(s.ratio, 0, 4);
    k.all = k.r == 4;
    const bool all = k.all;
    // The all-mode variant wins only in the all mode and only when the coefficient is given.
    const auto pick = [all](double ratioModes, double allVariant)
    { return all && given(allVariant) ? allVariant : ratioModes; };
    k.gainIn = knobGain(inputLawDb, s.input);
    k.gainOut = knobGain(outputLawDb, s.output);

    // Attack 1 gives e = 0 and the shortest time tauAmin * kA, while attack 0 gives tauAmax * kA;
    // the 1e-9 floor keeps the later divisions by tauA finite.
    const double e = std::clamp(1 - s.attack, 0.0, 1.0);
    const double tauAmax = pick(c.tauAmax, c.tauAmaxAll), tauAmin = pick(c.tauAmin, c.tauAminAll);
    k.tauA =
        std::max((std::pow(e, pick(c.gamA, c.gamAAll)) * (tauAmax - tauAmin) + tauAmin) * c.kA[k.r], 1e-9);

    // Release at or below 0.1 gives f = 1 and the longest time, at or above 0.85 gives f = 0 and
    // the shortest; release 0.475 gives f = 0.5.
    const double f = std::clamp((0.85 - s.release) / 0.75, 0.0, 1.0);
    double tauR;
    if (all && given(c.tauRmaxAll))
        tauR = c.kRall * (std::pow(f, c.gamRAll) * (c.tauRmaxAll - c.tauRminAll) + c.tauRminAll);
    else
        tauR = (all ? c.kRall : 1.0) * (std::pow(f, c.gamR) * (c.tauRmax - c.tauRmin) + c.tauRmin);
    // A one-pole coefficient for the release time constant at the oversampled rate F.
    k.kRel = 1 - std::exp(-1 / (F * tauR));

    // Bilinear reads over the attack grid and the release positions.
    const double H = std::clamp(s.attack, 0.0, 1.0);
    // i counts the grid points after the first that lie below H, giving the cell with
    // attackGrid[i] < H <= attackGrid[i+1] on an ascending grid; the clamp keeps i+1 inside the
    // table.
    int i = 0;
    for (int g = 1; g < attackPoints; ++g)
        if (attackGrid[g] < H)
            ++i;
    i = std::min(i, 10);
    const double hA = (H - attackGrid[i]) / (attackGrid[i + 1] - attackGrid[i]);
    const auto bilinear = [&](const float(&B)[attackPoints][releasePositions], double q)
    {
        // The clamp makes release 1 (q = 10) read j = 9 with w = 1, the last column.
        const int j = std::min(static_cast<int>(q), 9);
        const double w = q - j;
        return (1 - hA) * ((1 - w) * B[i][j] + w * B[i][j + 1]) +
               hA * ((1 - w) * B[i + 1][j] + w * B[i + 1][j + 1]);
    };
    const double q = std::clamp(s.release, 0.0, 1.0) * 10;
    k.I = bilinear(scaleTable[k.r], q);
    k.J = all ? bilinear(allDetectorTable, q) / k.I : std::pow(k.I / 0.9520939767360688, -c.detKpow);
    if (all)
    {
        // Reads the ratio-4 table at a fixed release position and interpolates the gap coefficient
        // log-linearly along attack to set the per-step gap charge rate.
        const double L = bilinear(scaleTable[4], 6.66);
        const double N = std::exp(std::log(c.gapC[i]) + (std::log(c.gapC[i + 1]) - std::log(c.gapC[i])) * hA);
        k.gapRate = L * c.gapScale / (N * 0.001) / F;
    }

    k.Ud = pick(c.dVt, c.dVtAll);
    k.Vd = pick(c.dI0, c.dI0All) * k.tauA;
    const double rMax = pick(c.rMax, c.rMaxAll);
    // A non-positive rMax gives kR = 0, so the charge limiter Z in dynamics stays at 1.
    k.kR = rMax > 0 ? 1 / (rMax * k.tauA) : 0;
    k.asym = pick(c.asym, c.asymAll);
    k.kAtt = 1 / (k.tauA * F);
    // kX is 0 in the all mode or when tauX is not positive, which turns off the x_ follower in
    // dynamics.
    k.kX = c.tauX > 0 && !all ? 1 / (c.tauX * F) : 0;
    k.kY = 1 / (c.tauY * F);
    k.kZt = 1 / (F * c.tauZ * (all ? 1.0 : c.kTz[k.r]));
    k.zDrive = c.kZ[k.r] * c.zGain;
    k.zSat = c.zSatN > 0 ? 1 / c.zSatN : 0;
    k.kPkFall = 1 / (F * c.tauPkAll);
    // kPkRise of 1 or more means an instant rise, and dynamics then uses a peak hold with
    // exponential fall.
    k.kPkRise = c.tauPkUpAll > 0 ? std::min(1 / (c.tauPkUpAll * F), 1.0) : 1;
    const auto rate = [F](double tau) { return 1 / (F * tau); };
    k.rateZup = rate(c.tauZupAll);
    k.rateZdn = rate(c.tauZdnAll);
    k.rateZ1a = rate(c.tauZ1aAll);
    k.rateZ1 = rate(c.tauZ1All);
    k.rateZrUp = rate(c.tauZrUpAll);
    k.rateZrDn = rate(c.tauZrDnAll);

    const Family& fam = t.family[all ? 1 : 0];
    k.vIdle = all ? c.idleAll : c.idle;
    k.knee = all ? fam.referenceVoltage : c.idle;
    k.kap = all ? c.kapAll : 1;
    k.aR = c.a[k.r];
    k.bR = c.b[k.r];
    // P = 0 in the all mode, so e_ there shapes only the threshold and the release, not the
    // control voltage.
    k.P = all ? 0 : 1;
    k.kz = all ? c.zMaxAll : c.kZb;
    k.Gmax = fam.maxGain;
    k.shaper = all ? shaperAll : shaperRatioModes;
    k.x2 = k.shaper[10] / k.I;
    k.kq = k.shaper[11] / k.I;
    k.evenFloor = k.shaper[12];
    k.rail = t.rail[k.r];

    const int phi = all ? 1 : 0;
    k.limiterU = c.preSatU[phi];
    k.limiterM = c.preSatM[phi];
    // The pre-shaper limiter needs a finite positive U and a positive exponent M.
    k.limiter = std::isfinite(k.limiterU) && k.limiterU > 0 && k.limiterM > 0;
    // Clipping needs a finite rail, which a NaN rail coefficient never provides.
    k.clip = c.clipT[phi] > 0 && std::isfinite(k.rail) && c.clipN[phi] > 0;
    if (k.clip)
    {
        k.gRail = t.lookup(fam.gain, k.rail);
        // clipTop sits at least 0.001 dB above the rail gain so clipSpan stays finite; process
        // then ramps the clip amount from 0 at clipTop to 1 at gRail.
        k.clipTop = std::pow(10.0, std::max(c.clipGateDb, 0.001) / 20) * k.gRail;
        k.clipSpan = 1 / (k.clipTop - k.gRail);
        k.clipScale = 1 / (c.clipT[phi] * k.I);
        k.clipN = c.clipN[phi];
    }
    return k;
}

// ---- Filters -------------------------------------------------------------------------------------

void Biquad::design(double w0, double q)
{
    // A second-order high-pass in cookbook form with coefficients normalised by 1 + alpha; w0 is
    // in radians per sample and alpha is sin(w0)/q.
    const double alpha = std::sin(w0) / q, cw = std::cos(w0);
    b0 = b2 = (1 + cw) / 2 / (1 + alpha);
    b1 = -(1 + cw) / (1 + alpha);
    a1 = -2 * cw / (1 + alpha);
    a2 = (1 - alpha) / (1 + alpha);
}

double Biquad::run(double x)
{
    // Transposed direct form II: the output needs only s1, and each state update uses the new
    // output.
    const double y = b0 * x + s1;
    s1 = b1 * x - a1 * y + s2;
    s2 = b2 * x - a2 * y;
    return y;
}

void FirstOrder::highPass(double fc, double fs)
{
    // A bilinear first-order high-pass prewarped at fc; b0 + b1 = 0 gives zero gain at DC.
    const double t = 1 / std::tan(pi * fc / fs);
    b0 = t / (t + 1);
    b1 = -t / (t + 1);
    a1 = (1 - t) / (t + 1);
}

void FirstOrder::shelf(double fz, double fp, double fs)
{
    // A bilinear first-order shelf with its zero at fz and pole at fp: the DC gain is
    // (b0+b1)/(1+a1) = 1 and the Nyquist gain is Kp/Kz, a boost when fp > fz.
    const double Kz = std::tan(pi * fz / fs), Kp = std::tan(pi * fp / fs);
    b0 = (1 / Kz + 1) / (1 / Kp + 1);
    b1 = (1 - 1 / Kz) / (1 / Kp + 1);
    a1 = (1 - 1 / Kp) / (1 / Kp + 1);
}

double FirstOrder::run(double x)
{
    // Direct form I, keeping one past input and one past output.
    const double y = b0 * x + b1 * xPrev - a1 * yPrev;
    xPrev = x;
    yPrev = y;
    return y;
}

// ---- Model ---------------------------------------------------------------------------------------

void Model::Ramp::advance()
{
    // On the last step the value snaps to target, so accumulated rounding cannot leave it short.
    if (counter > 0)
    {
        value += step;
        if (--counter == 0)
            value = target;
    }
}

void Model::Ramp::rampTo(double t, int length)
{
    target = t;
    // No ramp when the value already equals the target; otherwise length must be positive, which
    // samplesFor guarantees for the lengths used here.
    counter = value == t ? 0 : length;
    if (counter > 0)
        step = (t - value) / length;
}

void Model::prepare(double fs)
{
    fs_ = fs;
    // Oversampling is 4x below 60 kHz, 2x below 120 kHz and 1x above, so 48 kHz runs at F = 192
    // kHz.
    factor_ = fs < 60000 ? 4 : fs < 120000 ? 2 : 1;
    F_ = fs * factor_;
    Gh_ = factor_ == 1 ? 60 : 43;
    // The stored taps have fixed latencies; the Kaiser path delays M steps both when interpolating
    // and when decimating, which is 2 * Gh base samples in all, 86 at 48 kHz.
    if (lowLatency_)
    {
        const auto stored = trackFilterTaps(factor_);
        h_.assign(stored.begin(), stored.end());
        latency_ = factor_ == 4 ? 4 : factor_ == 2 ? 7 : 13;
    }
    else
    {
        h_ = kaiserTaps(factor_, Gh_);
        latency_ = 2 * Gh_;
    }
    // The HF history covers 2*Gh+2 base samples, enough for the read that lags by latency/2.
    Jlen_ = 2 * Gh_ + 2;
    hfHistory_.assign(static_cast<size_t>(Jlen_), 0.0);
    for (Channel& ch : ch_)
    {
        ch.inputDc.design(18.9350072417164 / fs, 1.3998);
        ch.sidechainDc.design(18.9350072417164 / fs, 1.3998);
        ch.outputDc.design(45.33443862836215 / fs, 1.4388);
        ch.hfHighPass.highPass(std::min(0.49 * fs, 1680.0), fs);
    }
    designSidechainFilters();
    gainRampLength_ = samplesFor(0.05, fs);
    matchRampLength_ = samplesFor(0.01, fs);
    // previousRatio -1 stops the first applySettings from treating a family switch, and running
    // false makes the gains jump rather than ramp.
    previousRatio_ = -1;
    running_ = false;
    // Settings are applied before reset because reset jumps the gain ramps to the new constants.
    applySettings(settings_);
    reset();
}

void Model::applySettings(const CompressorSettings& s)
{
    settings_ = s;
    const Constants next = constantsFor(c_, tables_, s, F_);
    // While running, input and output gain changes ramp over 50 ms; the engaged flag is faded in
    // process instead.
    if (running_)
    {
        if (next.gainIn != gin_.target)
            gin_.rampTo(next.gainIn, gainRampLength_);
        if (next.gainOut != gout_.target)
            gout_.rampTo(next.gainOut, gainRampLength_);
    }
    else
    {
        gin_.jump(next.gainIn);
        gout_.jump(next.gainOut);
        engaged_ = s.engaged ? 1 : 0;
    }
    // When moving between the all mode and the ratio modes, the total voltage vIdle + d + P*e is
    // folded into d under the new vIdle and the family-specific states are cleared, so the gain
    // does not jump.
    if (running_ && previousRatio_ >= 0 && (previousRatio_ == 4) != next.all)
    {
        d_ = d_ + k_.P * e_ + k_.vIdle - next.vIdle;
        e_ = x_ = pk_ = z1_ = zr_ = 0;
    }
    previousRatio_ = next.r;
    k_ = next;
    // The new constants may carry a lower rail, so the voltage is clamped to it at once.
    if (k_.vIdle + d_ + k_.P * e_ > k_.rail)
        d_ = k_.rail - k_.vIdle - k_.P * e_;
}

void Model::designSidechainFilters()
{
    constexpr double corners[3][2] = {{35.2, 98.9}, {268.8, 464}, {1207.7, 3413.3}};
    // Corners are held below 0.49 fs so tan in the filter designs stays finite and under Nyquist.
    const double limit = 0.49 * fs_;
    for (Channel& ch : ch_)
    {
        // The sidechain high-pass is redesigned only when enabled; process runs it only then.
        if (scfHz_ > 0)
            ch.sidechainHighPass.highPass(std::min(limit, scfHz_), fs_);
        for (int i = 0; i < 3; ++i)
            ch.punch[i].shelf(std::min(limit, corners[i][0]), std::min(limit, corners[i][1]), fs_);
    }
}

void Model::setSidechainOptions(double scfHz, bool punch, bool ext, double extDb)
{
    scfHz_ = scfHz;
    punch_ = punch;
    ext_ = ext;
    extGain_ = ext ? std::pow(10.0, extDb / 20) : 1;
    designSidechainFilters();
    const double oldTarget = scTarget_;
    // The sidechain path is wanted whenever any of the three options is on.
    scTarget_ = scfHz > 0 || punch || ext ? 1 : 0;
    if (!running_)
        scFade_ = scTarget_;
    else if (oldTarget <= 0 && scTarget_ >= 1 && scFade_ <= 0)
        for (Channel& ch : ch_)
        {
            ch.sidechainDc = ch.inputDc;
            ch.sidechain = ch.main;
            ch.sidechainHighPass.xPrev = ch.sidechainHighPass.yPrev = 0;
            for (FirstOrder& section : ch.punch)
                section.xPrev = section.yPrev = 0;
        }
}

double Model::hfGainReduction(double gRef) const
{
    // Gain reduction in positive dB against gRef; a gain at or above gRef gives 0, and half of
    // gRef gives about 6.02 dB.
    return std::max(-20 * std::log10(std::max(gLast_ / gRef, 1e-12)), 0.0);
}

void Model::setHf(bool on)
{
    const double target = on ? 1 : 0;
    if (target == hfTarget_)
        return;
    hfTarget_ = target;
    if (!running_)
        hfValue_ = target;
    else if (target >= 1 && hfValue_ <= 0)
    {
        // Turning HF on from fully off fills the history with the present reduction, so the lagged
        // read does not start from zero.
        std::fill(hfHistory_.begin(), hfHistory_.end(), hfGainReduction(idleGain()));
        for (Channel& ch : ch_)
            ch.hfHighPass.xPrev = ch.hfHighPass.yPrev = 0;
    }
}

void Model::setMatch(double gain)
{
    if (gain != match_.target)
        match_.rampTo(gain, matchRampLength_);
}

double Model::gainReductionDb() const
{
    // 0 dB at the idle gain and negative while compressing, floored at -120 dB.
    return 20 * std::log10(std::max(gLast_ / idleGain(), 1e-6));
}

void Model::reset()
{
    for (Channel& ch : ch_)
    {
        ch.main.fill(0);
        ch.sidechain.fill(0);
        ch.oversampled.fill(0);
        ch.raw.fill(0);
        for (Biquad* b : {&ch.inputDc, &ch.sidechainDc, &ch.outputDc})
            b->s1 = b->s2 = 0;
        for (FirstOrder* f :
             {&ch.sidechainHighPass, &ch.hfHighPass, &ch.punch[0], &ch.punch[1], &ch.punch[2]})
            f->xPrev = f->yPrev = 0;
    }
    std::fill(hfHistory_.begin(), hfHistory_.end(), 0.0);
    // Fades jump to their targets, and the state voltages clear so the model restarts at the idle
    // gain.
    scFade_ = scTarget_;
    hfValue_ = hfTarget_;
    base_ = over_ = 0;
    hfPos_ = 0;
    gin_.jump(k_.gainIn);
    gout_.jump(k_.gainOut);
    d_ = e_ = x_ = pk_ = z1_ = zr_ = 0;
    running_ = false;
    match_.jump(match_.target);
    engaged_ = settings_.engaged ? 1 : 0;
    gLast_ = idleGain();
}

void Model::copyStateFrom(const Model& o)
{
    // Copies the running scalars, ramps and HF history but not the constants or channel rings and
    // filters; callers apply settings first and use copyChannelFrom for the rings.
    base_ = o.base_;
    over_ = o.over_;
    hfPos_ = o.hfPos_;
    previousRatio_ = o.previousRatio_;
    running_ = o.running_;
    gin_ = o.gin_;
    gout_ = o.gout_;
    engaged_ = o.engaged_;
    match_ = o.match_;
    d_ = o.d_, e_ = o.e_, x_ = o.x_, pk_ = o.pk_, z1_ = o.z1_, zr_ = o.zr_, gLast_ = o.gLast_;
    scFade_ = o.scFade_;
    scTarget_ = o.scTarget_;
    hfValue_ = o.hfValue_;
    hfTarget_ = o.hfTarget_;
    hfHistory_ = o.hfHistory_;
}

void Model::copyChannelFrom(const Model& o, int src, int dst)
{
    ch_[dst] = o.ch_[src];
    // The HF history is shared by both channels, so it follows whenever channel 0 takes part.
    if (src == 0 || dst == 0)
        hfHistory_ = o.hfHistory_;
}

// Steps 2 to 13 of the control voltage for one oversampled step; returns the new gain.
double Model::dynamics(double L, double absAfterEven)
{
    const Family& fam = family();
    const double eStart = e_, zrStart = zr_;
    // ad shrinks the threshold as e_ grows under kz.
    const double ad = 1 / (1 + k_.kz * e_); // 2
    double v = k_.vIdle + d_ + k_.P * e_;
    double G0 = tables_.lookup(fam.gain, v), Gp = tables_.slope(fam.gain, v); // 3
    const double lvl = G0 * L;                                                // 4
    // With kap = 1 in the ratio modes the knee cancels and the threshold is aR + bR*(vIdle + d).
    const double thr = k_.aR + k_.bR * (k_.knee + k_.kap * (d_ + k_.vIdle - k_.knee));
    double E = lvl - thr * ad; // 5
    // Either a hold with exponential fall or a two-rate one-pole follower of the level.
    if (k_.kPkRise >= 1)       // 6
        pk_ = std::max((1 - k_.kPkFall) * pk_, lvl);
    else
        pk_ = pk_ + (lvl - pk_) * (lvl > pk_ ? k_.kPkRise : k_.kPkFall);

    bool charge = true;
    // In the all mode, below the knee, d is charged at the gap rate instead of through the solve;
    // if that would pass the knee, d stops at the knee and the normal charge goes on with G0, Gp
    // and E read again there.
    if (k_.all && k_.gapRate > 0 && d_ + k_.vIdle < k_.knee) // 7
    {
        // U is 0 at Gmax and 1 at unity gain, blending the two gap thresholds.
        const double U = std::clamp((k_.Gmax - G0) / (k_.Gmax - 1), 0.0, 1.0);
        const double drive =
            std::max(pk_ - (c_.gapT + U * (c_.gapT2 - c_.gapT)) * ad / (1 + k_.kz * e_ * c_.zGapAll), 0.0);
        const double dNext = d_ + drive * k_.gapRate;
        if (k_.vIdle + dNext > k_.knee)
        {
            d_ = k_.knee - k_.vIdle;
            v = k_.knee + k_.P * e_;
            G0 = tables_.lookup(fam.gain, v);
            Gp = tables_.slope(fam.gain, v);
            E = G0 * L - (k_.aR + k_.bR * k_.knee) * ad;
        }
        else
        {
            d_ = dNext;
            charge = false;
        }
    }
    if (charge && E > 0) // 8
    {
        const double S = E / k_.bR;
        const double W = k_.Vd / k_.Ud;
        // Solves g = Vd*(exp((S-g)/Ud) - 1) by three Newton steps, starting from the linearised
        // answer W*S/(W+1) for small S and a log estimate otherwise; the exponent is capped at 40
        // to prevent overflow.
        double g = S <= 4 * k_.Ud ? W * S / (W + 1) : std::max(S - k_.Ud * std::log(S / k_.Vd + 1), 0.0);
        double ex = 1;
        for (int n = 0; n < 3; ++n)
        {
            ex = std::exp(std::min((S - g) / k_.Ud, 40.0));
            g = std::max(g - (g - (ex - 1) * k_.Vd) / (ex * W + 1), 0.0);
        }
        // Z scales the charge down as g rises when kR is positive.
        const double Z = 1 / (1 + k_.kR * g);
        // Only a falling gain slope enters Jac; dividing the charge by this linearised feedback
        // term keeps a large kAtt step from overshooting.
        const double Jac = ad * k_.kap - L * std::min(Gp, 0.0) / k_.bR;
        d_ = d_ + k_.kAtt * g * Z / (1 + Jac * (ex * W / (ex * W + 1)) * Z * Z * k_.kAtt);
    }
    // Charging can pass the rail, so the voltage is clamped before the release.
    if (k_.vIdle + d_ + k_.P * e_ > k_.rail) // 9
        d_ = k_.rail - k_.vIdle - k_.P * e_;

    const double q = d_ - x_; // 10
    // The release slows as the start-of-step e and zr grow, and kX pulls d toward the slower x_
    // follower.
    const double divisor =
        k_.all ? 1 + c_.kRsAll * k_.kz * eStart + c_.kRzAll * zrStart : 1 + c_.kRz * eStart;
    d_ = d_ - (k_.kRel / divisor) * d_ - k_.kX * q;
    if (k_.kX > 0)
        x_ = x_ + k_.kY * q;

    if (!k_.all) // 11
    {
        // In the ratio modes e_ follows the excess above the knee, bent by X*zDrive/(1 + X*zSat)
        // when zSat is positive.
        const double X = std::max(k_.vIdle + d_ - k_.knee, 0.0);
        double p = X * k_.zDrive;
        if (k_.zSat > 0)
            p = p / (1 + X * k_.zSat);
        e_ = e_ + (p - e_) * k_.kZt;
    }
    else
    {
        // In the all mode z1 follows a power of the level above zThrAll with separate rise and
        // fall rates, e_ follows z1/(z1+1) and so stays below 1, and zr follows the saturated
        // excess above the knee.
        const double a = std::max(absAfterEven - c_.zThrAll, 0.0) / c_.zSatAll;
        const double h = a > 0 ? std::pow(a, c_.zPowAll) : 0;
        z1_ = z1_ + (h - z1_) * (h > z1_ ? k_.rateZ1a : k_.rateZ1);
        const double w = z1_ / (z1_ + 1);
        e_ = e_ + (w - e_) * (w > e_ ? k_.rateZup : k_.rateZdn);
        double X = std::max(k_.vIdle + d_ - k_.knee, 0.0);
        X = X / (X + c_.zrSatAll);
        zr_ = zr_ + (X - zr_) * (X > zr_ ? k_.rateZrUp : k_.rateZrDn);
    }
    // The release step and e_ can move the voltage again, so the rail clamp repeats.
    if (k_.vIdle + d_ + k_.P * e_ > k_.rail) // 12
        d_ = k_.rail - k_.vIdle - k_.P * e_;
    // gLast_ is read later by shape, the trace, the HF make-up and gainReductionDb.
    gLast_ = tables_.lookup(fam.gain, k_.vIdle + d_ + k_.P * e_); // 13
    return gLast_;
}

// The divider with its signal-dependent FET resistance, the soft clip, the shaper and the rails.
double Model::shape(double x, double depth, double blend, double clipAmount) const
{
    const std::array<double, 13>& p = k_.shaper;
    const double I = k_.I;
    // With kq or x at 0 the divider reduces to y = gLast*x; otherwise kq bends the gain with
    // level, and q is floored at 0 to keep sqrt defined.
    const double Xr = k_.Gmax / gLast_;
    const double q = std::max(4 * (Xr - 1) * k_.kq * x + Xr * Xr, 0.0);
    double y = 2 * k_.Gmax * x / (Xr + std::sqrt(q));
    if (clipAmount > 0 && std::abs(y) * k_.clipScale > 0.001)
    {
        // c = (1 + a^n)^(-1/n) is about 1 for small a and about 1/a for large a, so fully clipped
        // output tends to 1/clipScale; it is skipped when the drive is negligible.
        const double c = std::pow(1 + std::pow(std::abs(y) * k_.clipScale, k_.clipN), -1 / k_.clipN);
        y = y + (c * y - y) * clipAmount;
    }
    // u is clamped to asymmetric limits; the odd terms add p1 u^3 + p3 u^5 + p5 u^7 and the even
    // terms p0 u^2 + p2 u^4 + p4 u^6, scaled from evenFloor to 1 by blend.
    const double u = std::clamp(y / I, -p[7], p[6]);
    const double u2 = u * u, u4 = u2 * u2;
    double out = y + depth * I * u2 *
                         ((p[1] + p[3] * u2 + p[5] * u4) * u +
                          (p[0] + p[2] * u2 + p[4] * u4) * (k_.evenFloor + (1 - k_.evenFloor) * blend));
    // The rails widen by capGrow as depth falls, and the output is held between them.
    const double railScale = 1 + (1 - depth) * c_.capGrow;
    return std::min(std::max(out, -I * p[9] * railScale), I * p[8] * railScale);
}

void Model::process(float* ch0, float* ch1, int n, const float* extLeft, const float* extRight, float* trace)
{
    const auto& hfX = hfCurveGainReductionDb;
    const auto& hfY = hfCurveBoostDb;
    // From here on, applySettings and the option setters ramp instead of jumping.
    running_ = true;
    const int channels = ch1 != nullptr ? 2 : 1;
    float* io[2] = {ch0, ch1};
    const double engagedTarget = settings_.engaged ? 1 : 0;
    // Per-sample steps that cross a full fade in 5 ms and 50 ms of base samples.
    const double u5 = 1 / (0.005 * fs_), u50 = 1 / (0.05 * fs_);
    const bool scActive = scFade_ > 0 || scTarget_ > 0;
    const bool hfActive = hfValue_ > 0 || hfTarget_ > 0;
    // A mono input with a separate right external source gets two sidechain channels.
    const int scChannels = channels == 1 && ext_ && extRight != nullptr && extRight != extLeft ? 2 : channels;
    const double gRef = idleGain();
    const int N = static_cast<int>(h_.size());
    const auto bounded = [](float x)
    { return std::isfinite(x) ? std::clamp(static_cast<double>(x), -64.0, 64.0) : 0.0; };
    // A full-wave rectifier weighting the positive half by 1 + asym and the negative by 1 - asym.
    const auto rect = [this](double u) { return u >= 0 ? (1 + k_.asym) * u : (1 - k_.asym) * -u; };

    for (int i = 0; i < n; ++i)
    {
        // 1. Ramps.
        if (scActive)
            moveTowards(scFade_, scTarget_, u50);
        match_.advance();
        if (hfActive)
            moveTowards(hfValue_, hfTarget_, u50);
        gin_.advance();
        gout_.advance();
        moveTowards(engaged_, engagedTarget, u5);

        // 2. Input stage and sidechain source.
        const long b = base_ % ringSize;
        for (int c = 0; c < channels; ++c)
        {
            const double x = bounded(io[c][i]);
            ch_[c].raw[b] = static_cast<float>(x);
            // raw keeps the untouched input for the dry path, while main gets the DC-blocked input
            // at the ramped input gain.
            ch_[c].main[b] = ch_[c].inputDc.run(x) * gin_.value;
        }
        if (scActive)
            for (int l = 0; l < scChannels; ++l)
            {
                Channel& c = ch_[l];
                double src;
                if (ext_)
                {
                    const float* buffer = l == 1 && extRight != nullptr ? extRight : extLeft;
                    src = buffer != nullptr ? bounded(buffer[i]) : 0;
                }
                else
                    src = c.raw[b];
                if (scfHz_ > 0)
                    src = c.sidechainHighPass.run(src);
                if (punch_)
                {
                    for (FirstOrder& section : c.punch)
                        src = section.run(src);
                    src *= 0.2692465;
                }
                c.sidechain[b] = c.sidechainDc.run(src) * gin_.value * extGain_;
            }

        // 3. Interpolation.
        const auto interpolate = [&](const std::array<double, ringSize>& ring, int m)
        {
            double sum = 0;
            for (int k = 0; factor_ * k + m < N; ++k)
                sum += h_[factor_ * k + m] * ring[(base_ - k + ringSize) % ringSize];
            return factor_ * sum;
        };

        // 4. The model steps.
        for (int m = 0; m < factor_; ++m)
        {
            double x[2] = {interpolate(ch_[0].main, m), channels == 2 ? interpolate(ch_[1].main, m) : 0.0};
            // The detector follows the louder channel; in mono x[1] is 0 and rect(0) adds nothing.
            double L = k_.J * std::max(rect(x[1]), rect(x[0]));
            if (scActive && scFade_ > 0)
            {
                const double s0 = interpolate(ch_[0].sidechain, m);
                const double s1 = scChannels == 2 ? interpolate(ch_[1].sidechain, m) : 0.0;
                const double Ls = k_.J * std::max(rect(s1), rect(s0));
                // The detector crossfades from the main signal to the sidechain as scFade rises.
                L = scFade_ >= 1 ? Ls : L + (Ls - L) * scFade_;
            }
            // The even-order pre-term is read at the voltage left by the previous step.
            const double O = k_.x2 * tables_.lookup(family().fade, k_.vIdle + d_ + k_.P * e_);
            for (int c = 0; c < channels; ++c)
            {
                double ell = 1;
                if (k_.limiter)
                {
                    const double r = std::abs(x[c]) / k_.limiterU;
                    // The limiter shrinks the quadratic term for large inputs, keeping it near
                    // full below r = 1e-4.
                    ell = r <= 1e-4 ? 1 : std::pow(1 + std::pow(r, k_.limiterM), -1 / k_.limiterM);
                }
                x[c] = x[c] + ell * O * x[c] * x[c];
            }
            const double g = dynamics(L, std::max(std::abs(x[1]), std::abs(x[0])));
            const double v = k_.vIdle + d_ + k_.P * e_;
            // 0 at or above clipTop and 1 at or below the rail gain.
            const double clipAmount = k_.clip ? std::clamp((k_.clipTop - g) * k_.clipSpan, 0.0, 1.0) : 0.0;
            const double depth = tables_.lookup(family().depth, v);
            const double blend = std::clamp((g - 1) / (k_.Gmax - 1), 0.0, 1.0);
            const long o = over_ % ringSize;
            for (int c = 0; c < channels; ++c)
                ch_[c].oversampled[o] = shape(x[c], depth, blend, clipAmount);
            ++over_;
        }
        // 5. Trace.
        if (trace != nullptr)
            trace[i] = static_cast<float>(gLast_);
        // 6. HF Make-Up amount.
        double amount = 0;
        if (hfActive)
        {
            hfHistory_[hfPos_] = hfGainReduction(gRef);
            // The read lags latency/2 base samples behind the write, and adding Jlen_ keeps the
            // index non-negative.
            const double Q = hfHistory_[(hfPos_ - latency_ / 2 + Jlen_) % Jlen_];
            if (Q > 0)
            {
                // Reductions past the last breakpoint get the last boost, and those below the
                // second use the first segment.
                double boost = hfY[hfCurvePoints - 1];
                for (int p = 0; p + 1 < hfCurvePoints; ++p)
                    if (Q < hfX[p + 1])
                    {
                        boost = hfY[p] + (hfY[p + 1] - hfY[p]) * (Q - hfX[p]) / (hfX[p + 1] - hfX[p]);
                        break;
                    }
                // Adding amount times the high-passed output raises the high band by boost dB when
                // hfValue is 1.
                amount = (std::pow(10.0, boost / 20) - 1) * hfValue_;
            }
        }
        // 7, 8. Decimation and the output stage.
        const long k0 = over_ - factor_; // phase 0 of this sample
        for (int c = 0; c < channels; ++c)
        {
            double sum = 0;
            for (int t = 0; t < N; ++t)
                sum += h_[t] * ch_[c].oversampled[(k0 - t + 4L * ringSize) % ringSize];
            double out = ch_[c].outputDc.run(sum) * gout_.value;
            if (hfActive)
                out = out + amount * ch_[c].hfHighPass.run(out);
            // The dry sample is delayed by the latency to line up with the wet one.
            double dry = ch_[c].raw[(base_ - latency_ + ringSize) % ringSize];
            if (match_.value != 1)
                dry *= match_.value;
            const double result = engaged_ >= 1   ? out
                                  : engaged_ <= 0 ? dry
                                                  : (1 - engaged_) * dry + engaged_ * out;
            io[c][i] = static_cast<float>(result);
        }
        // 9. Positions.
        ++base_;
        hfPos_ = (hfPos_ + 1) % Jlen_;
    }
    // If any state turned non-finite during the block, the model resets at its end.
    double sum = d_ + e_ + x_ + pk_ + z1_ + zr_;
    for (const Channel& c : ch_)
        sum += c.inputDc.s1 + c.inputDc.s2 + c.outputDc.s1 + c.outputDc.s2;
    if (!std::isfinite(sum))
        reset();
}

// ---- Core ----------------------------------------------------------------------------------------

namespace
{
CompressorSettings withRatio(CompressorSettings s, int ratio)
{
    s.ratio = ratio;
    return s;
}
int clamped(const CompressorSettings& s)
{
    return std::clamp(s.ratio, 0, 4);
}
} // namespace

void Core::setLowLatency(bool on)
{
    primary_.setLowLatency(on);
    shadow_.setLowLatency(on);
}

void Core::prepare(double fs, int maxBlock)
{
    primary_.prepare(fs);
    shadow_.prepare(fs);
    fadeLen_ = samplesFor(0.005, fs);
    // extra_ samples of pure old output precede each fade, giving the new primary that many
    // samples after its switch before it is heard.
    extra_ = 2 * primary_.halfLength() + 2;
    remaining_ = 0;
    running_ = false;
    // Scratch blocks hold at least 64 samples, which also sets the largest chunk in a crossfade.
    for (auto& s : scratch_)
        s.assign(static_cast<size_t>(std::max(64, maxBlock)), 0.0f);
}

void Core::applySettings(const CompressorSettings& s, bool active)
{
    // During a fade the ratio change is queued in pending while both models take the other
    // settings under their own ratios; the queued change fades in once the current fade ends.
    if (running_ && active)
    {
        if (remaining_ > 0)
        {
            pending_ = clamped(s) != clamped(primarySettings_);
            pendingSettings_ = s;
            primarySettings_ = withRatio(s, primarySettings_.ratio);
            shadowSettings_ = withRatio(s, shadowSettings_.ratio);
            primary_.applySettings(primarySettings_);
            shadow_.applySettings(shadowSettings_);
        }
        else if (clamped(s) != clamped(primarySettings_))
            startCrossfade(s);
        else
        {
            primary_.applySettings(s);
            primarySettings_ = s;
        }
        return;
    }
    // When idle or inactive, settings apply directly and any fade or queued change is dropped.
    remaining_ = 0;
    pending_ = false;
    primary_.applySettings(s);
    primarySettings_ = s;
}

void Core::startCrossfade(const CompressorSettings& s)
{
    const int oldRatio = primarySettings_.ratio;
    // Settings come before state so the shadow's constants match the state it copies; it then goes
    // on at the old ratio while the primary switches.
    shadow_.applySettings(primarySettings_);
    shadow_.copyStateFrom(primary_);
    shadow_.copyChannelFrom(primary_, 0, 0);
    shadow_.copyChannelFrom(primary_, 1, 1);
    shadowSettings_ = withRatio(s, oldRatio);
    shadow_.applySettings(shadowSettings_);
    primary_.applySettings(s);
    primarySettings_ = s;
    // The fade runs extra_ silent samples for the new primary and then fadeLen_ samples.
    remaining_ = fadeLen_ + extra_;
}

void Core::setOptions(const EngineOptions& o)
{
    for (Model* m : {&primary_, &shadow_})
    {
        m->setSidechainOptions(o.scfHz, o.punch, o.ext, o.extDb);
        m->setHf(o.hf);
    }
}

void Core::setMatch(double gain)
{
    primary_.setMatch(gain);
    shadow_.setMatch(gain);
}

void Core::reset()
{
    if (pending_)
    {
        primary_.applySettings(pendingSettings_);
        primarySettings_ = pendingSettings_;
        pending_ = false;
    }
    primary_.reset();
    shadow_.reset();
    running_ = false;
    remaining_ = 0;
}

void Core::process(float* l, float* r, int n, const float* extL, const float* extR, float* trace)
{
    running_ = true;
    int at = 0;
    while (at < n)
    {
        const float* eL = extL != nullptr ? extL + at : nullptr;
        const float* eR = extR != nullptr ? extR + at : nullptr;
        float* right = r != nullptr ? r + at : nullptr;
        float* tr = trace != nullptr ? trace + at : nullptr;
        if (remaining_ <= 0)
        {
            primary_.process(l + at, right, n - at, eL, eR, tr);
            return;
        }
        // Chunks stay within the scratch size and the fade's remaining length.
        const int chunk = std::min({n - at, static_cast<int>(scratch_[0].size()), remaining_});
        std::copy_n(l + at, chunk, scratch_[0].data());
        if (right != nullptr)
            std::copy_n(right, chunk, scratch_[1].data());
        primary_.process(l + at, right, chunk, eL, eR, tr);
        shadow_.process(scratch_[0].data(), right != nullptr ? scratch_[1].data() : nullptr, chunk, eL, eR,
                        nullptr);
        const int R = remaining_;
        for (int i = 0; i < chunk; ++i)
        {
            // p stays 0 until remaining_ falls to fadeLen_, then climbs to exactly 1 on the fade's
            // last sample; B = 6p^5 - 15p^4 + 10p^3 is a smoothstep from the shadow to the
            // primary.
            const int numerator = fadeLen_ + i - R + 1;
            const double p = numerator > 0 ? static_cast<double>(numerator) / fadeLen_ : 0.0;
            const double B = p * p * p * (p * (6 * p - 15) + 10);
            l[at + i] = static_cast<float>(scratch_[0][i] * (1 - B) + l[at + i] * B);
            if (right != nullptr)
                right[i] = static_cast<float>(scratch_[1][i] * (1 - B) + right[i] * B);
        }
        remaining_ -= chunk;
        at += chunk;
        if (remaining_ == 0 && pending_)
        {
            pending_ = false;
            // A ratio change queued during the fade starts its own fade straight away.
            startCrossfade(pendingSettings_);
        }
    }
}

void Core::copyStateFrom(const Core& o)
{
    running_ = o.running_;
    remaining_ = o.remaining_;
    pending_ = o.pending_;
    primarySettings_ = o.primarySettings_;
    shadowSettings_ = o.shadowSettings_;
    pendingSettings_ = o.pendingSettings_;
    // The shadow only matters during a fade, so it is brought along only when the source is
    // mid-fade.
    if (o.remaining_ > 0)
    {
        primary_.applySettings(primarySettings_);
        shadow_.applySettings(shadowSettings_);
        shadow_.copyStateFrom(o.shadow_);
    }
    primary_.copyStateFrom(o.primary_);
}

void Core::copyChannelFrom(const Core& o, int src, int dst)
{
    primary_.copyChannelFrom(o.primary_, src, dst);
    if (o.remaining_ > 0)
        shadow_.copyChannelFrom(o.shadow_, src, dst);
}

// ---- Engine --------------------------------------------------------------------------------------

Engine::Engine()
{
    // The gain at the default output knob; the dry path scales by gout relative to it.
    G0_ = knobGain(outputLawDb, CompressorSettings{}.output);
    setSettings(settings_);
}

void Engine::setLowLatency(bool on)
{
    lowLatency_ = on;
    for (Core* c : {&linked_, &left_, &right_})
        c->setLowLatency(on);
}

void Engine::setSettings(const CompressorSettings& s)
{
    // Each core is told whether it is heard now or will be after the link fade.
    linked_.applySettings(s, lambda_ > 0 || linkTarget_ > 0);
    left_.applySettings(s, lambda_ < 1 || linkTarget_ < 1);
    right_.applySettings(s, lambda_ < 1 || linkTarget_ < 1);
    settings_ = s;
    const double target = knobGain(outputLawDb, s.output);
    hTarget_ = s.engaged ? 1 : 0;
    if (!running_)
    {
        gout_ = goutTarget_ = target;
        goutCounter_ = 0;
        h_ = hTarget_;
    }
    else if (target != goutTarget_)
    {
        goutTarget_ = target;
        // The output gain ramps over 50 ms while running and jumps otherwise.
        goutCounter_ = gout_ == target ? 0 : fade50_;
        goutStep_ = (target - gout_) / fade50_;
    }
}

void Engine::setOptions(const EngineOptions& o)
{
    options_ = o;
    for (Core* c : {&linked_, &left_, &right_})
        c->setOptions(o);
}

void Engine::setMatchGain(double gain)
{
    for (Core* c : {&linked_, &left_, &right_})
        c->setMatch(gain);
    if (gain != LTarget_)
    {
        LTarget_ = gain;
        // The match gain ramps over a fifth of 50 ms, at least one sample.
        LCounter_ = std::max(1, fade50_ / 5);
        LStep_ = (gain - L_) / LCounter_;
    }
}

void Engine::prepare(double fs, int maxBlock)
{
    fs_ = fs;
    for (Core* c : {&linked_, &left_, &right_})
        c->prepare(fs, maxBlock);
    fade50_ = samplesFor(0.05, fs);
    scratch_ = std::max(64, maxBlock);
    taps2_.clear();
    if (lowLatency_)
    {
        // Interpolation, filtering and decimation without the model.
        const std::vector<double>& h = linked_.primary().taps();
        const int a = linked_.primary().factor(), N = static_cast<int>(h.size());
        const int K = (2 * N - 2) / a;
        for (int i = 0; i <= K; ++i)
        {
            double sum = 0;
            for (int k = 0; k < N; ++k)
                if (a * i - k >= 0 && a * i - k < N)
                    sum += h[k] * h[a * i - k];
            taps2_.push_back(a * sum);
        }
    }
    for (auto& history : dryHistory_)
        history.assign(static_cast<size_t>(std::max<size_t>(taps2_.size(), latency() + 1)), 0.0f);
    // Link and mix states jump to their targets at prepare.
    lambda_ = linkTarget_ = options_.linked ? 1 : 0;
    linkDelay_ = 0;
    mix_ = mixTarget_ = options_.mix;
    mixCounter_ = 0;
    t_ = options_.mix > 0 ? 1 : 0;
    running_ = false;
    setSettings(settings_);
    L_ = LTarget_;
    LCounter_ = 0;
}

double Engine::traceValue(const Core& c, float g) const
{
    return g / c.primary().idleGain();
}

void Engine::wet(float* l, float* r, int n, const float* extL, const float* extR, float* trace)
{
    const float* A = extL;
    // The right external source falls back to the left.
    const float* B = extR != nullptr ? extR : A;
    const auto toDb = [](double value)
    { return static_cast<float>(20 * std::log10(std::max(std::min(value, 1.0), 1e-6))); };
    if (r == nullptr)
    {
        // One channel always plays on the linked core.
        if (!(lambda_ >= 1 && linkTarget_ >= 1))
        {
            if (lambda_ <= 0 && linkTarget_ <= 0 && left_.running())
            {
                // A mono block after fully unlinked playing moves the left core's state into both
                // channels of the linked core.
                linked_.copyStateFrom(left_);
                linked_.copyChannelFrom(left_, 0, 0);
                linked_.copyChannelFrom(left_, 0, 1);
            }
            lambda_ = linkTarget_ = 1;
            linkDelay_ = 0;
        }
        linked_.process(l, nullptr, n, A, B, trace);
        if (trace != nullptr)
            for (int i = 0; i < n; ++i)
                trace[i] = toDb(traceValue(linked_, trace[i]));
        return;
    }
    const double target = options_.linked ? 1 : 0;
    if (target != linkTarget_)
    {
        if (target < linkTarget_ && lambda_ >= 1)
        {
            // When unlinking from fully linked, each side core takes the linked state and one
            // channel, so lambda can jump to 0 with no fade.
            left_.copyStateFrom(linked_);
            left_.copyChannelFrom(linked_, 0, 0);
            right_.copyStateFrom(linked_);
            right_.copyChannelFrom(linked_, 1, 0);
            lambda_ = 0;
        }
        else if (target > linkTarget_ && lambda_ <= 0)
        {
            // When linking, the core with more gain reduction, the lower dB value, seeds the
            // linked core, and the fade waits linkDelay_ samples for the linked core's filters to
            // fill.
            linked_.copyStateFrom(left_.gainReductionDb() <= right_.gainReductionDb() ? left_ : right_);
            linked_.copyChannelFrom(left_, 0, 0);
            linked_.copyChannelFrom(right_, 0, 1);
            linkDelay_ = 2 * linked_.primary().halfLength() + 2;
        }
        linkTarget_ = target;
    }
    std::vector<float> gl(static_cast<size_t>(n)), gm0(static_cast<size_t>(n)), gm1(static_cast<size_t>(n));
    if (lambda_ >= 1 && linkTarget_ >= 1)
    {
        linked_.process(l, r, n, A, B, gl.data());
        if (trace != nullptr)
            for (int i = 0; i < n; ++i)
                trace[i] = toDb(traceValue(linked_, gl[i]));
        return;
    }
    if (lambda_ <= 0 && linkTarget_ <= 0)
    {
        left_.process(l, nullptr, n, A, nullptr, gm0.data());
        right_.process(r, nullptr, n, B, nullptr, gm1.data());
        if (trace != nullptr)
            for (int i = 0; i < n; ++i)
                trace[i] = toDb(std::min(traceValue(left_, gm0[i]), traceValue(right_, gm1[i])));
        return;
    }
    for (int start = 0; start < n; start += scratch_)
    {
        const int chunk = std::min(scratch_, n - start);
        std::vector<float> ml(l + start, l + start + chunk), mr(r + start, r + start + chunk);
        const float* cA = A != nullptr ? A + start : nullptr;
        const float* cB = B != nullptr ? B + start : nullptr;
        linked_.process(l + start, r + start, chunk, cA, cB, gl.data());
        left_.process(ml.data(), nullptr, chunk, cA, nullptr, gm0.data());
        right_.process(mr.data(), nullptr, chunk, cB, nullptr, gm1.data());
        // The trace source is chosen once per chunk from lambda at the chunk's start.
        const bool useLinked = lambda_ >= 0.5;
        for (int i = 0; i < chunk; ++i)
        {
            if (linkDelay_ > 0)
                --linkDelay_;
            else
                moveTowards(lambda_, linkTarget_, 1.0 / fade50_);
            // lambda 0 plays the side cores and 1 plays the linked core.
            l[start + i] = static_cast<float>(ml[i] * (1 - lambda_) + l[start + i] * lambda_);
            r[start + i] = static_cast<float>(mr[i] * (1 - lambda_) + r[start + i] * lambda_);
            if (trace != nullptr)
                trace[start + i] =
                    toDb(useLinked ? traceValue(linked_, gl[i])
                                   : std::min(traceValue(left_, gm0[i]), traceValue(right_, gm1[i])));
        }
    }
}

void Engine::process(float* l, float* r, int n, const float* extL, const float* extR, float* trace)
{
    running_ = true;
    // A new mix target restarts the 50 ms mix ramp.
    if (options_.mix != mixTarget_)
    {
        mixTarget_ = options_.mix;
        mixCounter_ = mix_ == mixTarget_ ? 0 : fade50_;
        mixStep_ = (mixTarget_ - mix_) / fade50_;
    }
    const int channels = r != nullptr ? 2 : 1;
    float* io[2] = {l, r};
    // The dry side of every sample, before the wet path overwrites the block.
    std::array<std::vector<double>, 2> dry, rawDry;
    for (int c = 0; c < channels; ++c)
    {
        dry[c].resize(static_cast<size_t>(n));
        rawDry[c].resize(static_cast<size_t>(n));
        std::vector<float>& history = dryHistory_[c];
        for (int i = 0; i < n; ++i)
        {
            const float x = io[c][i];
            // The history shifts by one each sample with the newest last; non-finite input is
            // stored as 0.
            history.erase(history.begin());
            history.push_back(std::isfinite(x) ? std::clamp(x, -1e30f, 1e30f) : 0.0f);
            const size_t newest = history.size() - 1;
            // The raw dry sample is delayed by the latency to line up with the wet output.
            rawDry[c][i] = history[newest - static_cast<size_t>(latency())];
            if (taps2_.empty())
                dry[c][i] = rawDry[c][i];
            else
            {
                double sum = 0;
                for (size_t k = 0; k < taps2_.size(); ++k)
                    sum += taps2_[k] * history[newest - k];
                dry[c][i] = static_cast<float>(sum);
            }
        }
    }
    wet(l, r, n, extL, extR, trace);
    const double u5 = 1 / (0.005 * fs_);
    for (int i = 0; i < n; ++i)
    {
        if (mixCounter_ > 0)
        {
            mix_ += mixStep_;
            if (--mixCounter_ == 0)
                mix_ = mixTarget_;
        }
        if (goutCounter_ > 0)
        {
            gout_ += goutStep_;
            if (--goutCounter_ == 0)
                gout_ = goutTarget_;
        }
        moveTowards(h_, hTarget_, u5);
        if (LCounter_ > 0)
        {
            L_ += LStep_;
            if (--LCounter_ == 0)
                L_ = LTarget_;
        }
        if (lowLatency_)
            moveTowards(t_, mix_ > 0 || mixTarget_ > 0 ? 1 : 0, u5);
        // Engaged, the dry path follows the output gain against its default; bypassed, it follows
        // the match gain.
        const double m = 1 + h_ * (gout_ / G0_ - 1) + (1 - h_) * (L_ - 1);
        for (int c = 0; c < channels; ++c)
        {
            const double d = lowLatency_ ? rawDry[c][i] * (1 - t_ * h_) + dry[c][i] * t_ * h_ : dry[c][i];
            // mix 1 plays only the wet signal and 0 only the scaled dry.
            io[c][i] = static_cast<float>(mix_ * io[c][i] + (1 - mix_) * m * d);
        }
    }
}

} // namespace korvane::reference
