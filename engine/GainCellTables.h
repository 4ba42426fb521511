#pragma once

#include "engine/ModelCoefficients.h"

#include <array>
#include <vector>

namespace korvane
{

// The FET divider sampled on a fixed gate-voltage grid. The FET resistance relative to the fixed
// leg is rho(v) = exp(s(v)), s a monotone cubic through 13 knots; the divider's gain, normalised
// to 1 at the family's reference voltage, is (1 + rho(vRef)) / (1 + rho(v)). Two families: the
// four ratio modes and ALL. Nothing here depends on the sample rate.
class GainCellTables
{
  public:
    static constexpr int size = 4096;

    struct Family
    {
        std::vector<float> gain;  // normalised divider gain
        std::vector<float> depth; // distortion depth factor from the gain in dB
        std::vector<float> fade;  // even-distortion factor from the drop below the idle gain
        // The tables as the serial loop reads them: each entry followed by the single-precision
        // difference to the next, both widened, so a read is one multiply and one add after the
        // load and gives exactly what read() gives.
        std::vector<double> gainPairs, fadePairs, depthPairs;
        // Cells below this index read exactly fade[0]: the fade table starts flat (no fade until
        // the gain has dropped well below idle), so most reads are known before the position is.
        int fadeFlatCells = 0;
        double maxGain = 1.0; // 1 + rho(vRef): the gain as the FET resistance goes to zero
        double referenceVoltage = 0.0;
        double idleVoltage = 0.0;
    };

    GainCellTables();

    void build(const ModelCoefficients& c);

    // The tables of the default coefficients, the only ones a model uses: built once for the whole
    // process on first use (never on the audio thread: a model takes them when it is constructed).
    // Every model reads the same tables, so an instance neither holds nor rebuilds its own.
    static const GainCellTables& standard();

    const Family& family(int ratioIndex) const noexcept { return ratioIndex >= 4 ? all : ratioModes; }

    // A clamped position on the grid: entry index and fraction towards the next entry.
    struct Position
    {
        int index = 0;
        double fraction = 0.0;
    };
    Position positionOf(double v) const noexcept
    {
        const double p = clampedPosition(v);
        const int i = static_cast<int>(p);
        return {i, p - i};
    }

    // Linear interpolation; the difference of neighbours is formed in single precision.
    static double read(const std::vector<float>& table, Position at) noexcept
    {
        const float* t = table.data() + at.index;
        return t[0] + static_cast<double>(t[1] - t[0]) * at.fraction;
    }
    static double readPair(const std::vector<double>& pairs, Position at) noexcept
    {
        const double* t = pairs.data() + 2 * at.index;
        return t[0] + t[1] * at.fraction;
    }
    // Local slope dT/dv at the same position.
    double slopeOfPair(const std::vector<double>& pairs, Position at) const noexcept
    {
        return pairs[2 * static_cast<size_t>(at.index) + 1] * invStep;
    }
    double lookup(const std::vector<float>& table, double v) const noexcept
    {
        return read(table, positionOf(v));
    }

    double gridPosition(double v) const noexcept { return (v - xMin) * invStep; }

    double xMin = 0.0;
    double step = 1.0;
    double invStep = 1.0;
    Family ratioModes;
    Family all;
    std::array<double, 5> railVoltage{}; // per ratio 4:1, 8:1, 12:1, 20:1, ALL; +inf when no rail

  private:
    // Clamped to [0, size - 1.001]; NaN reads the bottom entry.
    double clampedPosition(double v) const noexcept
    {
        const double p = (v - xMin) * invStep;
        if (!(p > 0.0))
            return 0.0;
        return p < 4094.999 ? p : 4094.999;
    }
};

// Natural log of the FET resistance ratio at voltage v for 13 knots starting at v0, spaced dv:
// monotone cubic Hermite with Fritsch-Butland slopes, extended linearly outside the knots.
class ResistanceCurve
{
  public:
    ResistanceCurve(const std::array<double, 13>& knots, double v0, double dv) noexcept;
    double lnRho(double v) const noexcept;

  private:
    std::array<double, 13> y_{};
    std::array<double, 13> m_{};
    double v0_, dv_;
};

} // namespace korvane
