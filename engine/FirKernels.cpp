#include "FirKernels.h"

#include "VectorClones.h"

namespace korvane
{

namespace
{

// Helpers are forced inline so they are compiled inside each clone, for its instruction set.
#if defined(__GNUC__)
#define KORVANE_INLINE __attribute__((always_inline)) inline
#else
#define KORVANE_INLINE inline
#endif

#if defined(__GNUC__)
// Four lanes of doubles; on the baseline target the compiler splits them into two SSE2 registers.
typedef double Lanes __attribute__((vector_size(32)));

KORVANE_INLINE Lanes load(const double* p) noexcept
{
    Lanes v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
KORVANE_INLINE void store(double* p, Lanes v) noexcept
{
    __builtin_memcpy(p, &v, sizeof v);
}
typedef long LaneIndex __attribute__((vector_size(32)));
// Written as a shuffle so the compiler emits one broadcast load rather than two shuffles.
KORVANE_INLINE Lanes splat(const double* p) noexcept
{
#if defined(__clang__) // the fuzzing build
    const Lanes v{*p, 0.0, 0.0, 0.0};
    return __builtin_shufflevector(v, v, 0, 0, 0, 0);
#else
    return __builtin_shuffle(Lanes{*p, 0.0, 0.0, 0.0}, LaneIndex{});
#endif
}
KORVANE_INLINE double lane(Lanes v, int i) noexcept
{
    return v[i];
}
#else
struct Lanes
{
    double v[4] = {};
    Lanes& operator+=(const Lanes& o) noexcept
    {
        for (int i = 0; i < 4; ++i)
            v[i] += o.v[i];
        return *this;
    }
    friend Lanes operator*(const Lanes& a, const Lanes& b) noexcept
    {
        Lanes r;
        for (int i = 0; i < 4; ++i)
            r.v[i] = a.v[i] * b.v[i];
        return r;
    }
};
KORVANE_INLINE Lanes load(const double* p) noexcept
{
    return Lanes{{p[0], p[1], p[2], p[3]}};
}
KORVANE_INLINE void store(double* p, Lanes v) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = v.v[i];
}
KORVANE_INLINE Lanes splat(const double* p) noexcept
{
    return Lanes{{*p, *p, *p, *p}};
}
KORVANE_INLINE double lane(Lanes v, int i) noexcept
{
    return v.v[i];
}
#endif

// Lanes hold neighbouring outputs: each lane is a plain running sum over k, so a lane computes
// exactly what the scalar tail computes. Blocks of F phases x R vectors keep eight independent sums
// in flight, enough to hide the adder's latency.
template <int F, int R, int C>
KORVANE_INLINE void interpolateBlock(const double* b, int length, const double* const* x, double* const* out,
                                     int stride, int i0) noexcept
{
    Lanes acc[C][F][R] = {};
    for (int k = 0; k < length; ++k)
    {
        Lanes xv[C][R];
        for (int c = 0; c < C; ++c)
            for (int r = 0; r < R; ++r)
                xv[c][r] = load(x[c] + i0 + 4 * r + k);
        for (int m = 0; m < F; ++m)
        {
            const Lanes t = splat(b + m * length + k);
            for (int c = 0; c < C; ++c)
                for (int r = 0; r < R; ++r)
                    acc[c][m][r] += t * xv[c][r];
        }
    }
    for (int c = 0; c < C; ++c)
        for (int m = 0; m < F; ++m)
            for (int r = 0; r < R; ++r)
                store(out[c] + m * stride + i0 + 4 * r, acc[c][m][r]);
}

template <int F, int R, int C>
KORVANE_INLINE void interpolateAll(const double* b, int length, const double* const* x, int count,
                                   double* const* out, int stride) noexcept
{
    int i = 0;
    for (; i + 4 * R <= count; i += 4 * R)
        interpolateBlock<F, R, C>(b, length, x, out, stride, i);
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
KORVANE_INLINE void interpolateAny(const double* b, int factor, int length, const double* x, int count,
                                   double* out, int stride) noexcept
{
    const double* xs[1] = {x};
    double* outs[1] = {out};
    switch (factor)
    {
    case 4:
        interpolateAll<4, 2, 1>(b, length, xs, count, outs, stride);
        break;
    case 2:
        interpolateAll<2, 4, 1>(b, length, xs, count, outs, stride);
        break;
    default:
        interpolateAll<1, 8, 1>(b, length, xs, count, outs, stride);
        break;
    }
}

KORVANE_INLINE double reduce(Lanes v) noexcept
{
    return (lane(v, 0) + lane(v, 1)) + (lane(v, 2) + lane(v, 3));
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

KORVANE_INLINE void decimateAny(const double* taps, int length, int factor, const double* x, int count,
                                double* out) noexcept
{
    const double* xs[1] = {x};
    double* outs[1] = {out};
    int i = 0;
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

} // namespace

KORVANE_VECTOR_CLONES
void interpolate(const double* branches, int factor, int length, const double* x, int count, double* out,
                 int stride) noexcept
{
    interpolateAny(branches, factor, length, x, count, out, stride);
}

KORVANE_VECTOR_CLONES
void interpolate2(const double* branches, int factor, int length, const double* x0, const double* x1,
                  int count, double* out0, double* out1, int stride) noexcept
{
    interpolateAny(branches, factor, length, x0, count, out0, stride);
    interpolateAny(branches, factor, length, x1, count, out1, stride);
}

KORVANE_VECTOR_CLONES
void decimate(const double* taps, int length, int factor, const double* x, int count, double* out) noexcept
{
    decimateAny(taps, length, factor, x, count, out);
}

KORVANE_VECTOR_CLONES
void decimate2(const double* taps, int length, int factor, const double* x0, const double* x1, int count,
               double* out0, double* out1) noexcept
{
    decimateAny(taps, length, factor, x0, count, out0);
    decimateAny(taps, length, factor, x1, count, out1);
}

} // namespace korvane
