// see FFTKernel.h
//
// The radix-4 pass of FFTComplex.cpp eight butterflies at a time, for processors with AVX2.
// Each output is the same IEEE single-precision expression of the same inputs as in the
// four-lane pass (separate multiplies and adds, no fused ones), so both give the same bits.
//
// IMPLEMENTATION NOTES
// - This file is compiled for AVX2 and runs only after simdLevel() said so. Everything in it but
//   the entry point has internal linkage, and it calls no inline function of the standard
//   library (a shared inline instantiation compiled here could be the one the linker keeps).
// - The twiddle table holds its cos and sin vectors in groups of four k (24 floats a group), so
//   eight consecutive k take two halves 24 floats apart.
#include "foundation/CpuFeatures.h"
#if FULGOR_X86_KERNELS
#include <immintrin.h>

#include "foundation/FFTKernel.h"
#include "foundation/FFTTables.h"

namespace Fulgor::detail {
namespace {

inline __m256 load8(const float* p) { return _mm256_loadu_ps(p); }
inline __m256 twiddle8(const float* w) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(w)), _mm_load_ps(w + 24), 1);
}
inline __m256 halves(const float* low, const float* high) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)), _mm_loadu_ps(high), 1);
}
inline void storeHalves(float* low, float* high, __m256 v) {
    _mm_storeu_ps(low, _mm256_castps256_ps128(v));
    _mm_storeu_ps(high, _mm256_extractf128_ps(v, 1));
}

// Eight radix-4 butterflies of FFTComplex.cpp's pass: the quarters a[0 ... 3] (real, imaginary)
// become z[0 ... 3]; w holds cos t, sin t, cos 2t, sin 2t, cos 3t, sin 3t.
inline void butterflies(const __m256 (&ar)[4], const __m256 (&ai)[4], const __m256 (&w)[6], __m256 (&zr)[4],
                        __m256 (&zi)[4]) {
    const __m256 t0r = _mm256_add_ps(ar[0], ar[2]), t0i = _mm256_add_ps(ai[0], ai[2]);
    const __m256 t1r = _mm256_sub_ps(ar[0], ar[2]), t1i = _mm256_sub_ps(ai[0], ai[2]);
    const __m256 t2r = _mm256_add_ps(ar[1], ar[3]), t2i = _mm256_add_ps(ai[1], ai[3]);
    const __m256 t3r = _mm256_sub_ps(ar[1], ar[3]), t3i = _mm256_sub_ps(ai[1], ai[3]);
    // y1 = t1 - i t3, y2 = t0 - t2, y3 = t1 + i t3; then z_r = y_r e^(-2 pi i r k / span).
    const __m256 yr[3] = {_mm256_add_ps(t1r, t3i), _mm256_sub_ps(t0r, t2r), _mm256_sub_ps(t1r, t3i)};
    const __m256 yi[3] = {_mm256_sub_ps(t1i, t3r), _mm256_sub_ps(t0i, t2i), _mm256_add_ps(t1i, t3r)};
    zr[0] = _mm256_add_ps(t0r, t2r);
    zi[0] = _mm256_add_ps(t0i, t2i);
    for (int r = 0; r < 3; ++r) {
        const __m256 c = w[2 * r], s = w[2 * r + 1];
        zr[r + 1] = _mm256_add_ps(_mm256_mul_ps(yr[r], c), _mm256_mul_ps(yi[r], s));
        zi[r + 1] = _mm256_sub_ps(_mm256_mul_ps(yi[r], c), _mm256_mul_ps(yr[r], s));
    }
}

// Transposes the 4 x 4 block in each 128-bit half of four rows.
inline void transposeHalves(__m256& r0, __m256& r1, __m256& r2, __m256& r3) {
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpacklo_ps(r2, r3);
    const __m256 t2 = _mm256_unpackhi_ps(r0, r1), t3 = _mm256_unpackhi_ps(r2, r3);
    r0 = _mm256_shuffle_ps(t0, t1, 0x44);
    r1 = _mm256_shuffle_ps(t0, t1, 0xEE);
    r2 = _mm256_shuffle_ps(t2, t3, 0x44);
    r3 = _mm256_shuffle_ps(t2, t3, 0xEE);
}

}  // namespace

void radix4PassAvx2(const float* inRe, const float* inIm, float* outRe, float* outIm, int n, int logSpan) {
    const int span = 1 << logSpan, q = span / 4;
    const float* const twiddles = passTwiddles.v + passTwiddleOffset(logSpan);
    for (int block = 0; block < n; block += span) {
        const float* w = twiddles;
        for (int k = 0; k < q; k += 8, w += 48) {
            __m256 ar[4], ai[4], zr[4], zi[4], tw[6];
            for (int r = 0; r < 4; ++r) {
                ar[r] = load8(inRe + block + k + r * q);
                ai[r] = load8(inIm + block + k + r * q);
            }
            for (int i = 0; i < 6; ++i) tw[i] = twiddle8(w + 4 * i);
            butterflies(ar, ai, tw, zr, zi);
            for (int r = 0; r < 4; ++r) {
                _mm256_storeu_ps(outRe + block + k + r * q, zr[r]);
                _mm256_storeu_ps(outIm + block + k + r * q, zi[r]);
            }
        }
    }
}

// The radix-4 pass over spans of 16 (a quarter of four points), two spans at a time: each
// 128-bit half holds one span's quarter.
void radix4Pass16Avx2(float* re, float* im, int n) {
    const float* const w = passTwiddles.v + passTwiddleOffset(4);
    __m256 tw[6];
    for (int i = 0; i < 6; ++i) tw[i] = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(w + 4 * i));
    for (int block = 0; block < n; block += 32) {
        __m256 ar[4], ai[4], zr[4], zi[4];
        for (int r = 0; r < 4; ++r) {
            ar[r] = halves(re + block + 4 * r, re + block + 4 * r + 16);
            ai[r] = halves(im + block + 4 * r, im + block + 4 * r + 16);
        }
        butterflies(ar, ai, tw, zr, zi);
        for (int r = 0; r < 4; ++r) {
            storeHalves(re + block + 4 * r, re + block + 4 * r + 16, zr[r]);
            storeHalves(im + block + 4 * r, im + block + 4 * r + 16, zi[r]);
        }
    }
}

// FFTComplex.cpp's lastPassRadix4 for two sets at a time: sets m and m + 4^(digits-1), whose
// top base-4 digit is 0 or 2, write their outputs next to each other.
void lastPassRadix4Avx2(const float* re, const float* im, float* outRe, float* outIm, int logN) {
    const int quarter = 1 << (logN - 2), digits = (logN - 4) / 2;
    const int step = 1 << (2 * (digits - 1));  // 4^(digits - 1)
    for (int high = 0; high < 4 * step; high += 2 * step) {
        for (int low = 0; low < step; ++low) {
            const int m = high + low, at = 4 * m, next = at + 4 * step;
            const int to = 4 * reverseBase4(m, digits);
            __m256 x0r = halves(re + at, re + next), x1r = halves(re + quarter + at, re + quarter + next);
            __m256 x2r = halves(re + 2 * quarter + at, re + 2 * quarter + next);
            __m256 x3r = halves(re + 3 * quarter + at, re + 3 * quarter + next);
            __m256 x0i = halves(im + at, im + next), x1i = halves(im + quarter + at, im + quarter + next);
            __m256 x2i = halves(im + 2 * quarter + at, im + 2 * quarter + next);
            __m256 x3i = halves(im + 3 * quarter + at, im + 3 * quarter + next);
            transposeHalves(x0r, x1r, x2r, x3r);
            transposeHalves(x0i, x1i, x2i, x3i);
            const __m256 t0r = _mm256_add_ps(x0r, x2r), t0i = _mm256_add_ps(x0i, x2i);
            const __m256 t1r = _mm256_sub_ps(x0r, x2r), t1i = _mm256_sub_ps(x0i, x2i);
            const __m256 t2r = _mm256_add_ps(x1r, x3r), t2i = _mm256_add_ps(x1i, x3i);
            const __m256 t3r = _mm256_sub_ps(x1r, x3r), t3i = _mm256_sub_ps(x1i, x3i);
            _mm256_storeu_ps(outRe + to, _mm256_add_ps(t0r, t2r));
            _mm256_storeu_ps(outIm + to, _mm256_add_ps(t0i, t2i));
            _mm256_storeu_ps(outRe + quarter + to, _mm256_add_ps(t1r, t3i));
            _mm256_storeu_ps(outIm + quarter + to, _mm256_sub_ps(t1i, t3r));
            _mm256_storeu_ps(outRe + 2 * quarter + to, _mm256_sub_ps(t0r, t2r));
            _mm256_storeu_ps(outIm + 2 * quarter + to, _mm256_sub_ps(t0i, t2i));
            _mm256_storeu_ps(outRe + 3 * quarter + to, _mm256_sub_ps(t1r, t3i));
            _mm256_storeu_ps(outIm + 3 * quarter + to, _mm256_add_ps(t1i, t3r));
        }
    }
}

}  // namespace Fulgor::detail
#endif
