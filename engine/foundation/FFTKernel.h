#pragma once
// The forward complex FFT kernel shared by the FFT functions. Nothing outside the FFT sources
// may use this header.
namespace Fulgor::detail {

// Forward complex DFT of 2^logN points in place, logN 4 to 12 (not checked here).
void complexForward(float* re, float* im, int logN);

// One radix-4 pass over blocks of 2^logSpan (at least 32) of the n points, eight butterflies at
// a time (FFTComplexAvx2.cpp, for processors with AVX2); the same results as the four-lane pass.
void radix4PassAvx2(const float* inRe, const float* inIm, float* outRe, float* outIm, int n, int logSpan);

// The radix-4 pass over spans of 16 in place on n (at least 32) points, two spans at a time
// (AVX2); the same results as the four-lane pass.
void radix4Pass16Avx2(float* re, float* im, int n);

// The last pass for even logN of at least 6, two sets of butterflies at a time (AVX2).
void lastPassRadix4Avx2(const float* re, const float* im, float* outRe, float* outIm, int logN);

// Digit reversal in base 4 of the `digits` lowest digits. Static: the AVX2 file's copy must
// never be the one the baseline code calls.
static inline int reverseBase4(int value, int digits) {
    int reversed = 0;
    for (int d = 0; d < digits; d++, value >>= 2) reversed = (reversed << 2) | (value & 3);
    return reversed;
}

}  // namespace Fulgor::detail
