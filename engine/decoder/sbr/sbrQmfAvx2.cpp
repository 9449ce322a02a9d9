// see sbrQmfKernels.h
//
// AVX2 kernels of the QMF banks, eight values at a time with exactly the baseline's operations
// per value (no fused products), so the samples are the same at every kernel level.
//
// IMPLEMENTATION NOTES
// - This file is compiled for AVX2 and runs only after Fulgor::simdLevel() said so. Everything in
//   it but the entry points has internal linkage, and it calls no inline function of the standard
//   library or of shared headers (an inline instantiation compiled here could be the one the
//   linker keeps). Constants are made inside the functions: nothing here runs at load time.
// - Shuffles work within 128-bit lanes; a 64-bit permute puts the halves in order afterwards.
#include "foundation/CpuFeatures.h"
#if FULGOR_X86_KERNELS
#include <immintrin.h>

#include <cstdint>

#include "decoder/sbr/sbrQmfKernels.h"

namespace {

inline __m256 reversed(__m256 v) { return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }

// Eight complex products (a + ib)(c + id): real parts into *re, imaginary parts into *im.
inline void complexProduct(__m256 a, __m256 b, __m256 c, __m256 d, __m256* re, __m256* im) {
    *re = _mm256_sub_ps(_mm256_mul_ps(a, c), _mm256_mul_ps(b, d));
    *im = _mm256_add_ps(_mm256_mul_ps(a, d), _mm256_mul_ps(b, c));
}

// Even lanes of the sixteen values (a, b), in order.
inline __m256 evenLanes(__m256 a, __m256 b) {
    return _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), _MM_SHUFFLE(3, 1, 2, 0)));
}

// Odd lanes of the sixteen values (c, d) from the top: d7 d5 d3 d1 c7 c5 c3 c1.
inline __m256 oddLanesFromTop(__m256 c, __m256 d) {
    return _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(d, c, _MM_SHUFFLE(1, 3, 1, 3))), _MM_SHUFFLE(1, 3, 0, 2)));
}

// Sixteen outputs alternating e and o: e0 o0 e1 o1 ... e7 o7.
inline void storeAlternating(float* out, __m256 e, __m256 o) {
    const __m256 low = _mm256_unpacklo_ps(e, o), high = _mm256_unpackhi_ps(e, o);
    _mm256_storeu_ps(out, _mm256_permute2f128_ps(low, high, 0x20));
    _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(low, high, 0x31));
}

// Eight window sums truncated to int32 within the int16 range (a NaN becomes 0).
inline __m256i truncated(__m256 x) {
    const __m256i t = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-32768.0f)), _mm256_set1_ps(32767.0f)));
    return _mm256_and_si256(t, _mm256_castps_si256(_mm256_cmp_ps(x, x, _CMP_ORD_Q)));
}

}  // namespace

namespace Fulgor::sbr::detail {

void analysisWindowAvx2(const float* x, const float* window, float* u) {
    for (int n = 0; n < 64; n += 8) {
        __m256 acc = _mm256_setzero_ps();
        for (int j = 0; j < 5; ++j)
            acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(x + n + 64 * j), _mm256_loadu_ps(window + n + 64 * j)));
        _mm256_storeu_ps(u + n, acc);
    }
}

void analysisPostTwiddleAvx2(const float* cRe, const float* cIm, const float* gRe, const float* gIm, const float* hRe,
                             const float* hIm, float* re, float* im) {
    const __m256 negate = _mm256_set1_ps(-0.0f);
    for (int k = 0; k < 32; k += 8) {
        const __m256 cr = _mm256_loadu_ps(cRe + k), ci = _mm256_loadu_ps(cIm + k);
        const __m256 dr = reversed(_mm256_loadu_ps(cRe + 24 - k));
        const __m256 di = _mm256_xor_ps(reversed(_mm256_loadu_ps(cIm + 24 - k)), negate);
        const __m256 gr = _mm256_loadu_ps(gRe + k), gi = _mm256_loadu_ps(gIm + k);
        const __m256 hr = _mm256_loadu_ps(hRe + k), hi = _mm256_loadu_ps(hIm + k);
        _mm256_storeu_ps(re + k, _mm256_sub_ps(_mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(cr, gr), _mm256_mul_ps(ci, gi)),
                                                             _mm256_mul_ps(dr, hr)),
                                               _mm256_mul_ps(di, hi)));
        _mm256_storeu_ps(im + k, _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(cr, gi), _mm256_mul_ps(ci, gr)),
                                                             _mm256_mul_ps(dr, hi)),
                                               _mm256_mul_ps(di, hr)));
    }
}

void synthesisPreTwiddleAvx2(const float* xr, const float* xi, const float* tRe, const float* tIm, float* sRe,
                             float* sIm, float* dRe, float* dIm) {
    for (int j = 0; j < 32; j += 8) {
        // a = xr(2j), b = xr(63 - 2j), c = xi(2j), d = xi(63 - 2j) for eight j.
        const __m256 a = evenLanes(_mm256_loadu_ps(xr + 2 * j), _mm256_loadu_ps(xr + 2 * j + 8));
        const __m256 b = oddLanesFromTop(_mm256_loadu_ps(xr + 48 - 2 * j), _mm256_loadu_ps(xr + 56 - 2 * j));
        const __m256 c = evenLanes(_mm256_loadu_ps(xi + 2 * j), _mm256_loadu_ps(xi + 2 * j + 8));
        const __m256 d = oddLanesFromTop(_mm256_loadu_ps(xi + 48 - 2 * j), _mm256_loadu_ps(xi + 56 - 2 * j));
        const __m256 tr = _mm256_loadu_ps(tRe + j), ti = _mm256_loadu_ps(tIm + j);
        __m256 re, im;
        complexProduct(_mm256_add_ps(a, d), _mm256_add_ps(b, c), tr, ti, &re, &im);
        _mm256_storeu_ps(sRe + j, re);
        _mm256_storeu_ps(sIm + j, im);
        complexProduct(_mm256_sub_ps(d, a), _mm256_sub_ps(c, b), tr, ti, &re, &im);
        _mm256_storeu_ps(dRe + j, re);
        _mm256_storeu_ps(dIm + j, im);
    }
}

void synthesisPostTwiddleAvx2(const float* sRe, const float* sIm, const float* dRe, const float* dIm, const float* tRe,
                              const float* tIm, float* v) {
    // P = s t and Q = d t; V's even places take Q, its odd places P from the other end:
    // v(2p + 1) = Im P(31 - p), v(64 + 2p + 1) = Re P(31 - p).
    alignas(32) float pRe[32], pIm[32], qRe[32], qIm[32];
    for (int p = 0; p < 32; p += 8) {
        const __m256 tr = _mm256_loadu_ps(tRe + p), ti = _mm256_loadu_ps(tIm + p);
        __m256 re, im;
        complexProduct(_mm256_loadu_ps(sRe + p), _mm256_loadu_ps(sIm + p), tr, ti, &re, &im);
        _mm256_store_ps(pRe + p, re);
        _mm256_store_ps(pIm + p, im);
        complexProduct(_mm256_loadu_ps(dRe + p), _mm256_loadu_ps(dIm + p), tr, ti, &re, &im);
        _mm256_store_ps(qRe + p, re);
        _mm256_store_ps(qIm + p, im);
    }
    for (int p = 0; p < 32; p += 8) {
        storeAlternating(v + 2 * p, _mm256_load_ps(qRe + p), reversed(_mm256_load_ps(pIm + 24 - p)));
        storeAlternating(v + 64 + 2 * p, _mm256_load_ps(qIm + p), reversed(_mm256_load_ps(pRe + 24 - p)));
    }
}

void synthesisWindowAvx2(const float* v, const float* window, int16_t* out) {
    for (int j = 0; j < 64; j += 16) {
        __m256i half[2];
        for (int h = 0; h < 2; ++h) {
            const int at = j + 8 * h;
            __m256 acc = _mm256_setzero_ps();
            for (int i = 0; i < 5; ++i) {
                acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(v + 256 * i + at), _mm256_loadu_ps(window + 128 * i + at)));
                acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(v + 256 * i + 192 + at),
                                                       _mm256_loadu_ps(window + 128 * i + 64 + at)));
            }
            half[h] = truncated(acc);
        }
        const __m256i packed = _mm256_packs_epi32(half[0], half[1]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
    }
}

}  // namespace Fulgor::sbr::detail
#endif
