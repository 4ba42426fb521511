#include "engine/DiodeLaw.h"

#include <cmath>
#include <numbers>

namespace korvane
{

DiodeLaw::DiodeLaw(double diodeVoltage, double chargeScale) noexcept
    : ud_(diodeVoltage), invUd_(1.0 / diodeVoltage), vd_(chargeScale)
{
    w_ = vd_ * invUd_;
    startSlope_ = w_ / (w_ + 1.0);
    omegaOffset_ = w_ + std::log(w_); // not finite for W <= 0: the table is then never used
    newtonTolerance_ = 2.0 * ud_ * 0x1p-52;
}

namespace
{

// omega + ln omega = y by Newton's method in long double, from y - ln y above 1 and e^y below; it
// converges in five steps at most. The rounding of ln omega keeps the last steps' changes near
// 1e-18 of omega where omega is small, so the test stops at 1e-17, a tenth of a double's last place.
long double omegaExact(long double y) noexcept
{
    long double w = y > 1.0L ? y - std::log(y) : std::exp(y);
    for (int i = 0; i < 20; ++i)
    {
        const long double next = w - (w + std::log(w) - y) / (1.0L + 1.0L / w);
        const bool done = std::abs(next - w) <= 1e-17L * w;
        w = next > 0.0L ? next : w / 2.0L;
        if (done)
            break;
    }
    return w;
}

} // namespace

DiodeLaw::Table::Table() noexcept
{
    // Each cell's polynomial interpolates omega at the cell's eight Chebyshev points: its Chebyshev
    // coefficients from the values, then each Chebyshev polynomial's monomial coefficients, in
    // long double and in v = (y - centre)/halfWidth, scaled to y's units by powers of two.
    constexpr int n = 8;
    constexpr long double halfWidth = 0.5L / cellsPerUnit;
    const long double pi = std::numbers::pi_v<long double>;
    long double chebyshev[n][n] = {}; // T_k(v) = sum over j of chebyshev[k][j] v^j
    chebyshev[0][0] = 1.0L;
    chebyshev[1][1] = 1.0L;
    for (int k = 2; k < n; ++k)
        for (int j = 0; j < n; ++j)
            chebyshev[k][j] = (j > 0 ? 2.0L * chebyshev[k - 1][j - 1] : 0.0L) - chebyshev[k - 2][j];
    long double cosines[n][n]; // T_k at the points: cos(k(2i + 1)pi/2n)
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < n; ++i)
            cosines[k][i] = std::cos(k * (2 * i + 1) * pi / (2 * n));
    for (int cell = 0; cell <= cellCount; ++cell)
    {
        const long double centre = omegaLowest + (cell + 0.5L) * 2.0L * halfWidth;
        long double values[n];
        for (int i = 0; i < n; ++i)
            values[i] = omegaExact(centre + halfWidth * cosines[1][i]);
        long double monomial[n] = {};
        for (int k = 0; k < n; ++k)
        {
            long double a = 0.0L;
            for (int i = 0; i < n; ++i)
                a += values[i] * cosines[k][i];
            a *= (k == 0 ? 1.0L : 2.0L) / n;
            for (int j = 0; j < n; ++j)
                monomial[j] += a * chebyshev[k][j];
        }
        long double scale = 1.0L; // halfWidth^-j
        for (int j = 0; j < n; ++j)
        {
            auto& row = coefficients[static_cast<size_t>(cell)];
            row[static_cast<size_t>(j)] = static_cast<double>(monomial[j] * scale);
            scale /= halfWidth;
        }
    }
}

const DiodeLaw::Table DiodeLaw::table;

} // namespace korvane
