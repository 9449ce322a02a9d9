#pragma once
// Which vector kernels the Layer III core runs. x86-64 always has SSE2, the baseline the core is
// compiled for; the AVX2 kernels (mp3*Avx2.cpp, compiled for AVX2 and FMA alone) and the AVX-512
// ones (mp3*Avx512.cpp) run only where the processor and the operating system support them. Every kernel level gives the same
// samples, bit for bit: the same integer arithmetic in more lanes, or exact sums of integers in
// double precision.
//
// Any thread may ask; the answer is computed once. Tests lower the level to compare the kernels.

enum class mp3Kernels : int {
    Baseline = 0,  // SSE2 (or plain C++ in builds without vector code)
    Avx2 = 1,      // AVX2 and FMA
    Avx512 = 2,    // the same and AVX-512 F, VL, BW, DQ and CD
};

// The kernels MP3IMDCT and MP3Subband run now.
mp3Kernels mp3ActiveKernels();

// Caps the kernel level (for tests that compare the levels); the processor still limits it.
void mp3LimitKernels(mp3Kernels highest);
