#include "engine/FixedPower.h"

namespace korvane
{

// The cells' logarithms and the powers of two to the precision of long double, each split into the
// nearest double and the remainder, so the rounding of a table entry does not reach the result.
FixedPower::Tables::Tables() noexcept
{
    for (int i = 0; i < logCells; ++i)
    {
        const long double c = 1.0L + (i + 0.5L) / logCells; // exact in double as well
        centre[i] = static_cast<double>(c);
        invCentre[i] = static_cast<double>(1.0L / c);
        const long double l = std::log(c);
        logCentreHigh[i] = static_cast<double>(l);
        logCentreLow[i] = static_cast<double>(l - logCentreHigh[i]);
    }
    for (int j = 0; j < expCells; ++j)
    {
        const long double t = std::exp2(static_cast<long double>(j) / expCells);
        twoHigh[j] = static_cast<double>(t);
        twoLow[j] = static_cast<double>(t - twoHigh[j]);
    }
}

const FixedPower::Tables FixedPower::tables;

} // namespace korvane
