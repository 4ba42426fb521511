#include "engine/StepShaper.h"

#include "engine/VectorClones.h"

#include <algorithm>

namespace korvane
{

ShapeConstants shapeConstants(const ControlConstants& k, const ModelCoefficients& c) noexcept
{
    const double* p = k.shaper.data();
    ShapeConstants s{};
    s.limiterOn = k.limiterOn;
    s.limiterFifth = k.limiterM == 5.0;
    s.limiterInvU = k.limiterInvU;
    s.limiterA = -k.limiterInvM;
    s.maxGain = k.maxGain;
    s.maxGainSquared = k.maxGain * k.maxGain;
    s.invMaxGainLessOne = 1.0 / (k.maxGain - 1.0);
    s.twoMaxGain = 2.0 * k.maxGain;
    s.fourKq = 4.0 * k.kq;
    s.clipOn = k.clipOn;
    s.clipTop = k.clipTop;
    s.clipSpan = k.clipSpan;
    s.clipScale = k.clipScale;
    s.clipN = k.clipN;
    s.clipInvN = k.clipInvN;
    s.invScale = k.invScale;
    s.lowClamp = -p[7];
    s.highClamp = p[6];
    s.p0 = p[0];
    s.p1 = p[1];
    s.p2 = p[2];
    s.p3 = p[3];
    s.p4 = p[4];
    s.p5 = p[5];
    s.evenFloor = k.evenFloor;
    s.scale = k.scale;
    s.capGrow = c.capGrow;
    s.lowerScale = -k.scale * p[9];
    s.upperScale = k.scale * p[8];
    return s;
}

KORVANE_VECTOR_CLONES
void shapeSteps(const ShapeConstants& constants, const ControlConstants& k, const double* gain,
                const double* depth, const double* evenAmount, const double* x, double* out, int n) noexcept
{
    const ShapeConstants s = constants; // a local copy: the stores to out cannot alias it
    if (s.limiterOn && !s.limiterFifth)
    {
        for (int i = 0; i < n; ++i)
            out[i] = evenStage(x[i], evenAmount[i], k);
    }
    else
    {
        long exact = 0; // a lane-wide flag, so the loop vectorises
        for (int i = 0; i < n; ++i)
        {
            double limit = 1.0;
            if (s.limiterOn)
            {
                // (1 + r^5)^(-1/5) by two terms of its binomial series, exact to double rounding
                // while r^5 < 1e-4; larger values are redone below.
                const double r = std::abs(x[i]) * s.limiterInvU;
                const double y = r * r * r * r * r;
                const double series = 1.0 + s.limiterA * y * (1.0 + 0.5 * (s.limiterA - 1.0) * y);
                limit = r > 1e-4 ? series : 1.0;
                exact |= static_cast<long>(r > 1e-4) & static_cast<long>(y >= 1e-4);
            }
            out[i] = x[i] + limit * evenAmount[i] * x[i] * x[i];
        }
        if (exact != 0)
            for (int i = 0; i < n; ++i)
            {
                const double r = std::abs(x[i]) * s.limiterInvU;
                if (r > 1e-4 && r * r * r * r * r >= 1e-4)
                    out[i] = evenStage(x[i], evenAmount[i], k);
            }
    }
    for (int i = 0; i < n; ++i)
    {
        // 2*Gmax*x / (Xr + sqrt(4*(Xr - 1)*kq*x + Xr^2)) with Xr = Gmax/g, multiplied through by g:
        // one division per sample instead of two.
        const double g = gain[i];
        double q = s.maxGainSquared + s.fourKq * g * (s.maxGain - g) * out[i];
        q = q < 0.0 ? 0.0 : q;
        out[i] = s.twoMaxGain * g * out[i] / (s.maxGain + std::sqrt(q));
    }
    if (s.clipOn)
    {
        // 0 while the gain is at least the clip gate above the rail gain, 1 at the rail. The
        // gain rarely comes that close, so a vector scan decides whether any step needs the clip.
        long near = 0;
        for (int i = 0; i < n; ++i)
            near |= static_cast<long>((s.clipTop - gain[i]) * s.clipSpan > 0.0);
        if (near != 0)
            for (int i = 0; i < n; ++i)
            {
                const double amount = std::clamp((s.clipTop - gain[i]) * s.clipSpan, 0.0, 1.0);
                if (amount > 0.0)
                {
                    const double y = out[i];
                    const double ay = std::abs(y) * s.clipScale;
                    if (ay > 0.001)
                    {
                        const double cl = std::pow(1.0 + std::pow(ay, s.clipN), -s.clipInvN);
                        out[i] = y + (cl * y - y) * amount;
                    }
                }
            }
    }
    for (int i = 0; i < n; ++i)
    {
        const double g = gain[i];
        const double d = depth[i];
        double bodyRatio = (g - 1.0) * s.invMaxGainLessOne;
        bodyRatio = bodyRatio < 0.0 ? 0.0 : bodyRatio;
        bodyRatio = 1.0 < bodyRatio ? 1.0 : bodyRatio;
        const double evenWeight = s.evenFloor + (1.0 - s.evenFloor) * bodyRatio;
        const double railScale = 1.0 + (1.0 - d) * s.capGrow;
        const double lower = s.lowerScale * railScale;
        const double upper = s.upperScale * railScale;
        const double y = out[i];
        double u = y * s.invScale;
        u = u < s.lowClamp ? s.lowClamp : u;
        u = s.highClamp < u ? s.highClamp : u;
        const double u2 = u * u;
        const double odd = (s.p1 + s.p3 * u2 + s.p5 * u2 * u2) * u;
        const double even = (s.p0 + s.p2 * u2 + s.p4 * u2 * u2) * evenWeight;
        double v = y + d * s.scale * u2 * (odd + even);
        v = v < lower ? lower : v;
        v = upper < v ? upper : v;
        out[i] = v;
    }
}

} // namespace korvane
