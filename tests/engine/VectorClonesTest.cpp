#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace korvane
{
int cloneCaseCount() noexcept;
void renderCloneCase(int index, const float* left, const float* right, int numSamples, float* outLeft,
                     float* outRight, float* trace) noexcept;
} // namespace korvane

namespace korvane_baseline
{
void renderCloneCase(int index, const float* left, const float* right, int numSamples, float* outLeft,
                     float* outRight, float* trace) noexcept;
} // namespace korvane_baseline

namespace korvane
{
namespace
{

// On a machine with AVX2 the engine runs its wide clones; they must round exactly as the baseline
// code does, so a session sounds the same on every machine.
TEST(VectorClones, RunTimeSelectedClonesGiveTheBaselinesOutputBitForBit)
{
    const int n = 9000;
    // Gated two-tone bursts with noise: attack, release and steady reduction in one signal.
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 0.02);
    auto left = test::sine(180.0, 0.7, 48000.0, n), right = test::sine(2300.0, 0.5, 48000.0, n);
    for (int i = 0; i < n; ++i)
    {
        const double gate = (i / 1500) % 2 == 0 ? 1.0 : 0.05;
        left[i] = static_cast<float>(gate * (left[i] + 0.3 * right[i]) + noise(rng));
        right[i] = static_cast<float>(gate * right[i] + noise(rng));
    }
    for (int c = 0; c < cloneCaseCount(); ++c)
    {
        SCOPED_TRACE(c);
        std::vector<float> l1(n), r1(n), t1(n), l2(n), r2(n), t2(n);
        renderCloneCase(c, left.data(), right.data(), n, l1.data(), r1.data(), t1.data());
        korvane_baseline::renderCloneCase(c, left.data(), right.data(), n, l2.data(), r2.data(), t2.data());
        EXPECT_EQ(l1, l2);
        EXPECT_EQ(r1, r2);
        EXPECT_EQ(t1, t2);
        EXPECT_LT(t1[n / 2], -3.0f); // compressing
    }
}

} // namespace
} // namespace korvane
