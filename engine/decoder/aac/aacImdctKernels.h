#pragma once
// The filter bank's AVX2 kernels (aacImdctAvx2.cpp), shared with the baseline in aacImdct.cpp.
// Each gives the baseline's results bit for bit. Internal to the AAC core.
#include <cstdint>

namespace Fulgor::aac::detail {

// DCT-IV pre-twiddle of n (1024 or 128) inputs: re(j) + i im(j) = (x(2j) + i x(n-1-2j)) times
// (cosines(j) + i sines(j)), j < n/2.
void preTwiddleAvx2(const int32_t* x, int n, const float* cosines, const float* sines, float* re, float* im);

// DCT-IV post-twiddle: with z(k) = (re(k) + i im(k)) (cosines(k) + i sines(k)), out(2k) = Re z(k)
// and out(n-1-2k) = -Im z(k).
void postTwiddleAvx2(const float* re, const float* im, int n, const float* cosines, const float* sines, float* out);

// Windows and overlap-add of a block whose two halves are both long: out(n) = overlap(n) plus the
// first half of the folded signal times the rising window `left`; overlap becomes the second half
// times the falling window of `right` (both windows w(0) ... w(1023) in natural order).
void longWindowsAvx2(const float* X, const float* left, const float* right, float* overlap, float* out);

// toPcm16 of count samples (a multiple of 16).
void toPcm16Avx2(const float* in, int16_t* out, int count);

}  // namespace Fulgor::aac::detail
