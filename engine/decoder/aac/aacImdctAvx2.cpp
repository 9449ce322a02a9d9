// see aacImdctKernels.h
//
// AVX2 kernels of the filter bank, eight values at a time with exactly the baseline's operations
// per value (no fused products), so the samples are the same at every kernel level.
//
// IMPLEMENTATION NOTES
// - This file is compiled for AVX2 and runs only after Fulgor::simdLevel() said so. Everything in
//   it but the entry points has internal linkage, and it calls no inline function of the standard
//   library or of shared headers (an inline instantiation compiled here could be the one the
//   linker keeps).
// - Shuffles work within 128-bit lanes; a 64-bit permute puts the halves in order afterwards.
#include "foundation/CpuFeatures.h"
#if FULGOR_X86_KERNELS
#include <immintrin.h>

#include <cstdint>

#include "decoder/aac/aacImdctKernels.h"

namespace {

// (Constants are made inside the functions: nothing here may run when the library loads.)
inline __m256 reversed(__m256 v) { return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }

inline __m256 loadInts(const int32_t* p) {
    return _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// Sixteen outputs alternating e and o: e0 o0 e1 o1 ... e7 o7.
inline void storeAlternating(float* out, __m256 e, __m256 o) {
    const __m256 low = _mm256_unpacklo_ps(e, o), high = _mm256_unpackhi_ps(e, o);
    _mm256_storeu_ps(out, _mm256_permute2f128_ps(low, high, 0x20));
    _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(low, high, 0x31));
}

// Eight samples of toPcm16 as 32-bit integers.
inline __m256i pcmOf(__m256 value) {
    const __m256 scale = _mm256_set1_ps(67108864.0f), high = _mm256_set1_ps(32766.0f), low = _mm256_set1_ps(-32767.0f);
    const __m256 s = _mm256_mul_ps(value, scale);
    const __m256i t = _mm256_cvttps_epi32(_mm256_max_ps(_mm256_min_ps(s, high), low));
    const __m256i above = _mm256_castps_si256(_mm256_cmp_ps(s, high, _CMP_GT_OQ));
    const __m256i below = _mm256_castps_si256(_mm256_cmp_ps(s, low, _CMP_LT_OQ));
    return _mm256_add_epi32(_mm256_sub_epi32(t, above), below);
}

}  // namespace

namespace Fulgor::aac::detail {

void preTwiddleAvx2(const int32_t* x, int n, const float* cosines, const float* sines, float* re, float* im) {
    for (int j = 0; j < n / 2; j += 8) {
        const __m256 a = loadInts(x + 2 * j), b = loadInts(x + 2 * j + 8);
        const __m256 c = loadInts(x + n - 16 - 2 * j), d = loadInts(x + n - 8 - 2 * j);
        // x(2j) ... and x(n-1-2j) ...: even lanes of a, b; odd lanes of d, c from the top.
        const __m256 xr = _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), _MM_SHUFFLE(3, 1, 2, 0)));
        const __m256 xi = _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(d, c, _MM_SHUFFLE(1, 3, 1, 3))), _MM_SHUFFLE(1, 3, 0, 2)));
        const __m256 cs = _mm256_loadu_ps(cosines + j), sn = _mm256_loadu_ps(sines + j);
        _mm256_storeu_ps(re + j, _mm256_sub_ps(_mm256_mul_ps(xr, cs), _mm256_mul_ps(xi, sn)));
        _mm256_storeu_ps(im + j, _mm256_add_ps(_mm256_mul_ps(xr, sn), _mm256_mul_ps(xi, cs)));
    }
}

void postTwiddleAvx2(const float* re, const float* im, int n, const float* cosines, const float* sines, float* out) {
    const int half = n / 2;
    const __m256 negate = _mm256_set1_ps(-0.0f);
    // Block k and its mirror block m share their output vectors: out(2k+1) = -Im z(half-1-k).
    for (int k = 0; k < half / 2; k += 8) {
        const int m = half - 8 - k;
        const int blocks[2] = {k, m};
        __m256 even[2], odd[2];
        for (int b = 0; b < 2; b++) {
            const int at = blocks[b];
            const __m256 r = _mm256_loadu_ps(re + at), i = _mm256_loadu_ps(im + at);
            const __m256 cs = _mm256_loadu_ps(cosines + at), sn = _mm256_loadu_ps(sines + at);
            even[b] = _mm256_sub_ps(_mm256_mul_ps(r, cs), _mm256_mul_ps(i, sn));
            odd[b] = reversed(_mm256_xor_ps(_mm256_add_ps(_mm256_mul_ps(r, sn), _mm256_mul_ps(i, cs)), negate));
        }
        storeAlternating(out + 2 * k, even[0], odd[1]);
        storeAlternating(out + 2 * m, even[1], odd[0]);
    }
}

void longWindowsAvx2(const float* X, const float* left, const float* right, float* overlap, float* out) {
    const __m256 negate = _mm256_set1_ps(-0.0f);
    // y(n) = -X(512 + n) below 512, X(1535 - n) above.
    for (int n = 0; n < 512; n += 8) {
        const __m256 y = _mm256_xor_ps(_mm256_loadu_ps(X + 512 + n), negate);
        _mm256_storeu_ps(out + n, _mm256_add_ps(_mm256_loadu_ps(overlap + n), _mm256_mul_ps(y, _mm256_loadu_ps(left + n))));
    }
    for (int n = 512; n < 1024; n += 8) {
        const __m256 y = reversed(_mm256_loadu_ps(X + 1528 - n));
        _mm256_storeu_ps(out + n, _mm256_add_ps(_mm256_loadu_ps(overlap + n), _mm256_mul_ps(y, _mm256_loadu_ps(left + n))));
    }
    // y(1024 + i) = X(511 - i) below 512, X(i - 512) above, times w(1023 - i).
    for (int i = 0; i < 512; i += 8) {
        const __m256 y = reversed(_mm256_loadu_ps(X + 504 - i));
        _mm256_storeu_ps(overlap + i, _mm256_mul_ps(y, reversed(_mm256_loadu_ps(right + 1016 - i))));
    }
    for (int i = 512; i < 1024; i += 8) {
        const __m256 y = _mm256_loadu_ps(X + i - 512);
        _mm256_storeu_ps(overlap + i, _mm256_mul_ps(y, reversed(_mm256_loadu_ps(right + 1016 - i))));
    }
}

void toPcm16Avx2(const float* in, int16_t* out, int count) {
    for (int i = 0; i < count; i += 16) {
        const __m256i packed = _mm256_packs_epi32(pcmOf(_mm256_loadu_ps(in + i)), pcmOf(_mm256_loadu_ps(in + i + 8)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
    }
}

}  // namespace Fulgor::aac::detail
#endif
