// QMF banks through 32-point complex FFTs.
//
// Analysis: after the window, X[k] = 2 sum_{n<64} u[n] e^(i pi (2k+1)(4n-1)/256), k < 32, is the
// non-redundant half of an odd-frequency DFT of 64 real values. The even and odd samples are
// packed into 32 complex values c[m] = (u[2m] + i u[2m+1]) e^(i pi m/32); their inverse FFT C
// gives X[k] = g_k C[k] + h_k conj(C[31-k]) (the usual separation of a packed real transform).
//
// Synthesis: V[n] = 1/64 Re sum_{k<64} X[k] e^(i pi (2k+1)(2n-255)/256) is, by the symmetries of
// the DCT-IV, made of a DCT-IV of the real parts and a DST-IV of the imaginary parts; each is a
// 32-point FFT between pre- and post-twiddles, and since the twiddles are shared the two FFTs take
// the sum and the difference of the two packed inputs, whose outputs are V's four quarters.
#include "decoder/sbr/sbrQmf.h"

#include <cmath>
#include <cstring>
#include <new>

#include "decoder/sbr/sbrQmfKernels.h"
#include "decoder/sbr/sbrTables.h"
#include "foundation/CpuFeatures.h"
#include "foundation/FFT.h"

#if (defined(__SSE2__) || defined(__x86_64__)) && !defined(FULGOR_NO_SIMD)
#define SBR_QMF_SSE2 1
#include <emmintrin.h>
#endif

namespace Fulgor::sbr {

namespace {

constexpr int analysisHistory = 288;
constexpr int synthesisHistory = 1152;

// Twiddles of both banks and the analysis window without its odd taps, computed once (the first
// bank is made off the audio thread).
struct QmfTables {
    float analysisWindow[320];                    // w[2n]
    float analysisPreRe[32], analysisPreIm[32];   // e^(i pi m / 32)
    float analysisGRe[32], analysisGIm[32];       // g_k (carries the analysis factor 2)
    float analysisHRe[32], analysisHIm[32];       // h_k
    float synthesisPreRe[32], synthesisPreIm[32];  // e^(-i pi j / 64) / 64
    float synthesisPostRe[32], synthesisPostIm[32];  // e^(-i pi (p + 1/4) / 64)

    QmfTables() {
        const double pi = 3.14159265358979323846;
        for (int n = 0; n < 320; ++n) analysisWindow[n] = qmfWindow[2 * n];
        for (int m = 0; m < 32; ++m) {
            analysisPreRe[m] = static_cast<float>(std::cos(pi * m / 32.0));
            analysisPreIm[m] = static_cast<float>(std::sin(pi * m / 32.0));
            // alpha = 2 e^(-i pi (2k+1) / 256), beta = 2 e^(3 i pi (2k+1) / 256);
            // g = (alpha - i beta) / 2, h = (alpha + i beta) / 2.
            const double a = -pi * (2 * m + 1) / 256.0, b = 3.0 * pi * (2 * m + 1) / 256.0;
            analysisGRe[m] = static_cast<float>(std::cos(a) + std::sin(b));
            analysisGIm[m] = static_cast<float>(std::sin(a) - std::cos(b));
            analysisHRe[m] = static_cast<float>(std::cos(a) - std::sin(b));
            analysisHIm[m] = static_cast<float>(std::sin(a) + std::cos(b));
            synthesisPreRe[m] = static_cast<float>(std::cos(-pi * m / 64.0) / 64.0);
            synthesisPreIm[m] = static_cast<float>(std::sin(-pi * m / 64.0) / 64.0);
            synthesisPostRe[m] = static_cast<float>(std::cos(-pi * (m + 0.25) / 64.0));
            synthesisPostIm[m] = static_cast<float>(std::sin(-pi * (m + 0.25) / 64.0));
        }
    }
};

const QmfTables& tables() {
    static const QmfTables table;
    return table;
}

#if !SBR_QMF_SSE2
int16_t truncateToPcm(float v) {
    if (!(v > -32768.0f)) return v != v ? 0 : -32768;  // NaN gives silence
    if (v >= 32767.0f) return 32767;
    return static_cast<int16_t>(v);
}
#endif

// Whether the AVX2 kernels run (they give the same results).
bool wideKernels() {
#if FULGOR_X86_KERNELS
    return Fulgor::simdLevel() != Fulgor::SimdLevel::Baseline;
#else
    return false;
#endif
}

// u(n) = sum over j of x(n + 64j) w(2(n + 64j)), every sum in tap order.
void analysisWindow(const QmfTables& t, const float* x, float* u, bool wide) {
#if FULGOR_X86_KERNELS
    if (wide) return detail::analysisWindowAvx2(x, t.analysisWindow, u);
#endif
#if SBR_QMF_SSE2
    // Four outputs at a time with their five products summed in a register.
    for (int n = 0; n < 64; n += 4) {
        __m128 acc = _mm_setzero_ps();
        for (int j = 0; j < 5; ++j)
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(x + n + 64 * j), _mm_loadu_ps(t.analysisWindow + n + 64 * j)));
        _mm_storeu_ps(u + n, acc);
    }
#else
    (void)wide;
    for (int n = 0; n < 64; ++n) u[n] = 0.0f;
    for (int j = 0; j < 5; ++j)
        for (int n = 0; n < 64; ++n) u[n] += x[n + 64 * j] * t.analysisWindow[n + 64 * j];
#endif
}

// All 32 bands X(k) = C(k) g(k) + conj(C(31 - k)) h(k).
void analysisPostTwiddle(const QmfTables& t, const float* cRe, const float* cIm, float* re, float* im, bool wide) {
#if FULGOR_X86_KERNELS
    if (wide)
        return detail::analysisPostTwiddleAvx2(cRe, cIm, t.analysisGRe, t.analysisGIm, t.analysisHRe, t.analysisHIm, re, im);
#endif
#if SBR_QMF_SSE2
    // Four at a time, conj(C(31 - k)) read backwards.
    const __m128 negate = _mm_set1_ps(-0.0f);
    for (int k = 0; k < 32; k += 4) {
        const __m128 cr = _mm_loadu_ps(cRe + k), ci = _mm_loadu_ps(cIm + k);
        const __m128 mr = _mm_loadu_ps(cRe + 28 - k), mi = _mm_loadu_ps(cIm + 28 - k);
        const __m128 dr = _mm_shuffle_ps(mr, mr, _MM_SHUFFLE(0, 1, 2, 3));
        const __m128 di = _mm_xor_ps(_mm_shuffle_ps(mi, mi, _MM_SHUFFLE(0, 1, 2, 3)), negate);
        const __m128 gr = _mm_loadu_ps(t.analysisGRe + k), gi = _mm_loadu_ps(t.analysisGIm + k);
        const __m128 hr = _mm_loadu_ps(t.analysisHRe + k), hi = _mm_loadu_ps(t.analysisHIm + k);
        _mm_storeu_ps(re + k, _mm_sub_ps(_mm_add_ps(_mm_sub_ps(_mm_mul_ps(cr, gr), _mm_mul_ps(ci, gi)), _mm_mul_ps(dr, hr)),
                                         _mm_mul_ps(di, hi)));
        _mm_storeu_ps(im + k, _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(cr, gi), _mm_mul_ps(ci, gr)), _mm_mul_ps(dr, hi)),
                                         _mm_mul_ps(di, hr)));
    }
#else
    (void)wide;
    for (int k = 0; k < 32; ++k) {
        const float dRe = cRe[31 - k], dIm = -cIm[31 - k];
        re[k] = cRe[k] * t.analysisGRe[k] - cIm[k] * t.analysisGIm[k] + dRe * t.analysisHRe[k] - dIm * t.analysisHIm[k];
        im[k] = cRe[k] * t.analysisGIm[k] + cIm[k] * t.analysisGRe[k] + dRe * t.analysisHIm[k] + dIm * t.analysisHRe[k];
    }
#endif
}

// One analysis slot from its 320 newest-first samples x.
void analysisSlot(const QmfTables& t, const float* x, float* re, float* im, int bands, bool wide) {
    alignas(32) float u[64];
    analysisWindow(t, x, u, wide);
    alignas(32) float cRe[32], cIm[32];
    for (int m = 0; m < 32; ++m) {
        const float even = u[2 * m], odd = u[2 * m + 1];
        cRe[m] = even * t.analysisPreRe[m] - odd * t.analysisPreIm[m];
        cIm[m] = even * t.analysisPreIm[m] + odd * t.analysisPreRe[m];
    }
    Fulgor::FFTComplex(cRe, cIm, 5, false);
    analysisPostTwiddle(t, cRe, cIm, re, im, wide);
    for (int k = bands; k < 32; ++k) re[k] = im[k] = 0.0f;
}

// The two packed FFT inputs of a slot: sum (s) and difference (d) forms times the twiddles.
void synthesisPreTwiddle(const QmfTables& t, const float* xr, const float* xi, float* sRe, float* sIm, float* dRe,
                         float* dIm, bool wide) {
#if FULGOR_X86_KERNELS
    if (wide) return detail::synthesisPreTwiddleAvx2(xr, xi, t.synthesisPreRe, t.synthesisPreIm, sRe, sIm, dRe, dIm);
#endif
#if SBR_QMF_SSE2
    for (int j = 0; j < 32; j += 4) {
        // a = xr(2j), b = xr(63 - 2j), c = xi(2j), d = xi(63 - 2j) for four j.
        const __m128 xr0 = _mm_loadu_ps(xr + 2 * j), xr1 = _mm_loadu_ps(xr + 2 * j + 4);
        const __m128 xrA = _mm_loadu_ps(xr + 56 - 2 * j), xrB = _mm_loadu_ps(xr + 60 - 2 * j);
        const __m128 xi0 = _mm_loadu_ps(xi + 2 * j), xi1 = _mm_loadu_ps(xi + 2 * j + 4);
        const __m128 xiA = _mm_loadu_ps(xi + 56 - 2 * j), xiB = _mm_loadu_ps(xi + 60 - 2 * j);
        const __m128 a = _mm_shuffle_ps(xr0, xr1, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 b = _mm_shuffle_ps(xrB, xrA, _MM_SHUFFLE(1, 3, 1, 3));
        const __m128 c = _mm_shuffle_ps(xi0, xi1, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 d = _mm_shuffle_ps(xiB, xiA, _MM_SHUFFLE(1, 3, 1, 3));
        const __m128 sumRe = _mm_add_ps(a, d), sumIm = _mm_add_ps(b, c);
        const __m128 diffRe = _mm_sub_ps(d, a), diffIm = _mm_sub_ps(c, b);
        const __m128 tr = _mm_loadu_ps(t.synthesisPreRe + j), ti = _mm_loadu_ps(t.synthesisPreIm + j);
        _mm_storeu_ps(sRe + j, _mm_sub_ps(_mm_mul_ps(sumRe, tr), _mm_mul_ps(sumIm, ti)));
        _mm_storeu_ps(sIm + j, _mm_add_ps(_mm_mul_ps(sumRe, ti), _mm_mul_ps(sumIm, tr)));
        _mm_storeu_ps(dRe + j, _mm_sub_ps(_mm_mul_ps(diffRe, tr), _mm_mul_ps(diffIm, ti)));
        _mm_storeu_ps(dIm + j, _mm_add_ps(_mm_mul_ps(diffRe, ti), _mm_mul_ps(diffIm, tr)));
    }
#else
    (void)wide;
    for (int j = 0; j < 32; ++j) {
        const float a = xr[2 * j], b = xr[63 - 2 * j], c = xi[2 * j], d = xi[63 - 2 * j];
        const float sumRe = a + d, sumIm = b + c, diffRe = d - a, diffIm = c - b;
        const float tr = t.synthesisPreRe[j], ti = t.synthesisPreIm[j];
        sRe[j] = sumRe * tr - sumIm * ti;
        sIm[j] = sumRe * ti + sumIm * tr;
        dRe[j] = diffRe * tr - diffIm * ti;
        dIm[j] = diffRe * ti + diffIm * tr;
    }
#endif
}

// V's 128 new values from the two FFT outputs: P = s post and Q = d post; V's even places take
// Q, its odd places P from the other end: v(2p + 1) = Im P(31 - p), v(64 + 2p + 1) = Re P(31 - p).
void synthesisPostTwiddle(const QmfTables& t, const float* sRe, const float* sIm, const float* dRe, const float* dIm,
                          float* v, bool wide) {
#if FULGOR_X86_KERNELS
    if (wide) return detail::synthesisPostTwiddleAvx2(sRe, sIm, dRe, dIm, t.synthesisPostRe, t.synthesisPostIm, v);
#endif
#if SBR_QMF_SSE2
    alignas(16) float pRe[32], pIm[32], qRe[32], qIm[32];
    for (int p = 0; p < 32; p += 4) {
        const __m128 tr = _mm_loadu_ps(t.synthesisPostRe + p), ti = _mm_loadu_ps(t.synthesisPostIm + p);
        const __m128 ar = _mm_loadu_ps(sRe + p), ai = _mm_loadu_ps(sIm + p);
        const __m128 br = _mm_loadu_ps(dRe + p), bi = _mm_loadu_ps(dIm + p);
        _mm_store_ps(pRe + p, _mm_sub_ps(_mm_mul_ps(ar, tr), _mm_mul_ps(ai, ti)));
        _mm_store_ps(pIm + p, _mm_add_ps(_mm_mul_ps(ar, ti), _mm_mul_ps(ai, tr)));
        _mm_store_ps(qRe + p, _mm_sub_ps(_mm_mul_ps(br, tr), _mm_mul_ps(bi, ti)));
        _mm_store_ps(qIm + p, _mm_add_ps(_mm_mul_ps(br, ti), _mm_mul_ps(bi, tr)));
    }
    for (int p = 0; p < 32; p += 4) {
        const __m128 oddLow = _mm_shuffle_ps(_mm_load_ps(pIm + 28 - p), _mm_load_ps(pIm + 28 - p), _MM_SHUFFLE(0, 1, 2, 3));
        const __m128 oddHigh = _mm_shuffle_ps(_mm_load_ps(pRe + 28 - p), _mm_load_ps(pRe + 28 - p), _MM_SHUFFLE(0, 1, 2, 3));
        const __m128 evenLow = _mm_load_ps(qRe + p), evenHigh = _mm_load_ps(qIm + p);
        _mm_storeu_ps(v + 2 * p, _mm_unpacklo_ps(evenLow, oddLow));
        _mm_storeu_ps(v + 2 * p + 4, _mm_unpackhi_ps(evenLow, oddLow));
        _mm_storeu_ps(v + 64 + 2 * p, _mm_unpacklo_ps(evenHigh, oddHigh));
        _mm_storeu_ps(v + 64 + 2 * p + 4, _mm_unpackhi_ps(evenHigh, oddHigh));
    }
#else
    (void)wide;
    for (int p = 0; p < 32; ++p) {
        const float tr = t.synthesisPostRe[p], ti = t.synthesisPostIm[p];
        v[127 - 2 * p] = sRe[p] * tr - sIm[p] * ti;
        v[63 - 2 * p] = sRe[p] * ti + sIm[p] * tr;
        v[2 * p] = dRe[p] * tr - dIm[p] * ti;
        v[64 + 2 * p] = dRe[p] * ti + dIm[p] * tr;
    }
#endif
}

// The 128 new values of V from one slot of 64 complex bands.
void synthesisTransform(const QmfTables& t, const float* xr, const float* xi, float* v, bool wide) {
    alignas(32) float sRe[32], sIm[32], dRe[32], dIm[32];
    synthesisPreTwiddle(t, xr, xi, sRe, sIm, dRe, dIm, wide);
    Fulgor::FFTComplex(sRe, sIm, 5, true);
    Fulgor::FFTComplex(dRe, dIm, 5, true);
    synthesisPostTwiddle(t, sRe, sIm, dRe, dIm, v, wide);
}

// 64 output samples from the newest-first history v: each the sum of its ten window products in
// tap order, truncated.
void synthesisWindow(const float* v, int16_t* out, bool wide) {
#if FULGOR_X86_KERNELS
    if (wide) return detail::synthesisWindowAvx2(v, qmfWindow, out);
#endif
#if SBR_QMF_SSE2
    const __m128 top = _mm_set1_ps(32767.0f), bottom = _mm_set1_ps(-32768.0f);
    for (int j = 0; j < 64; j += 8) {
        __m128i half[2];
        for (int h = 0; h < 2; ++h) {
            const int at = j + 4 * h;
            __m128 acc = _mm_setzero_ps();
            for (int i = 0; i < 5; ++i) {
                acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(v + 256 * i + at), _mm_loadu_ps(qmfWindow + 128 * i + at)));
                acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(v + 256 * i + 192 + at),
                                                 _mm_loadu_ps(qmfWindow + 128 * i + 64 + at)));
            }
            // truncateToPcm: a NaN comes out of the clamps as -32768 and is masked to 0.
            const __m128i t = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(acc, bottom), top));
            half[h] = _mm_and_si128(t, _mm_castps_si128(_mm_cmpord_ps(acc, acc)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packs_epi32(half[0], half[1]));
    }
#else
    (void)wide;
    float sum[64];
    for (int j = 0; j < 64; ++j) sum[j] = 0.0f;
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 64; ++j) {
            sum[j] += v[256 * i + j] * qmfWindow[128 * i + j];
            sum[j] += v[256 * i + 192 + j] * qmfWindow[128 * i + 64 + j];
        }
    }
    for (int j = 0; j < 64; ++j) out[j] = truncateToPcm(sum[j]);
#endif
}

void analysisPass(qmfAnalysisInfo* bank, const int16_t* in, int slots, float (*re)[64], float (*im)[64], int bands) {
    const QmfTables& t = tables();
    float* x = bank->x;
    const int fresh = 32 * slots, keptAt = 32 * qmfMaxSlotsPerPass;
    if (fresh != keptAt) std::memmove(x + fresh, x + keptAt, analysisHistory * sizeof(float));
    for (int i = 0; i < fresh; ++i) x[i] = static_cast<float>(in[fresh - 1 - i]);
    const bool wide = wideKernels();
    for (int l = 0; l < slots; ++l) analysisSlot(t, x + 32 * (slots - 1 - l), re[l], im[l], bands, wide);
    std::memmove(x + keptAt, x, analysisHistory * sizeof(float));
}

void synthesisPass(qmfSynthesisInfo* bank, const float (*re)[64], const float (*im)[64], int slots, int16_t* out) {
    const QmfTables& t = tables();
    float* v = bank->v;
    const int fresh = 128 * slots, keptAt = 128 * qmfMaxSlotsPerPass;
    if (fresh != keptAt) std::memmove(v + fresh, v + keptAt, synthesisHistory * sizeof(float));
    const bool wide = wideKernels();
    for (int l = 0; l < slots; ++l) {
        float* block = v + 128 * (slots - 1 - l);
        synthesisTransform(t, re[l], im[l], block, wide);
        synthesisWindow(block, out + 64 * l, wide);
    }
    std::memmove(v + keptAt, v, synthesisHistory * sizeof(float));
}

}  // namespace

qmfAnalysisInfo* qmfAnalysisInit(unsigned char bands) {
    (void)tables();
    auto* bank = new (std::nothrow) qmfAnalysisInfo{};
    if (bank) bank->bands = bands;
    return bank;
}

qmfSynthesisInfo* qmfSynthesisInit(unsigned char bands) {
    (void)tables();
    auto* bank = new (std::nothrow) qmfSynthesisInfo{};
    if (bank) bank->bands = bands;
    return bank;
}

void qmfAnalysisDestroy(qmfAnalysisInfo* bank) { delete bank; }
void qmfSynthesisDestroy(qmfSynthesisInfo* bank) { delete bank; }

void qmfAnalysis(qmfAnalysisInfo* bank, const int16_t* in, int slots, float (*re)[64], float (*im)[64], int bands) {
    if (bands > 32) bands = 32;
    if (bands < 0) bands = 0;
    for (int done = 0; done < slots; done += qmfMaxSlotsPerPass) {
        const int now = slots - done < qmfMaxSlotsPerPass ? slots - done : qmfMaxSlotsPerPass;
        analysisPass(bank, in + 32 * done, now, re + done, im + done, bands);
    }
}

void qmfSynthesis(qmfSynthesisInfo* bank, const float (*re)[64], const float (*im)[64], int slots, int16_t* out) {
    for (int done = 0; done < slots; done += qmfMaxSlotsPerPass) {
        const int now = slots - done < qmfMaxSlotsPerPass ? slots - done : qmfMaxSlotsPerPass;
        synthesisPass(bank, re + done, im + done, now, out + 64 * done);
    }
}

}  // namespace Fulgor::sbr
