#pragma once

#include <cmath>
#include <numbers>

namespace korvane
{

// RBJ high-pass biquad in transposed direct form II; used as a DC blocker. Unity gain well above
// the corner, zero at DC.
struct HighPassBiquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;

    // w0 in radians per sample; q sets the resonance (alpha = sin(w0)/q).
    void design(double w0, double q) noexcept
    {
        const double alpha = std::sin(w0) / q;
        const double cw = std::cos(w0);
        const double norm = 1.0 + alpha;
        b0 = b2 = (1.0 + cw) / 2.0 / norm;
        b1 = -(1.0 + cw) / norm;
        a1 = -2.0 * cw / norm;
        a2 = (1.0 - alpha) / norm;
    }
    double process(double x) noexcept
    {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
    void reset() noexcept { s1 = s2 = 0.0; }
};

// First-order section y = b0*x + b1*x[n-1] - a1*y[n-1]: bilinear high-pass or shelf.
struct FirstOrderSection
{
    double b0 = 1.0, b1 = 0.0, a1 = 0.0;
    double xPrev = 0.0, yPrev = 0.0;

    // High-pass with -3 dB at fc: bilinear image of s/(s + wc), prewarped.
    void designHighPass(double fc, double fs) noexcept
    {
        const double t = 1.0 / std::tan(std::numbers::pi * fc / fs);
        b0 = t / (t + 1.0);
        b1 = -t / (t + 1.0);
        a1 = (1.0 - t) / (t + 1.0);
    }
    // Shelf (1 + s/wz)/(1 + s/wp): unity at DC, fp/fz at high frequencies.
    void designShelf(double fz, double fp, double fs) noexcept
    {
        const double kz = std::tan(std::numbers::pi * fz / fs);
        const double kp = std::tan(std::numbers::pi * fp / fs);
        const double norm = 1.0 / kp + 1.0;
        b0 = (1.0 / kz + 1.0) / norm;
        b1 = (1.0 - 1.0 / kz) / norm;
        a1 = (1.0 - 1.0 / kp) / norm;
    }
    double process(double x) noexcept
    {
        const double y = b0 * x + b1 * xPrev - a1 * yPrev;
        xPrev = x;
        yPrev = y;
        return y;
    }
    void reset() noexcept { xPrev = yPrev = 0.0; }
};

} // namespace korvane
