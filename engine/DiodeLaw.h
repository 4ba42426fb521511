#pragma once

#include <algorithm>
#include <array>
#include <cmath>

namespace korvane
{

// The diode that charges the gate: the current g >= 0 solving g = Vd*(exp((S - g)/Ud) - 1) for a
// drive S, as the model defines it: from a start (linear up to S = 4 Ud, logarithmic above), three
// Newton steps, with W = Vd/Ud. The third is left out where it would change g only below its last
// place.
//
// Where those steps have converged, their result is the exact solution, which has a closed form:
// with y = S/Ud + W + ln W, g = Ud*(omega(y) - W), where omega solves omega + ln omega = y (Wright's
// omega function). A table of omega then gives g without the steps' exponential and divisions; it
// is used only where the start is close enough for three steps to reach the solution below
// rounding, and everywhere else the steps run as before.
class DiodeLaw
{
  public:
    // g, and ex*W with ex = exp((S - g)/Ud) taken at the last Newton step's g, which the
    // capacitor's implicit step uses.
    struct Solution
    {
        double current;
        double exW;
    };

    DiodeLaw() noexcept = default;
    DiodeLaw(double diodeVoltage, double chargeScale) noexcept;

    // ShortChain is for a serial loop that waits on the charge: m below comes from the table's
    // slope, formed beside omega, and the Newton steps are called out of line, so the table's path
    // keeps its registers. Otherwise a division after omega costs a dozen fewer operations.
    template <bool ShortChain> __attribute__((always_inline)) Solution solve(double s) const noexcept
    {
        if (s <= 4.0 * ud_) // false for NaN, which the steps carry as before
        {
            const double x = s * invUd_;
            const double y = x + omegaOffset_;
            if (coversOmega(y))
            {
                double slope = 0.0;
                const double omega = ShortChain ? omegaOf(y, slope) : omegaOf(y);
                const double gamma = omega - w_; // g/Ud
                // A Newton step maps the error e of g/Ud to -omega*(e^e - 1 - e)/(e^e + omega), which
                // is -m*e^2*(1 + (2m - 2/3)*e + ...) with m = omega/(2(1 + omega)) < 1/2; so three
                // steps leave about m^7*e0^8 of the start's error e0, and below 2^-61 gamma that is
                // an eighth of g's last place.
                const double e0 = gamma - x * startSlope_; // the solution less the start
                const double e0Squared = e0 * e0;
                const double e0Fourth = e0Squared * e0Squared;
                if (e0Fourth * e0Fourth <= 0x1p-54 * gamma)
                {
                    // The last step's ex is taken at the second step's g, which lies
                    // m^3*e0^4*(1 + (4/3 - 4m)*e0) below the solution (in units of Ud), so ex*W is
                    // omega times e to that; the terms left out are below rounding. m is omega'/2.
                    const double m = ShortChain ? 0.5 * slope : omega / (2.0 + 2.0 * omega);
                    const double below = m * m * m * e0Fourth * (1.0 + e0 * (4.0 / 3.0 - 4.0 * m));
                    return {gamma * ud_, omega + omega * below};
                }
            }
        }
        return ShortChain ? newtonStepsOutOfLine(s) : newtonSteps(s);
    }

    // omega(y) for y in [omegaLowest, omegaHighest), by the table.
    static bool coversOmega(double y) noexcept { return y >= omegaLowest && y < omegaHighest; }
    __attribute__((always_inline)) static double omegaOf(double y) noexcept
    {
        double slope;
        return omegaOf(y, slope);
    }
    // With its slope omega' = omega/(1 + omega): the interpolant's derivative, within 1e-13.
    __attribute__((always_inline)) static double omegaOf(double y, double& slope) noexcept
    {
        const int cell = static_cast<int>((y - omegaLowest) * cellsPerUnit);
        const double* c = table.coefficients[static_cast<size_t>(cell)].data();
        // y less the cell's centre: the centres are multiples of 1/16 within 1/16 of y, so this is
        // exact, or within 2^-58 where |y| < 1/32.
        const double u = y - (omegaLowest + (cell + 0.5) * (1.0 / cellsPerUnit));
        const double u2 = u * u;
        const double u4 = u2 * u2;
        slope = ((c[1] + (c[2] + c[2]) * u) + u2 * (3.0 * c[3] + 4.0 * c[4] * u)) +
                u4 * ((5.0 * c[5] + 6.0 * c[6] * u) + u2 * (7.0 * c[7]));
        return ((c[0] + c[1] * u) + u2 * (c[2] + c[3] * u)) +
               u4 * ((c[4] + c[5] * u) + u2 * (c[6] + c[7] * u));
    }

    static constexpr double omegaLowest = -12.0, omegaHighest = 28.0;

    // The model's start and three Newton steps, for any drive.
    Solution newtonSteps(double s) const noexcept;
    __attribute__((noinline)) Solution newtonStepsOutOfLine(double s) const noexcept
    {
        return newtonSteps(s);
    }

  private:
    // e^x for |x| < 2^-6 by its Taylor series to x^7, in Estrin's order: the first omitted term is
    // below 1e-19 relative.
    static double expOfSmall(double x) noexcept
    {
        const double x2 = x * x;
        const double x4 = x2 * x2;
        const double low = (1.0 + x) + x2 * (1.0 / 2.0 + x * (1.0 / 6.0));
        const double high = (1.0 / 24.0 + x * (1.0 / 120.0)) + x2 * (1.0 / 720.0 + x * (1.0 / 5040.0));
        return low + x4 * high;
    }

    static constexpr int cellsPerUnit = 8;
    static constexpr int cellCount = static_cast<int>((omegaHighest - omegaLowest) * cellsPerUnit);

    // Per cell, omega as a polynomial of degree 7 in y minus the cell's centre: its Chebyshev
    // interpolant, within about one unit in the last place. One cell more than the range, for a y
    // whose offset rounds up to the range's end.
    struct Table
    {
        Table() noexcept;
        std::array<std::array<double, 8>, cellCount + 1> coefficients{};
    };
    // Built while the library loads; nothing runs the engine before that.
    static const Table table;

    double ud_ = 1.0, invUd_ = 1.0, vd_ = 1.0, w_ = 1.0;
    double startSlope_ = 0.5;          // W/(W + 1), the small-signal start's g over S
    double omegaOffset_ = 1.0;         // W + ln W
    double newtonTolerance_ = 0x1p-51; // 2 Ud 2^-52: the third step is below rounding under it
};

inline DiodeLaw::Solution DiodeLaw::newtonSteps(double s) const noexcept
{
    double g, t, ex;
    if (s <= 4.0 * ud_)
    {
        g = s * startSlope_;
        t = std::min((s - g) * invUd_, 40.0);
        ex = std::exp(t);
    }
    else
    {
        // The large-signal start g = S - Ud*ln(S/Vd + 1) puts t = (S - g)/Ud at that logarithm,
        // so e^t is its argument.
        const double y = s / vd_ + 1.0;
        const double logY = std::log(y);
        g = std::max(s - ud_ * logY, 0.0);
        if (g > 0.0 && logY < 40.0)
        {
            t = logY;
            ex = y;
        }
        else
        {
            t = std::min((s - g) * invUd_, 40.0);
            ex = std::exp(t);
        }
    }
    // Newton's correction g - g' = f(g)/f'(g), f(g) = g - Vd*(e^t - 1), f' = 1 + W*e^t; each step
    // moves e^t with g: e^t' = e^t * e^(t' - t), the small factor from its series, exact to double
    // rounding, in place of a library call. The third step's correction is about second^2 / (2 Ud)
    // at most: when that lies below g's last place the step changes nothing but rounding, and
    // leaving it out takes a division off the charge (e^t is already at the g it keeps).
    double correction = (g - (ex - 1.0) * vd_) / (ex * w_ + 1.0);
    double second = 0.0;
    for (int it = 1; it < 3; ++it)
    {
        const double gNext = std::max(g - correction, 0.0);
        const double next = std::min((s - gNext) * invUd_, 40.0);
        // While g stays above zero, t' - t is the correction over Ud, known a subtraction and a
        // clamp sooner than t' itself.
        const double step = gNext > 0.0 ? correction * invUd_ : next - t;
        const bool small = std::abs(step) < 0.015625 && next < 40.0 && t < 40.0;
        ex = small ? ex * expOfSmall(step) : std::exp(next);
        t = next;
        g = gNext;
        second = correction;
        correction = (g - (ex - 1.0) * vd_) / (ex * w_ + 1.0);
    }
    if (!(second * second <= newtonTolerance_ * g))
        g = std::max(g - correction, 0.0);
    return {g, ex * w_};
}

} // namespace korvane
