#include "DotProduct.h"

// Shipped builds target the x86-64 baseline; on machines with AVX2 the loader picks a wider clone
// at run time. Both clones add in the same order, so they give identical results.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define KORVANE_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define KORVANE_VECTOR_CLONES
#endif

namespace korvane
{

#if defined(__GNUC__)

namespace
{
// Four lanes of doubles; on the baseline target the compiler splits them into two SSE2 registers.
typedef double Lanes __attribute__((vector_size(32)));

inline Lanes load(const double* p) noexcept
{
    Lanes v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

// Lanes k of the two registers paired first, then the four lanes.
inline double reduce(Lanes low, Lanes high) noexcept
{
    const Lanes s = low + high;
    return (s[0] + s[1]) + (s[2] + s[3]);
}
} // namespace

// Sixteen partial sums in four registers per signal: the decimator's sum sits on the per-sample
// critical path, so the adds are split into chains short enough to hide their latency.
KORVANE_VECTOR_CLONES
double dot(const double* taps, const double* x, int n) noexcept
{
    Lanes a = {}, b = {}, c = {}, d = {};
    int i = 0;
    for (; i + 16 <= n; i += 16)
    {
        a += load(taps + i) * load(x + i);
        b += load(taps + i + 4) * load(x + i + 4);
        c += load(taps + i + 8) * load(x + i + 8);
        d += load(taps + i + 12) * load(x + i + 12);
    }
    if (i + 8 <= n)
    {
        a += load(taps + i) * load(x + i);
        b += load(taps + i + 4) * load(x + i + 4);
        i += 8;
    }
    double tail = 0.0;
    for (; i < n; ++i)
        tail += taps[i] * x[i];
    return reduce(a + c, b + d) + tail;
}

KORVANE_VECTOR_CLONES
void dot2(const double* taps, const double* x0, const double* x1, int n, double& y0, double& y1) noexcept
{
    Lanes a0 = {}, b0 = {}, c0 = {}, d0 = {}, a1 = {}, b1 = {}, c1 = {}, d1 = {};
    int i = 0;
    for (; i + 16 <= n; i += 16)
    {
        const Lanes t0 = load(taps + i), t1 = load(taps + i + 4), t2 = load(taps + i + 8),
                    t3 = load(taps + i + 12);
        a0 += t0 * load(x0 + i);
        b0 += t1 * load(x0 + i + 4);
        c0 += t2 * load(x0 + i + 8);
        d0 += t3 * load(x0 + i + 12);
        a1 += t0 * load(x1 + i);
        b1 += t1 * load(x1 + i + 4);
        c1 += t2 * load(x1 + i + 8);
        d1 += t3 * load(x1 + i + 12);
    }
    if (i + 8 <= n)
    {
        const Lanes t0 = load(taps + i), t1 = load(taps + i + 4);
        a0 += t0 * load(x0 + i);
        b0 += t1 * load(x0 + i + 4);
        a1 += t0 * load(x1 + i);
        b1 += t1 * load(x1 + i + 4);
        i += 8;
    }
    double tail0 = 0.0, tail1 = 0.0;
    for (; i < n; ++i)
    {
        tail0 += taps[i] * x0[i];
        tail1 += taps[i] * x1[i];
    }
    y0 = reduce(a0 + c0, b0 + d0) + tail0;
    y1 = reduce(a1 + c1, b1 + d1) + tail1;
}

#else

double dot(const double* taps, const double* x, int n) noexcept
{
    double acc[8] = {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 8; ++k)
            acc[k] += taps[i + k] * x[i + k];
    double tail = 0.0;
    for (; i < n; ++i)
        tail += taps[i] * x[i];
    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7])) + tail;
}

void dot2(const double* taps, const double* x0, const double* x1, int n, double& y0, double& y1) noexcept
{
    y0 = dot(taps, x0, n);
    y1 = dot(taps, x1, n);
}

#endif

} // namespace korvane
