#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

namespace korvane
{

// x^p for one exponent p and many x > 0, inline and without a library call: with n the integer
// nearest p and q = p - n (|q| <= 1/2), x^p = x^n * exp(q * ln x). The small |q| keeps the error
// of q * ln x far below the result's last place, so the result is within about two units in the
// last place of std::pow. Used where a library call in a serial loop costs more than the power
// itself; arguments outside [2^-100, 2^100], and exponents with n outside 0..4, take std::pow.
class FixedPower
{
  public:
    FixedPower() noexcept = default; // x^1
    explicit FixedPower(double p) noexcept { setExponent(p); }

    void setExponent(double p) noexcept
    {
        p_ = p;
        const double n = std::nearbyint(p);
        inline_ = std::isfinite(p) && n >= 0.0 && n <= 4.0;
        n_ = inline_ ? static_cast<int>(n) : 0;
        q_ = p - n;
        split(q_, qHigh_, qLow_);
    }

    // Whether the exponent's integer part is one the inline form handles.
    bool isInline() const noexcept { return inline_; }

    double operator()(double x) const noexcept
    {
        if (!inline_ || !(x >= 0x1p-100 && x <= 0x1p100))
            return std::pow(x, p_);
        double whole = 1.0;
        switch (n_)
        {
        case 1:
            whole = x;
            break;
        case 2:
            whole = x * x;
            break;
        case 3:
            whole = x * x * x;
            break;
        case 4:
            whole = (x * x) * (x * x);
            break;
        default:
            break;
        }
        if (q_ == 0.0)
            return whole;
        double high, low;
        logTimes(x, high, low);
        return whole * expOf(high, low);
    }

  private:
    static constexpr int logCells = 128; // ln: x = 2^E * m, m in [1, 2) split into 128 cells
    static constexpr int expCells = 32;  // exp: y = (k / 32) * ln 2 + r, |r| <= ln 2 / 64

    struct Tables
    {
        Tables() noexcept;
        std::array<double, logCells> centre{}, invCentre{}, logCentreHigh{}, logCentreLow{};
        std::array<double, expCells> twoHigh{}, twoLow{};
    };
    // Built while the library loads; nothing runs the engine before that.
    static const Tables tables;

    // Dekker's split into two halves of 26 bits, whose products are exact.
    static void split(double v, double& high, double& low) noexcept
    {
        const double t = v * 134217729.0; // 2^27 + 1
        high = t - (t - v);
        low = v - high;
    }

    // q * ln x for x in [2^-100, 2^100], as high + low with low far below high's last place.
    void logTimes(double x, double& outHigh, double& outLow) const noexcept
    {
        constexpr double ln2High = 0x1.62e42fefa3800p-1; // trailing zeros: E * ln2High is exact
        constexpr double ln2Low = 0x1.ef35793c76730p-45;
        const auto bits = std::bit_cast<std::uint64_t>(x);
        const int exponent = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
        const int cell = static_cast<int>((bits >> 45) & (logCells - 1));
        const double m = std::bit_cast<double>((bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL);
        // m - centre is exact (both in [1, 2)); r = m/centre - 1 with |r| <= 2^-8.
        const double r = (m - tables.centre[cell]) * tables.invCentre[cell];
        const double r2 = r * r;
        // ln(1 + r) to r^6: the first omitted term is below 3e-18.
        const double series =
            r + r2 * (-0.5 + r * (1.0 / 3.0)) + (r2 * r2) * ((-0.25 + r * 0.2) + r2 * (-1.0 / 6.0));
        const double e = exponent;
        const double whole = e * ln2High; // exact
        const double high = whole + tables.logCentreHigh[cell];
        const double highError = (whole - high) + tables.logCentreHigh[cell]; // |whole| >= the cell's log
        const double low = ((e * ln2Low + tables.logCentreLow[cell]) + highError) + series;
        // q * high exactly, as a product and its rounding error.
        double hh, hl;
        split(high, hh, hl);
        outHigh = q_ * high;
        const double error = ((qHigh_ * hh - outHigh) + qHigh_ * hl + qLow_ * hh) + qLow_ * hl;
        outLow = error + q_ * low;
    }

    // exp(y + yLow) for |y| <= 36 and yLow below y's last place.
    static double expOf(double y, double yLow) noexcept
    {
        constexpr double toSteps = expCells / 0x1.62e42fefa39efp-1; // 32 / ln 2
        constexpr double stepHigh = 0x1.62e42fefa3800p-1 / expCells;
        constexpr double stepLow = 0x1.ef35793c76730p-45 / expCells;
        constexpr double shift = 0x1.8p52; // adding it rounds to an integer
        const double k = (y * toSteps + shift) - shift;
        const double r = ((y - k * stepHigh) - k * stepLow) + yLow; // y - k*stepHigh is exact
        const auto steps = static_cast<std::int64_t>(k);
        const int cell = static_cast<int>(steps & (expCells - 1));
        const auto octave = static_cast<std::int64_t>(steps >> 5);
        const double scale = std::bit_cast<double>(static_cast<std::uint64_t>(octave + 1023) << 52);
        const double r2 = r * r;
        // e^r - 1 to r^6, |r| <= 0.0109: the first omitted term is below 4e-18.
        const double series = r + r2 * (0.5 + r * (1.0 / 6.0)) +
                              (r2 * r2) * ((1.0 / 24.0 + r * (1.0 / 120.0)) + r2 * (1.0 / 720.0));
        const double high = tables.twoHigh[cell];
        return scale * (high + (high * series + tables.twoLow[cell]));
    }

    double p_ = 1.0, q_ = 0.0, qHigh_ = 0.0, qLow_ = 0.0;
    int n_ = 1;
    bool inline_ = true;
};

} // namespace korvane
