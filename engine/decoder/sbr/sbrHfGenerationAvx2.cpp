// see sbrHfKernels.h
//
// AVX2 kernels of high-frequency generation, each lane with exactly the baseline's operations (no
// fused products), so the results are the same bit for bit: the covariances four source bands at
// a time in double, in slot order, and the patches eight bands at a time; the last bands of a
// range go one at a time.
//
// IMPLEMENTATION NOTES
// - This file is compiled for AVX2 and runs only after Fulgor::simdLevel() said so. Everything in
//   it but the entry point has internal linkage, and it calls no inline function of the standard
//   library or of shared headers (an inline instantiation compiled here could be the one the
//   linker keeps).
#include "foundation/CpuFeatures.h"
#if FULGOR_X86_KERNELS
#include <immintrin.h>

#include "decoder/sbr/sbrHfKernels.h"

namespace {

inline __m256d widened(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }

inline __m256d add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
inline __m256d sub(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }
inline __m256d mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }

}  // namespace

namespace Fulgor::sbr::detail {

void covariancesAvx2(const float (*re)[64], const float (*im)[64], int lo, int hi, Covariances& c) {
    int src = lo;
    for (; src + 4 <= hi; src += 4) {
        __m256d p01r = _mm256_setzero_pd(), p01i = p01r, p02r = p01r, p02i = p01r, p11 = p01r, p12r = p01r,
                p12i = p01r, p22 = p01r;
        for (int r0 = 2; r0 < 40; ++r0) {
            const __m256d x0r = widened(re[r0] + src), x0i = widened(im[r0] + src);
            const __m256d x1r = widened(re[r0 - 1] + src), x1i = widened(im[r0 - 1] + src);
            const __m256d x2r = widened(re[r0 - 2] + src), x2i = widened(im[r0 - 2] + src);
            p01r = add(p01r, add(mul(x0r, x1r), mul(x0i, x1i)));
            p01i = add(p01i, sub(mul(x0i, x1r), mul(x0r, x1i)));
            p02r = add(p02r, add(mul(x0r, x2r), mul(x0i, x2i)));
            p02i = add(p02i, sub(mul(x0i, x2r), mul(x0r, x2i)));
            p11 = add(p11, add(mul(x1r, x1r), mul(x1i, x1i)));
            p12r = add(p12r, add(mul(x1r, x2r), mul(x1i, x2i)));
            p12i = add(p12i, sub(mul(x1i, x2r), mul(x1r, x2i)));
            p22 = add(p22, add(mul(x2r, x2r), mul(x2i, x2i)));
        }
        _mm256_storeu_pd(c.p01r + src, p01r);
        _mm256_storeu_pd(c.p01i + src, p01i);
        _mm256_storeu_pd(c.p02r + src, p02r);
        _mm256_storeu_pd(c.p02i + src, p02i);
        _mm256_storeu_pd(c.p11 + src, p11);
        _mm256_storeu_pd(c.p12r + src, p12r);
        _mm256_storeu_pd(c.p12i + src, p12i);
        _mm256_storeu_pd(c.p22 + src, p22);
    }
    for (; src < hi; ++src) {
        for (int r0 = 2; r0 < 40; ++r0) {
            const double x0r = double(re[r0][src]), x0i = double(im[r0][src]);
            const double x1r = double(re[r0 - 1][src]), x1i = double(im[r0 - 1][src]);
            const double x2r = double(re[r0 - 2][src]), x2i = double(im[r0 - 2][src]);
            c.p01r[src] += x0r * x1r + x0i * x1i;
            c.p01i[src] += x0i * x1r - x0r * x1i;
            c.p02r[src] += x0r * x2r + x0i * x2i;
            c.p02i[src] += x0i * x2r - x0r * x2i;
            c.p11[src] += x1r * x1r + x1i * x1i;
            c.p12r[src] += x1r * x2r + x1i * x2i;
            c.p12i[src] += x1i * x2r - x1r * x2i;
            c.p22[src] += x2r * x2r + x2i * x2i;
        }
    }
}

void generatePatchAvx2(float (*re)[64], float (*im)[64], int k0, int src0, int count, int firstRow, int lastRow,
                       const float (*a)[64]) {
    for (int r = firstRow; r < lastRow; ++r) {
        const float *x0re = re[r] + src0, *x0im = im[r] + src0;
        const float *x1re = re[r - 1] + src0, *x1im = im[r - 1] + src0;
        const float *x2re = re[r - 2] + src0, *x2im = im[r - 2] + src0;
        float* yre = re[r] + k0;
        float* yim = im[r] + k0;
        int j = 0;
        for (; j + 8 <= count; j += 8) {
            const __m256 xr = _mm256_loadu_ps(x0re + j), xi = _mm256_loadu_ps(x0im + j);
            const __m256 x1r = _mm256_loadu_ps(x1re + j), x1i = _mm256_loadu_ps(x1im + j);
            const __m256 x2r = _mm256_loadu_ps(x2re + j), x2i = _mm256_loadu_ps(x2im + j);
            const __m256 a0r = _mm256_loadu_ps(a[0] + j), a0i = _mm256_loadu_ps(a[1] + j);
            const __m256 a1r = _mm256_loadu_ps(a[2] + j), a1i = _mm256_loadu_ps(a[3] + j);
            __m256 y = _mm256_add_ps(xr, _mm256_mul_ps(a0r, x1r));
            y = _mm256_sub_ps(y, _mm256_mul_ps(a0i, x1i));
            y = _mm256_add_ps(y, _mm256_mul_ps(a1r, x2r));
            _mm256_storeu_ps(yre + j, _mm256_sub_ps(y, _mm256_mul_ps(a1i, x2i)));
            y = _mm256_add_ps(xi, _mm256_mul_ps(a0r, x1i));
            y = _mm256_add_ps(y, _mm256_mul_ps(a0i, x1r));
            y = _mm256_add_ps(y, _mm256_mul_ps(a1r, x2i));
            _mm256_storeu_ps(yim + j, _mm256_add_ps(y, _mm256_mul_ps(a1i, x2r)));
        }
        for (; j < count; ++j) {
            const float xr = x0re[j], xi = x0im[j], x1r = x1re[j], x1i = x1im[j], x2r = x2re[j], x2i = x2im[j];
            const float a0r = a[0][j], a0i = a[1][j], a1r = a[2][j], a1i = a[3][j];
            yre[j] = xr + a0r * x1r - a0i * x1i + a1r * x2r - a1i * x2i;
            yim[j] = xi + a0r * x1i + a0i * x1r + a1r * x2i + a1i * x2r;
        }
    }
}

}  // namespace Fulgor::sbr::detail
#endif
