#pragma once

// Shipped builds target the x86-64 baseline; on machines with AVX2 or AVX-512 the loader picks a
// wider clone of the marked functions at run time. No clone contracts multiplies and adds, and
// vector lanes are independent, so every clone gives bit-identical results.
// KORVANE_NO_VECTOR_CLONES builds the baseline alone (for the test that compares the clones).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) &&     \
    !defined(__SANITIZE_THREAD__) && !defined(KORVANE_NO_VECTOR_CLONES)
#define KORVANE_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#define KORVANE_HAS_VECTOR_CLONES 1
#else
#define KORVANE_VECTOR_CLONES
#endif
