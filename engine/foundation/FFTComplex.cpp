// Complex FFT, split real/imaginary arrays, sizes 16 ... 4096. see FFT.h
//
// IMPLEMENTATION NOTES
// Radix-4 decimation in frequency, four butterflies per vector. After a pass over span L the
// quarter r of every block holds the sub-sequence whose transform gives the block's bins
// 4m + r, so after all passes position p holds bin digitReverse(p) (base 4, with one radix-8
// digit last when log2 N is odd).
// - The first pass reads the caller's arrays and writes a stack scratch of N complex values;
//   the middle passes run in place in the scratch.
// - The last pass (span 4, or span 8 with the radix-8 butterfly) takes the four groups whose
//   indices differ only in their top base-4 digit t and share the middle digits m: their
//   elements transpose into vectors with lane t, and output r of those four groups lands at
//   bins r x N/4 + 4 digitReverse(m) + t (r x N/8 for radix 8), four contiguous floats. So the
//   reordering costs no separate pass: the last pass writes the caller's arrays in natural order.
// - The inverse is the forward kernel with the real and imaginary arrays exchanged.
// - Where AVX2 runs, the passes over spans of 32 and more take eight butterflies at a time
//   (FFTComplexAvx2.cpp), with the same results.
#include "foundation/FFT.h"
#include "foundation/CpuFeatures.h"
#include "foundation/FFTTables.h"
#include "foundation/FFTKernel.h"
#include "foundation/Float4.h"

namespace Fulgor {
namespace detail {
namespace {

// One radix-4 pass over blocks of 2^logSpan of the n points, from (inRe, inIm) to
// (outRe, outIm), which may be the same arrays.
void radix4Pass(const float* inRe, const float* inIm, float* outRe, float* outIm, int n, int logSpan) {
    const int span = 1 << logSpan, q = span / 4;
    const float* const twiddles = passTwiddles.v + passTwiddleOffset(logSpan);
    for (int block = 0; block < n; block += span) {
        const float* w = twiddles;
        for (int k = 0; k < q; k += 4, w += 24) {
            const int i0 = block + k, i1 = i0 + q, i2 = i1 + q, i3 = i2 + q;
            const F4 a0r = load(inRe + i0), a0i = load(inIm + i0), a1r = load(inRe + i1), a1i = load(inIm + i1);
            const F4 a2r = load(inRe + i2), a2i = load(inIm + i2), a3r = load(inRe + i3), a3i = load(inIm + i3);
            const F4 t0r = a0r + a2r, t0i = a0i + a2i, t1r = a0r - a2r, t1i = a0i - a2i;
            const F4 t2r = a1r + a3r, t2i = a1i + a3i, t3r = a1r - a3r, t3i = a1i - a3i;
            // y1 = t1 - i t3, y2 = t0 - t2, y3 = t1 + i t3; then z_r = y_r e^(-2 pi i r k / span).
            const F4 y1r = t1r + t3i, y1i = t1i - t3r, y2r = t0r - t2r, y2i = t0i - t2i;
            const F4 y3r = t1r - t3i, y3i = t1i + t3r;
            const F4 c1 = load(w), s1 = load(w + 4), c2 = load(w + 8), s2 = load(w + 12);
            const F4 c3 = load(w + 16), s3 = load(w + 20);
            store(outRe + i0, t0r + t2r);
            store(outIm + i0, t0i + t2i);
            store(outRe + i1, y1r * c1 + y1i * s1);
            store(outIm + i1, y1i * c1 - y1r * s1);
            store(outRe + i2, y2r * c2 + y2i * s2);
            store(outIm + i2, y2i * c2 - y2r * s2);
            store(outRe + i3, y3r * c3 + y3i * s3);
            store(outIm + i3, y3i * c3 - y3r * s3);
        }
    }
}

// Last pass for even log2 n: radix-4 butterflies on groups of 4, written in natural order.
void lastPassRadix4(const float* re, const float* im, float* outRe, float* outIm, int logN) {
    const int quarter = 1 << (logN - 2), sets = 1 << (logN - 4), digits = (logN - 4) / 2;
    for (int m = 0; m < sets; m++) {
        const int at = 4 * m, to = 4 * reverseBase4(m, digits);
        F4 x0r = load(re + at), x1r = load(re + quarter + at), x2r = load(re + 2 * quarter + at),
           x3r = load(re + 3 * quarter + at);
        F4 x0i = load(im + at), x1i = load(im + quarter + at), x2i = load(im + 2 * quarter + at),
           x3i = load(im + 3 * quarter + at);
        transpose(x0r, x1r, x2r, x3r);
        transpose(x0i, x1i, x2i, x3i);
        const F4 t0r = x0r + x2r, t0i = x0i + x2i, t1r = x0r - x2r, t1i = x0i - x2i;
        const F4 t2r = x1r + x3r, t2i = x1i + x3i, t3r = x1r - x3r, t3i = x1i - x3i;
        store(outRe + to, t0r + t2r);
        store(outIm + to, t0i + t2i);
        store(outRe + quarter + to, t1r + t3i);
        store(outIm + quarter + to, t1i - t3r);
        store(outRe + 2 * quarter + to, t0r - t2r);
        store(outIm + 2 * quarter + to, t0i - t2i);
        store(outRe + 3 * quarter + to, t1r - t3i);
        store(outIm + 3 * quarter + to, t1i + t3r);
    }
}

// Last pass for odd log2 n: radix-8 butterflies on groups of 8, written in natural order.
void lastPassRadix8(const float* re, const float* im, float* outRe, float* outIm, int logN) {
    const int quarter = 1 << (logN - 2), eighth = 1 << (logN - 3), sets = 1 << (logN - 5);
    const int digits = (logN - 5) / 2;
    const F4 half = splat(0.70710677f);  // sqrt(1/2)
    for (int m = 0; m < sets; m++) {
        const int at = 8 * m, to = 4 * reverseBase4(m, digits);
        F4 xr[8], xi[8];
        for (int t = 0; t < 4; t++) {
            xr[t] = load(re + t * quarter + at);
            xr[4 + t] = load(re + t * quarter + at + 4);
            xi[t] = load(im + t * quarter + at);
            xi[4 + t] = load(im + t * quarter + at + 4);
        }
        transpose(xr[0], xr[1], xr[2], xr[3]);
        transpose(xr[4], xr[5], xr[6], xr[7]);
        transpose(xi[0], xi[1], xi[2], xi[3]);
        transpose(xi[4], xi[5], xi[6], xi[7]);
        // Even samples 0, 2, 4, 6 and odd samples 1, 3, 5, 7 through radix-4 butterflies.
        const F4 e0r = xr[0] + xr[4], e0i = xi[0] + xi[4], e1r = xr[0] - xr[4], e1i = xi[0] - xi[4];
        const F4 e2r = xr[2] + xr[6], e2i = xi[2] + xi[6], e3r = xr[2] - xr[6], e3i = xi[2] - xi[6];
        const F4 E0r = e0r + e2r, E0i = e0i + e2i, E2r = e0r - e2r, E2i = e0i - e2i;
        const F4 E1r = e1r + e3i, E1i = e1i - e3r, E3r = e1r - e3i, E3i = e1i + e3r;
        const F4 o0r = xr[1] + xr[5], o0i = xi[1] + xi[5], o1r = xr[1] - xr[5], o1i = xi[1] - xi[5];
        const F4 o2r = xr[3] + xr[7], o2i = xi[3] + xi[7], o3r = xr[3] - xr[7], o3i = xi[3] - xi[7];
        const F4 O0r = o0r + o2r, O0i = o0i + o2i, O2r = o0r - o2r, O2i = o0i - o2i;
        const F4 O1r = o1r + o3i, O1i = o1i - o3r, O3r = o1r - o3i, O3i = o1i + o3r;
        // Odd part times e^(-i pi r / 4): r = 1 sqrt(1/2)(1 - i), r = 2 -i, r = 3 sqrt(1/2)(-1 - i).
        const F4 W1r = (O1r + O1i) * half, W1i = (O1i - O1r) * half;
        const F4 W2r = O2i, W2i = F4{} - O2r;
        const F4 W3r = (O3i - O3r) * half, W3i = (F4{} - O3r - O3i) * half;
        const F4 outR[8] = {E0r + O0r, E1r + W1r, E2r + W2r, E3r + W3r, E0r - O0r, E1r - W1r, E2r - W2r, E3r - W3r};
        const F4 outI[8] = {E0i + O0i, E1i + W1i, E2i + W2i, E3i + W3i, E0i - O0i, E1i - W1i, E2i - W2i, E3i - W3i};
        for (int r = 0; r < 8; r++) {
            store(outRe + r * eighth + to, outR[r]);
            store(outIm + r * eighth + to, outI[r]);
        }
    }
}

}  // namespace

void complexForward(float* re, float* im, int logN) {
    // The two halves of the scratch 64 bytes off a multiple of 4 KiB apart, so that the quarters
    // of both, which the first and last passes read and write together, do not all fall into
    // the same sets of a 4 KiB-way cache.
    alignas(64) float scratch[2 * (1 << maxPassLog) + 16];
    float* const scratchRe = scratch;
    float* const scratchIm = scratch + (1 << maxPassLog) + 16;
    const int n = 1 << logN;
    const int lastLog = (logN & 1) ? 3 : 2;
    // Where AVX2 runs, passes over spans of 32 and more take eight butterflies at a time, and
    // the pass over spans of 16 two spans at a time.
    auto pass = radix4Pass;
#if FULGOR_X86_KERNELS
    const bool wide = simdLevel() != SimdLevel::Baseline;
    if (wide) pass = radix4PassAvx2;
#endif
    (logN >= 5 ? pass : radix4Pass)(re, im, scratchRe, scratchIm, n, logN);
    for (int logSpan = logN - 2; logSpan > lastLog; logSpan -= 2) {
#if FULGOR_X86_KERNELS
        if (wide && logSpan == 4) {
            radix4Pass16Avx2(scratchRe, scratchIm, n);
            continue;
        }
#endif
        (logSpan >= 5 ? pass : radix4Pass)(scratchRe, scratchIm, scratchRe, scratchIm, n, logSpan);
    }
    if (logN & 1) {
        lastPassRadix8(scratchRe, scratchIm, re, im, logN);
        return;
    }
#if FULGOR_X86_KERNELS
    if (logN >= 6 && wide) {
        lastPassRadix4Avx2(scratchRe, scratchIm, re, im, logN);
        return;
    }
#endif
    lastPassRadix4(scratchRe, scratchIm, re, im, logN);
}

}  // namespace detail

void FFTComplex(float* real, float* imag, int logSize, bool forward) {
    if (logSize < detail::minPassLog || logSize > detail::maxPassLog) return;
    // The inverse transform is the forward one on the conjugate-by-exchange: swapping real and
    // imaginary parts before and after turns e^(-i...) into e^(+i...).
    if (forward) detail::complexForward(real, imag, logSize);
    else detail::complexForward(imag, real, logSize);
}

}  // namespace Fulgor
