// The hand-vectorised kernels against plain loops that compute the same sums, on random input:
// every length the filters use and some they do not, every count across the kernels' block sizes
// and tails, and the rare steps the shaper redoes with pow.
#include "engine/ControlLaws.h"
#include "engine/FirKernels.h"
#include "engine/GainCellTables.h"
#include "engine/ModelCoefficients.h"
#include "engine/StepShaper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace korvane
{
namespace
{

std::vector<double> randomValues(std::mt19937& rng, int n, double low = -1.0, double high = 1.0)
{
    std::uniform_real_distribution<double> dist(low, high);
    std::vector<double> v(static_cast<size_t>(n));
    for (double& x : v)
        x = dist(rng);
    return v;
}

// out[m * stride + i] = sum over k, in order, of branches[m * length + k] * x[i + k].
void interpolateReference(const std::vector<double>& branches, int factor, int length, const double* x,
                          int count, double* out, int stride)
{
    for (int m = 0; m < factor; ++m)
        for (int i = 0; i < count; ++i)
        {
            double sum = 0.0;
            for (int k = 0; k < length; ++k)
                sum += branches[m * length + k] * x[i + k];
            out[m * stride + i] = sum;
        }
}

// out[i] = sum over j of taps[j] * x[factor * i + j], as four running sums over j = 0, 1, 2, 3
// (mod 4), added pairwise.
void decimateReference(const std::vector<double>& taps, int factor, const double* x, int count, double* out)
{
    for (int i = 0; i < count; ++i)
    {
        double lane[4] = {};
        for (int j = 0; j < static_cast<int>(taps.size()); ++j)
            lane[j % 4] += taps[j] * x[factor * i + j];
        out[i] = (lane[0] + lane[1]) + (lane[2] + lane[3]);
    }
}

// Branch lengths of the Mix and Track filters at each factor, and odd ones around them.
constexpr int interpolationLengths[] = {1, 3, 17, 44, 50, 75, 87, 121};
// Decimator lengths: multiples of four, among them the filters' own (zero-padded).
constexpr int decimationLengths[] = {4, 8, 76, 88, 124, 176, 204, 348};
constexpr int maxCount = 70; // past the 64-sample chunk and every kernel block size

TEST(FirKernels, InterpolationMatchesThePlainSumForEveryLengthCountAndPhase)
{
    std::mt19937 rng(1);
    constexpr double sentinel = -12345.0;
    for (int factor : {1, 2, 4})
        for (int length : interpolationLengths)
        {
            const auto branches = randomValues(rng, factor * length);
            const auto x0 = randomValues(rng, maxCount + length);
            const auto x1 = randomValues(rng, maxCount + length);
            for (int count = 1; count <= maxCount; ++count)
            {
                SCOPED_TRACE(testing::Message()
                             << "factor " << factor << " length " << length << " count " << count);
                const int stride = count + 3; // gaps between the phases must stay untouched
                const size_t size = static_cast<size_t>(factor * stride);
                std::vector<double> want0(size, sentinel), want1(size, sentinel), got(size, sentinel),
                    got0(size, sentinel), got1(size, sentinel);
                interpolateReference(branches, factor, length, x0.data(), count, want0.data(), stride);
                interpolateReference(branches, factor, length, x1.data(), count, want1.data(), stride);
                interpolate(branches.data(), factor, length, x0.data(), count, got.data(), stride);
                interpolate2(branches.data(), factor, length, x0.data(), x1.data(), count, got0.data(),
                             got1.data(), stride);
                ASSERT_EQ(got, want0);
                ASSERT_EQ(got0, want0);
                ASSERT_EQ(got1, want1);
            }
        }
}

TEST(FirKernels, DecimationMatchesThePlainSumForEveryLengthCountAndFactor)
{
    std::mt19937 rng(2);
    constexpr double sentinel = -12345.0;
    for (int factor : {1, 2, 4})
        for (int length : decimationLengths)
        {
            const auto taps = randomValues(rng, length);
            const auto x0 = randomValues(rng, factor * maxCount + length);
            const auto x1 = randomValues(rng, factor * maxCount + length);
            for (int count = 1; count <= maxCount; ++count)
            {
                SCOPED_TRACE(testing::Message()
                             << "factor " << factor << " length " << length << " count " << count);
                const size_t size = static_cast<size_t>(count + 1); // one past the end stays untouched
                std::vector<double> want0(size, sentinel), want1(size, sentinel), got(size, sentinel),
                    got0(size, sentinel), got1(size, sentinel);
                decimateReference(taps, factor, x0.data(), count, want0.data());
                decimateReference(taps, factor, x1.data(), count, want1.data());
                decimate(taps.data(), length, factor, x0.data(), count, got.data());
                decimate2(taps.data(), length, factor, x0.data(), x1.data(), count, got0.data(), got1.data());
                ASSERT_EQ(got, want0);
                ASSERT_EQ(got0, want0);
                ASSERT_EQ(got1, want1);
            }
        }
}

// One step of the shaper written straight from its equations, with pow wherever they have a power.
double shapeReference(const ControlConstants& k, double capGrow, double g, double depth, double evenAmount,
                      double x)
{
    const double* p = k.shaper.data();
    // Even stage with its limiter: x + l*O*x^2, l = (1 + r^M)^(-1/M) above r = 1e-4.
    double limit = 1.0;
    if (k.limiterOn)
    {
        const double r = std::abs(x) / (1.0 / k.limiterInvU);
        if (r > 1e-4)
            limit = std::pow(1.0 + std::pow(r, k.limiterM), -1.0 / k.limiterM);
    }
    x = x + limit * evenAmount * x * x;
    // Divider with the signal-dependent FET resistance.
    const double xr = k.maxGain / g;
    const double q = std::max(4.0 * (xr - 1.0) * k.kq * x + xr * xr, 0.0);
    double y = 2.0 * k.maxGain * x / (xr + std::sqrt(q));
    // Soft clip near the rail.
    const double clip = k.clipOn ? std::clamp((k.clipTop - g) * k.clipSpan, 0.0, 1.0) : 0.0;
    if (clip > 0.0 && std::abs(y) * k.clipScale > 0.001)
    {
        const double c = std::pow(1.0 + std::pow(std::abs(y) * k.clipScale, k.clipN), -1.0 / k.clipN);
        y = y + (c * y - y) * clip;
    }
    // Odd/even polynomial shaper and the output rails.
    const double bodyRatio = std::clamp((g - 1.0) / (k.maxGain - 1.0), 0.0, 1.0);
    const double railScale = 1.0 + (1.0 - depth) * capGrow;
    const double lower = -k.scale * p[9] * railScale, upper = k.scale * p[8] * railScale;
    const double u = std::clamp(y / k.scale, -p[7], p[6]);
    const double u2 = u * u;
    const double out =
        y + depth * k.scale * u2 *
                ((p[1] + p[3] * u2 + p[5] * u2 * u2) * u +
                 (p[0] + p[2] * u2 + p[4] * u2 * u2) * (k.evenFloor + (1.0 - k.evenFloor) * bodyRatio));
    return std::min(std::max(out, lower), upper);
}

TEST(StepShaper, MatchesTheEquationsStepByStepIncludingThePowPaths)
{
    ModelCoefficients coeffs;
    GainCellTables tables;
    tables.build(coeffs);
    struct Case
    {
        const char* name;
        int ratio;
        double limiterM; // 0: as built
    };
    // 4:1 with its fifth-power limiter (series, and pow above r^5 = 1e-4), the same with another
    // power (pow throughout), and ALL without the limiter.
    for (const Case& c :
         {Case{"4:1", 0, 0.0}, Case{"20:1, third-power limiter", 3, 3.0}, Case{"ALL", 4, 0.0}})
    {
        SCOPED_TRACE(c.name);
        CompressorSettings s;
        s.ratio = c.ratio;
        ControlConstants k = computeControlConstants(coeffs, tables, s, 192000.0);
        if (c.limiterM > 0.0)
        {
            ASSERT_TRUE(k.limiterOn);
            k.limiterM = c.limiterM;
            k.limiterInvM = 1.0 / c.limiterM;
        }
        ASSERT_TRUE(k.clipOn);
        const ShapeConstants shape = shapeConstants(k, coeffs);

        std::mt19937 rng(static_cast<unsigned>(3 + c.ratio));
        constexpr int n = 4099; // odd, past every vector width
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        // Magnitudes log-uniform from far below the limiter's scale to twice it, so the series, the
        // pow above r^5 = 1e-4 and short runs with only a few steps just past it all occur.
        const double limiterScale = k.limiterOn ? 1.0 / k.limiterInvU : 1.0;
        std::vector<double> x(n), gain(n), depth = randomValues(rng, n, 0.2, 1.0), even(n);
        int nearRail = 0, limited = 0;
        for (int i = 0; i < n; ++i)
        {
            x[i] = (unit(rng) < 0.5 ? -2.0 : 2.0) * limiterScale * std::pow(10.0, -6.0 * unit(rng));
            if (i % 11 == 0)
                x[i] = 0.0;
            // A third of the steps between the rail gain and the clip gate, where the soft clip acts.
            const double low = k.clipRailGain, high = i % 3 == 0 ? k.clipTop : k.maxGain;
            gain[i] = low + (high - low) * unit(rng);
            even[i] = k.x2 * (0.3 + 0.7 * unit(rng));
            nearRail += gain[i] < k.clipTop;
            limited += k.limiterOn && std::pow(std::abs(x[i]) * k.limiterInvU, 5.0) >= 1e-4;
        }
        // A NaN from the dynamics or the signal comes out as NaN, never clamped to a rail.
        gain[100] = std::numeric_limits<double>::quiet_NaN();
        x[2001] = std::numeric_limits<double>::quiet_NaN();
        ASSERT_GT(nearRail, n / 4);
        if (k.limiterOn)
        {
            ASSERT_GT(limited, n / 8);
        }

        // One long run, and short runs of 1 to 17 steps as the chunks' tails give them.
        std::vector<double> whole(n + 1, -12345.0), pieces(n + 1, -12345.0);
        shapeSteps(shape, k, gain.data(), depth.data(), even.data(), x.data(), whole.data(), n);
        for (int i = 0, length = 1; i < n; i += length, length = length % 17 + 1)
        {
            const int m = std::min(length, n - i);
            shapeSteps(shape, k, gain.data() + i, depth.data() + i, even.data() + i, x.data() + i,
                       pieces.data() + i, m);
        }
        EXPECT_EQ(whole[n], -12345.0);
        EXPECT_EQ(pieces[n], -12345.0);
        for (int i = 0; i < n; ++i)
        {
            const double want = shapeReference(k, coeffs.capGrow, gain[i], depth[i], even[i], x[i]);
            for (const double got : {whole[i], pieces[i]})
            {
                if (std::isnan(want) || std::isnan(got))
                {
                    ASSERT_TRUE(std::isnan(want) && std::isnan(got))
                        << i << ": got " << got << " want " << want;
                    continue;
                }
                // The kernel reorders the divider and sums the limiter's series: a few double
                // roundings on values of the order of the model scale (measured: below 4e-16). A
                // wrong constant, branch or skipped pow errs by far more.
                const double error = std::abs(got - want) / std::max(std::abs(want), k.scale);
                ASSERT_LT(error, 1e-14)
                    << i << ": x " << x[i] << " gain " << gain[i] << " got " << got << " want " << want;
            }
        }
    }
}

} // namespace
} // namespace korvane
