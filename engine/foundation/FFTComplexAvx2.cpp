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
#if defined(__x86_64__) && !defined(FULGOR_NO_SIMD)
#include <immintrin.h>

#include "foundation/FFTKernel.h"
#include "foundation/FFTTables.h"

namespace Fulgor::detail {
namespace {

inline __m256 load8(const float* p) { return _mm256_loadu_ps(p); }
inline __m256 twiddle8(const float* w) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(w)), _mm_load_ps(w + 24), 1);
}

}  // namespace

void radix4PassAvx2(const float* inRe, const float* inIm, float* outRe, float* outIm, int n, int logSpan) {
    const int span = 1 << logSpan, q = span / 4;
    const float* const twiddles = passTwiddles.v + passTwiddleOffset(logSpan);
    for (int block = 0; block < n; block += span) {
        const float* w = twiddles;
        for (int k = 0; k < q; k += 8, w += 48) {
            const int i0 = block + k, i1 = i0 + q, i2 = i1 + q, i3 = i2 + q;
            const __m256 a0r = load8(inRe + i0), a0i = load8(inIm + i0), a1r = load8(inRe + i1), a1i = load8(inIm + i1);
            const __m256 a2r = load8(inRe + i2), a2i = load8(inIm + i2), a3r = load8(inRe + i3), a3i = load8(inIm + i3);
            const __m256 t0r = _mm256_add_ps(a0r, a2r), t0i = _mm256_add_ps(a0i, a2i);
            const __m256 t1r = _mm256_sub_ps(a0r, a2r), t1i = _mm256_sub_ps(a0i, a2i);
            const __m256 t2r = _mm256_add_ps(a1r, a3r), t2i = _mm256_add_ps(a1i, a3i);
            const __m256 t3r = _mm256_sub_ps(a1r, a3r), t3i = _mm256_sub_ps(a1i, a3i);
            // y1 = t1 - i t3, y2 = t0 - t2, y3 = t1 + i t3; then z_r = y_r e^(-2 pi i r k / span).
            const __m256 y1r = _mm256_add_ps(t1r, t3i), y1i = _mm256_sub_ps(t1i, t3r);
            const __m256 y2r = _mm256_sub_ps(t0r, t2r), y2i = _mm256_sub_ps(t0i, t2i);
            const __m256 y3r = _mm256_sub_ps(t1r, t3i), y3i = _mm256_add_ps(t1i, t3r);
            const __m256 c1 = twiddle8(w), s1 = twiddle8(w + 4), c2 = twiddle8(w + 8), s2 = twiddle8(w + 12);
            const __m256 c3 = twiddle8(w + 16), s3 = twiddle8(w + 20);
            _mm256_storeu_ps(outRe + i0, _mm256_add_ps(t0r, t2r));
            _mm256_storeu_ps(outIm + i0, _mm256_add_ps(t0i, t2i));
            _mm256_storeu_ps(outRe + i1, _mm256_add_ps(_mm256_mul_ps(y1r, c1), _mm256_mul_ps(y1i, s1)));
            _mm256_storeu_ps(outIm + i1, _mm256_sub_ps(_mm256_mul_ps(y1i, c1), _mm256_mul_ps(y1r, s1)));
            _mm256_storeu_ps(outRe + i2, _mm256_add_ps(_mm256_mul_ps(y2r, c2), _mm256_mul_ps(y2i, s2)));
            _mm256_storeu_ps(outIm + i2, _mm256_sub_ps(_mm256_mul_ps(y2i, c2), _mm256_mul_ps(y2r, s2)));
            _mm256_storeu_ps(outRe + i3, _mm256_add_ps(_mm256_mul_ps(y3r, c3), _mm256_mul_ps(y3i, s3)));
            _mm256_storeu_ps(outIm + i3, _mm256_sub_ps(_mm256_mul_ps(y3i, c3), _mm256_mul_ps(y3r, s3)));
        }
    }
}

namespace {

inline __m256 halves(const float* low, const float* high) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)), _mm_loadu_ps(high), 1);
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

// The radix-4 pass over spans of 16 (a quarter of four points), two spans at a time: each
// 128-bit half holds one span's quarter.
void radix4Pass16Avx2(float* re, float* im, int n) {
    const float* const w = passTwiddles.v + passTwiddleOffset(4);
    const auto both = [](const float* p) { return _mm256_broadcast_ps(reinterpret_cast<const __m128*>(p)); };
    const __m256 c1 = both(w), s1 = both(w + 4), c2 = both(w + 8), s2 = both(w + 12), c3 = both(w + 16),
                 s3 = both(w + 20);
    const auto store2 = [](float* p, __m256 v) {
        _mm_storeu_ps(p, _mm256_castps256_ps128(v));
        _mm_storeu_ps(p + 16, _mm256_extractf128_ps(v, 1));
    };
    for (int block = 0; block < n; block += 32) {
        const int i0 = block, i1 = i0 + 4, i2 = i1 + 4, i3 = i2 + 4;
        const __m256 a0r = halves(re + i0, re + i0 + 16), a0i = halves(im + i0, im + i0 + 16);
        const __m256 a1r = halves(re + i1, re + i1 + 16), a1i = halves(im + i1, im + i1 + 16);
        const __m256 a2r = halves(re + i2, re + i2 + 16), a2i = halves(im + i2, im + i2 + 16);
        const __m256 a3r = halves(re + i3, re + i3 + 16), a3i = halves(im + i3, im + i3 + 16);
        const __m256 t0r = _mm256_add_ps(a0r, a2r), t0i = _mm256_add_ps(a0i, a2i);
        const __m256 t1r = _mm256_sub_ps(a0r, a2r), t1i = _mm256_sub_ps(a0i, a2i);
        const __m256 t2r = _mm256_add_ps(a1r, a3r), t2i = _mm256_add_ps(a1i, a3i);
        const __m256 t3r = _mm256_sub_ps(a1r, a3r), t3i = _mm256_sub_ps(a1i, a3i);
        const __m256 y1r = _mm256_add_ps(t1r, t3i), y1i = _mm256_sub_ps(t1i, t3r);
        const __m256 y2r = _mm256_sub_ps(t0r, t2r), y2i = _mm256_sub_ps(t0i, t2i);
        const __m256 y3r = _mm256_sub_ps(t1r, t3i), y3i = _mm256_add_ps(t1i, t3r);
        store2(re + i0, _mm256_add_ps(t0r, t2r));
        store2(im + i0, _mm256_add_ps(t0i, t2i));
        store2(re + i1, _mm256_add_ps(_mm256_mul_ps(y1r, c1), _mm256_mul_ps(y1i, s1)));
        store2(im + i1, _mm256_sub_ps(_mm256_mul_ps(y1i, c1), _mm256_mul_ps(y1r, s1)));
        store2(re + i2, _mm256_add_ps(_mm256_mul_ps(y2r, c2), _mm256_mul_ps(y2i, s2)));
        store2(im + i2, _mm256_sub_ps(_mm256_mul_ps(y2i, c2), _mm256_mul_ps(y2r, s2)));
        store2(re + i3, _mm256_add_ps(_mm256_mul_ps(y3r, c3), _mm256_mul_ps(y3i, s3)));
        store2(im + i3, _mm256_sub_ps(_mm256_mul_ps(y3i, c3), _mm256_mul_ps(y3r, s3)));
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
