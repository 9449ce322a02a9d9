#pragma once
// The vector kernel level the engine runs: the optional instruction sets the processor (and the
// operating system, for the wide registers) supports, for code that picks a kernel at run time.
// x86-64 always has SSE2, the baseline everything is compiled for; *Avx2.cpp kernels need AVX2
// and FMA, *Avx512.cpp kernels AVX-512 F, VL, BW, DQ and CD as well. Elsewhere, and in builds
// without vector code (FULGOR_NO_SIMD), the level is Baseline.
//
// Every kernel level gives the same results, bit for bit, so the level is a matter of speed
// only. Any thread may ask; detection runs once.

// FULGOR_X86_KERNELS: 1 where the x86-64 vector kernels are compiled in (the *Avx2.cpp and
// *Avx512.cpp files and the calls that pick them), 0 on other processors and in builds without
// vector code.
#if defined(__x86_64__) && !defined(FULGOR_NO_SIMD)
#define FULGOR_X86_KERNELS 1
#else
#define FULGOR_X86_KERNELS 0
#endif

namespace Fulgor {

enum class SimdLevel : int {
    Baseline = 0,
    Avx2 = 1,
    Avx512 = 2,
};

// The highest level the processor supports, capped by limitSimdLevel.
SimdLevel simdLevel();

// Caps the level, for tests and benchmarks that compare the kernels of each level.
void limitSimdLevel(SimdLevel highest);

}  // namespace Fulgor
