// Compares the worktree's engine with the engine of another revision (namespace korvane_ref).
//   compare sound [block [attack]]
//                           the 60-configuration set: both engines, all five ratio settings, input
//                           knob 0.5/0.8/0.95, linked and unlinked, 1 s at 48 kHz of a gated two-tone
//                           signal with noise, at the default attack or the given knob position;
//                           reports the samples that differ and the largest difference, absolute
//                           and in float steps at full scale (2^-24).
//   compare speed [rounds]  both engines timed alternately in short rounds on the benchmark's tone
//                           pair (about 11 dB of reduction), minimum per round, so the drift of a
//                           shared machine hits both alike.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

// Declares the four entry points that the driver defines in namespace ns. It is expanded once for
// the worktree engine and once for the reference, so both sets link into one program.
#define KORVANE_COMPARE_DECLARE(ns)                                                                          \
    namespace ns                                                                                             \
    {                                                                                                        \
    void* compareCreate(bool, double, int, double, double, bool, int);                                       \
    void compareDestroy(void*);                                                                              \
    void compareRender(void*, const float*, const float*, int, float*, float*, float*);                      \
    double compareTime(void*, const float*, const float*, int, int);                                         \
    }
KORVANE_COMPARE_DECLARE(korvane)
KORVANE_COMPARE_DECLARE(korvane_ref)

namespace
{

// Counts the distance between two floats in representable steps. The raw bits are read as
// integers, and negatives are mirrored with INT32_MIN - bits so that adjacent floats differ by 1
// and +0 and -0 both map to 0. The subtraction is done in 64 bits, so a difference spanning both
// signs cannot overflow.
std::int64_t floatSteps(float a, float b)
{
    std::int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    if (ia < 0)
        ia = INT32_MIN - ia;
    if (ib < 0)
        ib = INT32_MIN - ib;
    return std::llabs(static_cast<std::int64_t>(ia) - ib);
}

int sound(int block, double attack)
{
    constexpr int n = 48000;
    constexpr double fs = 48000.0;
    // The fixed seed gives both engines and every run identical noise; left and right draw from
    // the one generator alternately.
    std::mt19937 rng(12345);
    std::normal_distribution<double> noise(0.0, 0.01);
    std::vector<float> l(n), r(n);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / fs;
        // fmod(t * 4, 1) < 0.5 puts the first 125 ms of each 250 ms period at full level.
        const double gate = std::fmod(t * 4.0, 1.0) < 0.5 ? 1.0 : 0.0316; // 4 Hz, full level and -30 dB
        l[i] = static_cast<float>(gate * (0.6 * std::sin(2 * std::numbers::pi * 180.0 * t) +
                                          0.3 * std::sin(2 * std::numbers::pi * 2300.0 * t)) +
                                  noise(rng));
        r[i] = static_cast<float>(gate * (0.5 * std::sin(2 * std::numbers::pi * 250.0 * t) +
                                          0.35 * std::sin(2 * std::numbers::pi * 3700.0 * t)) +
                                  noise(rng));
    }
    long differ = 0, traceDiffer = 0, total = 0;
    double largest = 0.0;
    std::int64_t steps = 0;
    int configurations = 0;
    std::vector<float> a0(n), a1(n), at(n), b0(n), b1(n), bt(n);
    // 2 engines x 5 ratios x 3 input knobs x 2 link modes gives 60 configurations, each rendered
    // by newly created engines on the same signal.
    for (int track : {0, 1})
        for (int ratio = 0; ratio < 5; ++ratio)
            for (double input : {0.5, 0.8, 0.95})
                for (int linked : {1, 0})
                {
                    // Both engines get identical arguments. A negative attack keeps the default,
                    // since compareCreate applies only values of 0 or more.
                    void* now = korvane::compareCreate(track, fs, ratio, input, attack, linked, block);
                    void* ref = korvane_ref::compareCreate(track, fs, ratio, input, attack, linked, block);
                    korvane::compareRender(now, l.data(), r.data(), n, a0.data(), a1.data(), at.data());
                    korvane_ref::compareRender(ref, l.data(), r.data(), n, b0.data(), b1.data(), bt.data());
                    korvane::compareDestroy(now);
                    korvane_ref::compareDestroy(ref);
                    long d = 0;
                    for (int i = 0; i < n; ++i)
                    {
                        for (const auto& [x, y] : {std::pair{a0[i], b0[i]}, std::pair{a1[i], b1[i]}})
                        {
                            ++total;
                            // A sample that is NaN in both outputs counts as equal, because NaN !=
                            // NaN would otherwise flag it.
                            if (x != y && !(std::isnan(x) && std::isnan(y)))
                            {
                                ++d;
                                largest = std::max(largest, std::abs(static_cast<double>(x) - y));
                                // largest and steps are separate maxima, so they may come from
                                // different samples.
                                steps = std::max(steps, floatSteps(x, y));
                            }
                        }
                        // The trace is compared only for exact equality and counted, never
                        // measured.
                        traceDiffer += at[i] != bt[i];
                    }
                    if (d > 0)
                        std::printf("  track %d, ratio %d, input %.2f, %s: %ld samples differ\n", track,
                                    ratio, input, linked ? "linked" : "unlinked", d);
                    differ += d;
                    ++configurations;
                }
    // total is 60 x 48000 x 2 = 5,760,000 output samples. Dividing largest by 2^-24 expresses it
    // in steps at full scale.
    std::printf(
        "%d configurations, %ld output samples: %ld differ; largest difference %.4g (%.3f x 2^-24, %lld "
        "float steps); %ld trace values differ\n",
        configurations, total, differ, largest, largest / 5.9604644775390625e-08,
        static_cast<long long>(steps), traceDiffer);
    // The exit status is 0 when no output differs by more than one step at full scale, and 1
    // otherwise.
    return largest <= 5.9604644775390625e-08 ? 0 : 1;
}

int speed(int rounds)
{
    struct Case
    {
        int track, rate, linked, ratio;
    };
    // The fields are track, rate, linked and ratio: Mix and Track engines at 48 kHz, linked or
    // unlinked, at ratio setting 0 (4:1) or 4 (ALL).
    const Case cases[] = {{0, 48000, 1, 0}, {0, 48000, 1, 4}, {0, 48000, 0, 0},
                          {0, 48000, 0, 4}, {1, 48000, 1, 0}, {1, 48000, 1, 4}};
    for (const Case& c : cases)
    {
        // This is one second of signal; compareTime returns to its start when a block would run
        // past the end.
        const int length = c.rate;
        std::vector<float> l(static_cast<size_t>(length)), r(static_cast<size_t>(length));
        for (int i = 0; i < length; ++i)
        {
            const double t = i / static_cast<double>(c.rate);
            l[i] = static_cast<float>(0.7 * std::sin(2 * std::numbers::pi * 220.0 * t) +
                                      0.25 * std::sin(2 * std::numbers::pi * 3100.0 * t));
            r[i] = static_cast<float>(0.6 * std::sin(2 * std::numbers::pi * 330.0 * t) +
                                      0.3 * std::sin(2 * std::numbers::pi * 2500.0 * t));
        }
        constexpr int blocks = 60;
        void* ref = korvane_ref::compareCreate(c.track, c.rate, c.ratio, -1.0, -1.0, c.linked, 512);
        void* now = korvane::compareCreate(c.track, c.rate, c.ratio, -1.0, -1.0, c.linked, 512);
        // An untimed warm-up round runs for each engine before measuring, and its result is
        // discarded.
        korvane_ref::compareTime(ref, l.data(), r.data(), length, blocks);
        korvane::compareTime(now, l.data(), r.data(), length, blocks);
        double bestRef = 1e30, bestNow = 1e30;
        // Rounds alternate reference then now, and each keeps its fastest round, so a slow spell
        // on the machine does not raise either minimum.
        for (int k = 0; k < rounds; ++k)
        {
            bestRef = std::min(bestRef, korvane_ref::compareTime(ref, l.data(), r.data(), length, blocks));
            bestNow = std::min(bestNow, korvane::compareTime(now, l.data(), r.data(), length, blocks));
        }
        korvane_ref::compareDestroy(ref);
        korvane::compareDestroy(now);
        // A round is 60 blocks of 512, so 30,720 stereo frames. Seconds / frames x 1e9 gives ns
        // per frame, and the percentage is now relative to reference.
        const double frames = blocks * 512.0;
        std::printf("%-5s %3d kHz %-8s %s: reference %6.1f, now %6.1f ns per stereo frame (%+.1f %%)\n",
                    c.track ? "Track" : "Mix", c.rate / 1000, c.linked ? "linked" : "unlinked",
                    c.ratio == 4 ? "ALL" : "4:1", bestRef / frames * 1e9, bestNow / frames * 1e9,
                    (bestNow / bestRef - 1.0) * 100.0);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // With no arguments the program runs the sound comparison at block 512 and the default attack;
    // speed defaults to 15 rounds.
    const std::string mode = argc > 1 ? argv[1] : "sound";
    if (mode == "speed")
        return speed(argc > 2 ? std::atoi(argv[2]) : 15);
    return sound(argc > 2 ? std::atoi(argv[2]) : 512, argc > 3 ? std::atof(argv[3]) : -1.0);
}
