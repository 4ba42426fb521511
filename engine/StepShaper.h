#pragma once

#include "engine/ControlLaws.h"
#include "engine/ModelCoefficients.h"

#include <cmath>

namespace korvane
{

// (1 + r^M)^(-1/M). Signals sit far below the limiter's scale almost always, where two terms of the
// binomial series are exact to double rounding (the next term is below 1e-12 of y^2).
inline double limiterGain(double r, const ControlConstants& k) noexcept
{
    const double y = k.limiterM == 5.0 ? r * r * r * r * r : std::pow(r, k.limiterM);
    if (y < 1e-4)
    {
        const double a = -k.limiterInvM;
        return 1.0 + a * y * (1.0 + 0.5 * (a - 1.0) * y);
    }
    return std::pow(1.0 + y, -k.limiterInvM);
}

// The even-distortion stage with its limiter: x + l*O*x^2.
inline double evenStage(double x, double evenAmount, const ControlConstants& k) noexcept
{
    double limit = 1.0;
    if (k.limiterOn)
    {
        const double r = std::abs(x) * k.limiterInvU;
        if (r > 1e-4)
            limit = limiterGain(r, k);
    }
    return x + limit * evenAmount * x * x;
}

// Constants of the divider and output shaper for a block; the per-step values derive from the
// step's gain and depth factor.
struct ShapeConstants
{
    bool limiterOn, limiterFifth;
    double limiterInvU, limiterA;
    double maxGain, maxGainSquared, invMaxGainLessOne, twoMaxGain, fourKq;
    bool clipOn;
    double clipTop, clipSpan, clipScale, clipN, clipInvN;
    double invScale, lowClamp, highClamp;
    double p0, p1, p2, p3, p4, p5;
    double evenFloor, scale, capGrow, lowerScale, upperScale;
};

ShapeConstants shapeConstants(const ControlConstants& k, const ModelCoefficients& c) noexcept;

// Everything of a step that the dynamics do not feed back on, for n steps of one channel: the even
// stage (evenAmount[i] from the fade table before the step), the divider with its signal-dependent
// FET resistance (exactly g*x when kq = 0), the soft clip near the rail, the odd/even polynomial
// shaper and the output rails. x[i] is the interpolated sample, gain[i] and depth[i] the step's
// new gain and depth factor; the result goes to out[i]. The loops without library calls vectorise;
// comparisons are written as selects so each lane computes exactly what a scalar step would, and
// the rare cases that need pow are recomputed one by one.
void shapeSteps(const ShapeConstants& constants, const ControlConstants& k, const double* gain,
                const double* depth, const double* evenAmount, const double* x, double* out, int n) noexcept;

} // namespace korvane
