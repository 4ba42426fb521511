#include "engine/FirKernels.h"

#include "engine/SimdLanes.h"
#include "engine/VectorClones.h"

namespace korvane
{

namespace
{

// Helpers are forced inline so they are compiled inside each clone, for its instruction set.
#define KORVANE_INLINE KORVANE_SIMD_INLINE

// Four lanes of doubles; on the baseline target the compiler splits them into two SSE2 registers.
using Lanes = simd::Double4;
// Eight lanes, for machines with 512-bit vectors; only run where the CPU has them.
using WideLanes = simd::Double8;
#define KORVANE_WIDE_KERNELS 1

using simd::widthOf;

template <typename V = Lanes> KORVANE_INLINE V load(const double* p) noexcept
{
    return simd::load<V>(p);
}
using simd::store;
template <typename V = Lanes> KORVANE_INLINE V splat(const double* p) noexcept
{
    return simd::splat<V>(p);
}
// Four values twice: the taps of one window under both halves of a wide vector.
KORVANE_INLINE WideLanes twice(const double* p) noexcept
{
    const Lanes v = load(p);
    return __builtin_shufflevector(v, v, 0, 1, 2, 3, 0, 1, 2, 3);
}
template <typename V> KORVANE_INLINE double lane(V v, int i) noexcept
{
    return v[i];
}

// Lanes hold neighbouring outputs: each lane is a plain running sum over k, so a lane computes
// exactly what the scalar tail computes, whatever the width of the vector. Blocks of F phases x R
// vectors keep eight independent sums in flight, enough to hide the adder's latency.
template <typename V, int F, int R, int C>
KORVANE_INLINE void interpolateBlock(const double* b, int length, const double* const* x, double* const* out,
                                     int stride, int i0) noexcept
{
    constexpr int W = widthOf<V>;
    V acc[C][F][R] = {};
    for (int k = 0; k < length; ++k)
    {
        V xv[C][R];
        for (int c = 0; c < C; ++c)
            for (int r = 0; r < R; ++r)
                xv[c][r] = load<V>(x[c] + i0 + W * r + k);
        for (int m = 0; m < F; ++m)
        {
            if constexpr (W == 8)
            {
                // A scalar operand: the multiply reads the tap as an embedded broadcast.
                for (int c = 0; c < C; ++c)
                    for (int r = 0; r < R; ++r)
                        acc[c][m][r] += xv[c][r] * b[m * length + k];
            }
            else
            {
                const V t = splat<V>(b + m * length + k);
                for (int c = 0; c < C; ++c)
                    for (int r = 0; r < R; ++r)
                        acc[c][m][r] += t * xv[c][r];
            }
        }
    }
    for (int c = 0; c < C; ++c)
        for (int m = 0; m < F; ++m)
            for (int r = 0; r < R; ++r)
                store(out[c] + m * stride + i0 + W * r, acc[c][m][r]);
}

// Wide blocks first when the machine has them, then four-lane blocks, then one output at a time;
// every output gets the same sums in the same order whichever computes it.
template <bool Wide, int F, int R, int C>
KORVANE_INLINE void interpolateAll(const double* b, int length, const double* const* x, int count,
                                   double* const* out, int stride) noexcept
{
    int i = 0;
#if defined(KORVANE_WIDE_KERNELS)
    if constexpr (Wide)
        for (; i + 8 * R <= count; i += 8 * R)
            interpolateBlock<WideLanes, F, R, C>(b, length, x, out, stride, i);
#endif
    for (; i + 4 * R <= count; i += 4 * R)
        interpolateBlock<Lanes, F, R, C>(b, length, x, out, stride, i);
    for (; i < count; ++i)
        for (int c = 0; c < C; ++c)
            for (int m = 0; m < F; ++m)
            {
                double s = 0.0;
                for (int k = 0; k < length; ++k)
                    s += b[m * length + k] * x[c][i + k];
                out[c][m * stride + i] = s;
            }
}

// One channel at a time: eight sums per block, and the phases share each load of the signal.
template <bool Wide>
KORVANE_INLINE void interpolateAny(const double* b, int factor, int length, const double* x, int count,
                                   double* out, int stride) noexcept
{
    const double* xs[1] = {x};
    double* outs[1] = {out};
    switch (factor)
    {
    case 4:
        interpolateAll<Wide, 4, 2, 1>(b, length, xs, count, outs, stride);
        break;
    case 2:
        interpolateAll<Wide, 2, 4, 1>(b, length, xs, count, outs, stride);
        break;
    default:
        interpolateAll<Wide, 1, 8, 1>(b, length, xs, count, outs, stride);
        break;
    }
}

template <typename V> KORVANE_INLINE double reduce(V v, int first = 0) noexcept
{
    return (lane(v, first) + lane(v, first + 1)) + (lane(v, first + 2) + lane(v, first + 3));
}

// Lanes run along the taps; R neighbouring outputs share every tap load. Any block size gives each
// output the same sums in the same order.
template <int R, int C>
KORVANE_INLINE void decimateBlock(const double* taps, int length, int factor, const double* const* x,
                                  double* const* out, int i0) noexcept
{
    Lanes acc[C][R] = {};
    for (int j = 0; j < length; j += 4)
    {
        const Lanes t = load(taps + j);
        for (int c = 0; c < C; ++c)
            for (int r = 0; r < R; ++r)
                acc[c][r] += t * load(x[c] + factor * (i0 + r) + j);
    }
    for (int c = 0; c < C; ++c)
        for (int r = 0; r < R; ++r)
            out[c][i0 + r] = reduce(acc[c][r]);
}

// At factor 4 the window of each output starts one vector after the previous one's, so a vector of
// the signal loaded once serves R outputs in turn: w[r] holds the signal under output r's lanes.
template <int R>
KORVANE_INLINE void decimateBlock4(const double* taps, int length, const double* x, double* out,
                                   int i0) noexcept
{
    Lanes acc[R] = {};
    Lanes w[R];
    for (int r = 0; r + 1 < R; ++r)
        w[r] = load(x + 4 * (i0 + r));
    int j = 0;
    // Unrolled by R, the window rotates through the registers instead of moving between them: at
    // step q of a group, output r reads slot (r + q) % R and the new vector lands in the slot freed.
    for (; j + 4 * R <= length; j += 4 * R)
    {
#pragma GCC unroll 8
        for (int q = 0; q < R; ++q)
        {
            w[(q + R - 1) % R] = load(x + 4 * (i0 + R - 1) + j + 4 * q);
            const Lanes t = load(taps + j + 4 * q);
            for (int r = 0; r < R; ++r)
                acc[r] += t * w[(r + q) % R];
        }
    }
    for (; j < length; j += 4)
    {
        w[R - 1] = load(x + 4 * (i0 + R - 1) + j);
        const Lanes t = load(taps + j);
        for (int r = 0; r < R; ++r)
            acc[r] += t * w[r];
        for (int r = 0; r + 1 < R; ++r)
            w[r] = w[r + 1];
    }
    for (int r = 0; r < R; ++r)
        out[i0 + r] = reduce(acc[r]);
}

#if defined(KORVANE_WIDE_KERNELS)
// Two outputs per wide vector, four lanes each: output r's window at taps j..j+3 and, 4/factor
// outputs later, the window that starts four samples on, so one contiguous load serves both and
// each half sums exactly as the four-lane kernel does. A block covers 2 * Pairs outputs.
template <int Factor, int Pairs>
KORVANE_INLINE void decimateWideBlock(const double* taps, int length, const double* x, double* out,
                                      int i0) noexcept
{
    constexpr int span = 4 / Factor; // outputs between the two halves of a vector
    WideLanes acc[Pairs] = {};
    for (int j = 0; j < length; j += 4)
    {
        const WideLanes t = twice(taps + j);
        for (int p = 0; p < Pairs; ++p)
        {
            const int r = (p / span) * 2 * span + p % span;
            acc[p] += t * load<WideLanes>(x + Factor * (i0 + r) + j);
        }
    }
    for (int p = 0; p < Pairs; ++p)
    {
        const int r = (p / span) * 2 * span + p % span;
        out[i0 + r] = reduce(acc[p]);
        out[i0 + r + span] = reduce(acc[p], 4);
    }
}

// Factor 4: pair p of a block reads x + 8p + j at taps j, which pair p - 1 reads eight taps later.
// Steps alternate between two windows (j a multiple of 8, and four on), each rotating through its
// registers as in decimateBlock4, so a step loads one new vector per window for all the pairs.
template <int Pairs>
KORVANE_INLINE void decimateWideBlock4(const double* taps, int length, const double* x, double* out,
                                       int i0) noexcept
{
    const double* base = x + 4 * i0;
    WideLanes acc[Pairs] = {};
    WideLanes even[Pairs], odd[Pairs];
    for (int p = 0; p + 1 < Pairs; ++p)
    {
        even[p] = load<WideLanes>(base + 8 * p);
        odd[p] = load<WideLanes>(base + 8 * p + 4);
    }
    int j = 0;
    for (; j + 8 * Pairs <= length; j += 8 * Pairs)
    {
#pragma GCC unroll 16
        for (int q = 0; q < Pairs; ++q)
        {
            const int slot = (q + Pairs - 1) % Pairs;
            even[slot] = load<WideLanes>(base + 8 * (Pairs - 1) + j + 8 * q);
            odd[slot] = load<WideLanes>(base + 8 * (Pairs - 1) + j + 8 * q + 4);
            const WideLanes t0 = twice(taps + j + 8 * q), t1 = twice(taps + j + 8 * q + 4);
            for (int p = 0; p < Pairs; ++p)
                acc[p] += t0 * even[(p + q) % Pairs];
            for (int p = 0; p < Pairs; ++p)
                acc[p] += t1 * odd[(p + q) % Pairs];
        }
    }
    for (; j < length; j += 4)
    {
        const WideLanes t = twice(taps + j);
        for (int p = 0; p < Pairs; ++p)
            acc[p] += t * load<WideLanes>(base + 8 * p + j);
    }
    for (int p = 0; p < Pairs; ++p)
    {
        out[i0 + 2 * p] = reduce(acc[p]);
        out[i0 + 2 * p + 1] = reduce(acc[p], 4);
    }
}
#endif

template <bool Wide>
KORVANE_INLINE void decimateAny(const double* taps, int length, int factor, const double* x, int count,
                                double* out) noexcept
{
    const double* xs[1] = {x};
    double* outs[1] = {out};
    int i = 0;
#if defined(KORVANE_WIDE_KERNELS)
    if constexpr (Wide)
    {
        switch (factor)
        {
        case 4:
            for (; i + 16 <= count; i += 16)
                decimateWideBlock4<8>(taps, length, x, out, i);
            break;
        case 2:
            for (; i + 16 <= count; i += 16)
                decimateWideBlock<2, 8>(taps, length, x, out, i);
            break;
        case 1:
            for (; i + 16 <= count; i += 16)
                decimateWideBlock<1, 8>(taps, length, x, out, i);
            break;
        default:
            break;
        }
    }
#endif
    if (factor == 4)
    {
        for (; i + 6 <= count; i += 6)
            decimateBlock4<6>(taps, length, x, out, i);
        for (; i + 4 <= count; i += 4)
            decimateBlock4<4>(taps, length, x, out, i);
        for (; i + 2 <= count; i += 2)
            decimateBlock4<2>(taps, length, x, out, i);
    }
    else
        for (; i + 8 <= count; i += 8)
            decimateBlock<8, 1>(taps, length, factor, xs, outs, i);
    for (; i < count; ++i)
        decimateBlock<1, 1>(taps, length, factor, xs, outs, i);
}

// Whether the eight-lane kernels run: only where the processor has 512-bit vectors (the loader then
// picks the clone compiled for them) and runs them at full clock. The first AVX-512 server parts
// slow the whole core down under heavy 512-bit arithmetic, which would cost the host more than
// these kernels save; they lack the VBMI2 extension that every later AVX-512 part has. Every
// kernel gives the same results either way.
KORVANE_INLINE bool wideVectors() noexcept
{
#if defined(KORVANE_WIDE_KERNELS) && defined(KORVANE_HAS_VECTOR_CLONES)
    return __builtin_cpu_supports("x86-64-v4") && __builtin_cpu_supports("avx512vbmi2");
#else
    return false;
#endif
}

} // namespace

KORVANE_VECTOR_CLONES
void interpolate(const double* branches, int factor, int length, const double* x, int count, double* out,
                 int stride) noexcept
{
    if (wideVectors())
        interpolateAny<true>(branches, factor, length, x, count, out, stride);
    else
        interpolateAny<false>(branches, factor, length, x, count, out, stride);
}

KORVANE_VECTOR_CLONES
void interpolate2(const double* branches, int factor, int length, const double* x0, const double* x1,
                  int count, double* out0, double* out1, int stride) noexcept
{
    if (wideVectors())
    {
        interpolateAny<true>(branches, factor, length, x0, count, out0, stride);
        interpolateAny<true>(branches, factor, length, x1, count, out1, stride);
    }
    else
    {
        interpolateAny<false>(branches, factor, length, x0, count, out0, stride);
        interpolateAny<false>(branches, factor, length, x1, count, out1, stride);
    }
}

KORVANE_VECTOR_CLONES
void decimate(const double* taps, int length, int factor, const double* x, int count, double* out) noexcept
{
    if (wideVectors())
        decimateAny<true>(taps, length, factor, x, count, out);
    else
        decimateAny<false>(taps, length, factor, x, count, out);
}

KORVANE_VECTOR_CLONES
void decimate2(const double* taps, int length, int factor, const double* x0, const double* x1, int count,
               double* out0, double* out1) noexcept
{
    if (wideVectors())
    {
        decimateAny<true>(taps, length, factor, x0, count, out0);
        decimateAny<true>(taps, length, factor, x1, count, out1);
    }
    else
    {
        decimateAny<false>(taps, length, factor, x0, count, out0);
        decimateAny<false>(taps, length, factor, x1, count, out1);
    }
}

} // namespace korvane
