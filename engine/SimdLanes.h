#pragma once

// The one dialect of the hand-vectorised code (the FIR kernels, the two-lane dynamics, the
// telemetry scans): GCC's vector extension, which Clang shares. Lanes are plain doubles or floats;
// arithmetic and comparisons are operators and a select is `mask ? yes : no`, so each lane computes
// exactly what the scalar expression computes (the engine is built without contraction). Loads and
// stores go through memcpy: any address serves and nothing is assumed about aliasing. The few
// operations the extension does not spell are below, each as the one SSE2 instruction it is.

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Helpers are forced inline so they are compiled inside each clone of their caller, for its
// instruction set.
#define KORVANE_SIMD_INLINE __attribute__((always_inline)) inline

namespace korvane::simd
{

typedef double Double2 __attribute__((vector_size(16)));
typedef double Double4 __attribute__((vector_size(32))); // two SSE2 registers on the baseline target
typedef double Double8 __attribute__((vector_size(64))); // only run where the CPU has 512-bit vectors
typedef float Float4 __attribute__((vector_size(16)));
typedef std::int64_t Mask2 __attribute__((vector_size(16))); // a comparison of Double2s
typedef std::uint32_t Bits4 __attribute__((vector_size(16)));

template <typename V> constexpr int widthOf = static_cast<int>(sizeof(V) / sizeof(V{}[0]));

template <typename V, typename T> KORVANE_SIMD_INLINE V load(const T* p) noexcept
{
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

template <typename V, typename T> KORVANE_SIMD_INLINE void store(T* p, V v) noexcept
{
    __builtin_memcpy(p, &v, sizeof v);
}

// *p in every lane, written as a shuffle so the compiler emits one broadcast load rather than a
// chain of shuffles.
template <typename V> KORVANE_SIMD_INLINE V splat(const double* p) noexcept
{
#if defined(__clang__) // the fuzzing build
    const Double4 v{*p, 0.0, 0.0, 0.0};
    if constexpr (widthOf<V> == 8)
        return __builtin_shufflevector(v, v, 0, 0, 0, 0, 0, 0, 0, 0);
    else if constexpr (widthOf<V> == 4)
        return __builtin_shufflevector(v, v, 0, 0, 0, 0);
    else
        return __builtin_shufflevector(v, v, 0, 0);
#else
    typedef std::int64_t Index __attribute__((vector_size(sizeof(V))));
    V v{};
    v[0] = *p;
    return __builtin_shuffle(v, Index{});
#endif
}

// Lanes I and J of a followed by b.
template <int I, int J> KORVANE_SIMD_INLINE Double2 shuffle(Double2 a, Double2 b) noexcept
{
    return __builtin_shufflevector(a, b, I, J);
}

// |x| in each lane: the sign bit cleared.
KORVANE_SIMD_INLINE Float4 magnitude(Float4 v) noexcept
{
    return __builtin_bit_cast(Float4, __builtin_bit_cast(Bits4, v) & 0x7fffffffu);
}

#if defined(__SSE2__)
// Bit l set when lane l of the mask is set.
KORVANE_SIMD_INLINE int signMask(Mask2 mask) noexcept
{
    return _mm_movemask_pd(_mm_castsi128_pd(reinterpret_cast<__m128i>(mask)));
}

// a > b ? a : b per lane: b wherever a is NaN, as the scalar `above > 0.0 ? above : 0.0`.
KORVANE_SIMD_INLINE Double2 maxOrSecond(Double2 a, Double2 b) noexcept
{
    return reinterpret_cast<Double2>(_mm_max_pd(reinterpret_cast<__m128d>(a), reinterpret_cast<__m128d>(b)));
}

// a < b ? a : b per lane: b wherever a is NaN.
KORVANE_SIMD_INLINE Double2 minOrSecond(Double2 a, Double2 b) noexcept
{
    return reinterpret_cast<Double2>(_mm_min_pd(reinterpret_cast<__m128d>(a), reinterpret_cast<__m128d>(b)));
}

// Each lane truncated towards zero: as ints, and back as doubles.
struct Truncated2
{
    int low, high;
    Double2 whole;
};
KORVANE_SIMD_INLINE Truncated2 truncate(Double2 p) noexcept
{
    const __m128i index = _mm_cvttpd_epi32(reinterpret_cast<__m128d>(p));
    return {_mm_cvtsi128_si32(index), _mm_cvtsi128_si32(_mm_shuffle_epi32(index, 1)),
            reinterpret_cast<Double2>(_mm_cvtepi32_pd(index))};
}
#endif

} // namespace korvane::simd
