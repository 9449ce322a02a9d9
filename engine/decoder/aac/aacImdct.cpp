// Filter bank: inverse MDCT (a DCT-IV on an N/2-point complex FFT plus folding), windowing with
// block switching, overlap-add per channel position and conversion to 16-bit samples.
//
// Units: coefficients are real spectral values * 32 (int32); the DCT-IV twiddles fold in the
// transform scale so that time-domain floats are in units of 2^-26 output LSB, which is also what
// `overlap` stores. Windows are stored as pairs (w(i), w(M-1-i)) of their rising half.
#include "decoder/aac/aacImdctKernels.h"
#include "decoder/aac/aacStages.h"
#include "decoder/aac/aacTables.h"
#include "foundation/CpuFeatures.h"
#include "foundation/FFT.h"

#if (defined(__SSE2__) || defined(__x86_64__)) && !defined(FULGOR_NO_SIMD)
#define AAC_PCM_SSE2 1
#include <emmintrin.h>
#endif

namespace Fulgor::aac {
namespace {

inline constexpr int kImagOffset = 576;

// Rising half value w(n), n < M, from the pair layout.
inline float rising(const float* pairs, int m, int n) {
    return n < m / 2 ? pairs[2 * n] : pairs[2 * (m - 1 - n) + 1];
}

const float* shortWindow(int shape) { return shape ? kbdWindowShort : sinWindowShort; }

// Unwindowed long-block time signal y(n), n < 2048, from the DCT-IV output X.
inline float foldLong(const float* X, int n) {
    if (n < 512) return -X[512 + n];
    if (n < 1536) return X[1535 - n];
    return X[n - 1536];
}

inline float foldShort(const float* X, int n) {
    if (n < 64) return -X[64 + n];
    if (n < 192) return X[191 - n];
    return X[n - 192];
}

// The tables in the layouts the vector loops read, made when the library loads: the long
// rising window halves w(0) ... w(1023) in natural order (sine, KBD), and the DCT-IV twiddles
// with cosines and sines apart.
struct SplitTables {
    float longRise[2][1024];
    struct Twiddles {
        float preCos[512], preSin[512], postCos[512], postSin[512];
    } longTwiddles, shortTwiddles;

    static void split(const float* pairs, int count, float* cosines, float* sines) {
        for (int k = 0; k < count; k++) {
            cosines[k] = pairs[2 * k];
            sines[k] = pairs[2 * k + 1];
        }
    }
    SplitTables() {
        for (int n = 0; n < 1024; n++) {
            longRise[0][n] = rising(sinWindowLong, 1024, n);
            longRise[1][n] = rising(kbdWindowLong, 1024, n);
        }
        split(dct4PreLong, 512, longTwiddles.preCos, longTwiddles.preSin);
        split(dct4PostLong, 512, longTwiddles.postCos, longTwiddles.postSin);
        split(dct4PreShort, 64, shortTwiddles.preCos, shortTwiddles.preSin);
        split(dct4PostShort, 64, shortTwiddles.postCos, shortTwiddles.postSin);
    }
};
const SplitTables splitTables;

}  // namespace

namespace {

// Pre-twiddle of j = 0 .. half-1: (x(2j) + i x(n-1-2j)) times the twiddle.
void preTwiddle(const int32_t* x, int n, const SplitTables::Twiddles& t, float* re, float* im) {
    const int half = n / 2;
    int j = 0;
#if AAC_PCM_SSE2
    for (; j + 4 <= half; j += 4) {
        const __m128 a = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 2 * j)));
        const __m128 b = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 2 * j + 4)));
        const __m128 c = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + n - 8 - 2 * j)));
        const __m128 d = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + n - 4 - 2 * j)));
        const __m128 xr = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));  // x(2j), x(2j+2), ...
        const __m128 xi = _mm_shuffle_ps(d, c, _MM_SHUFFLE(1, 3, 1, 3));  // x(n-1-2j), x(n-3-2j), ...
        const __m128 cs = _mm_loadu_ps(t.preCos + j), sn = _mm_loadu_ps(t.preSin + j);
        _mm_storeu_ps(re + j, _mm_sub_ps(_mm_mul_ps(xr, cs), _mm_mul_ps(xi, sn)));
        _mm_storeu_ps(im + j, _mm_add_ps(_mm_mul_ps(xr, sn), _mm_mul_ps(xi, cs)));
    }
#endif
    for (; j < half; j++) {
        const float xr = float(x[2 * j]);
        const float xi = float(x[n - 1 - 2 * j]);
        re[j] = xr * t.preCos[j] - xi * t.preSin[j];
        im[j] = xr * t.preSin[j] + xi * t.preCos[j];
    }
}

// Post-twiddle: out(2k) = Re(z(k) w(k)), out(n-1-2k) = -Im(z(k) w(k)).
void postTwiddle(const float* re, const float* im, int n, const SplitTables::Twiddles& t, float* out) {
    const int half = n / 2;
#if AAC_PCM_SSE2
    // Block k and its mirror block m share their output vectors: out(2k+1) = -Im of half-1-k.
    const __m128 negate = _mm_set1_ps(-0.0f);
    for (int k = 0; k < half / 2; k += 4) {
        const int m = half - 4 - k;
        __m128 even[2], odd[2];
        const int blocks[2] = {k, m};
        for (int b = 0; b < 2; b++) {
            const int at = blocks[b];
            const __m128 r = _mm_loadu_ps(re + at), i = _mm_loadu_ps(im + at);
            const __m128 cs = _mm_loadu_ps(t.postCos + at), sn = _mm_loadu_ps(t.postSin + at);
            even[b] = _mm_sub_ps(_mm_mul_ps(r, cs), _mm_mul_ps(i, sn));
            const __m128 o = _mm_xor_ps(_mm_add_ps(_mm_mul_ps(r, sn), _mm_mul_ps(i, cs)), negate);
            odd[b] = _mm_shuffle_ps(o, o, _MM_SHUFFLE(0, 1, 2, 3));
        }
        _mm_storeu_ps(out + 2 * k, _mm_unpacklo_ps(even[0], odd[1]));
        _mm_storeu_ps(out + 2 * k + 4, _mm_unpackhi_ps(even[0], odd[1]));
        _mm_storeu_ps(out + 2 * m, _mm_unpacklo_ps(even[1], odd[0]));
        _mm_storeu_ps(out + 2 * m + 4, _mm_unpackhi_ps(even[1], odd[0]));
    }
#else
    for (int k = 0; k < half; k++) {
        out[2 * k] = re[k] * t.postCos[k] - im[k] * t.postSin[k];
        out[n - 1 - 2 * k] = -(re[k] * t.postSin[k] + im[k] * t.postCos[k]);
    }
#endif
}

#if FULGOR_X86_KERNELS
// Whether the AVX2 kernels run (they give the same results).
bool wideKernels() { return Fulgor::simdLevel() != Fulgor::SimdLevel::Baseline; }
#endif

}  // namespace

void dct4(bool longBlock, const int32_t* input, float* output, float* work) {
    const int n = longBlock ? 1024 : 128;
    const SplitTables::Twiddles& t = longBlock ? splitTables.longTwiddles : splitTables.shortTwiddles;
    float* re = work;
    float* im = work + kImagOffset;
#if FULGOR_X86_KERNELS
    if (wideKernels()) {
        detail::preTwiddleAvx2(input, n, t.preCos, t.preSin, re, im);
        Fulgor::FFTComplex(re, im, longBlock ? 9 : 6, true);
        detail::postTwiddleAvx2(re, im, n, t.postCos, t.postSin, output);
        return;
    }
#endif
    preTwiddle(input, n, t, re, im);
    Fulgor::FFTComplex(re, im, longBlock ? 9 : 6, true);
    postTwiddle(re, im, n, t, output);
}

void AACSynthesize(aacDecoderContext& ctx, const int32_t* coef, const ICSInfoStruct& ics, int previousShape,
                   float* overlap, float* out) {
    const int shape = ics.windowShape;
    const float* X = ctx.transformOut;

    if (ics.windowSequence == kEightShort) {
        for (int w = 0; w < 8; w++) dct4(false, coef + 128 * w, ctx.transformOut + 128 * w, ctx.transformWork);
        // Assemble 1600 samples: the old overlap, then eight windows 128 apart from 448.
        float* buf = ctx.transformWork;
        for (int i = 0; i < 1024; i++) buf[i] = overlap[i];
        for (int i = 1024; i < 1600; i++) buf[i] = 0.0f;
        const float* current = shortWindow(shape);
        for (int w = 0; w < 8; w++) {
            const float* left = w == 0 ? shortWindow(previousShape) : current;
            const float* Xw = X + 128 * w;
            float* dst = buf + 448 + 128 * w;
            for (int i = 0; i < 128; i++) dst[i] += foldShort(Xw, i) * rising(left, 128, i);
            for (int i = 0; i < 128; i++) dst[128 + i] += foldShort(Xw, 128 + i) * rising(current, 128, 127 - i);
        }
        for (int i = 0; i < 1024; i++) out[i] = buf[i];
        for (int i = 0; i < 576; i++) overlap[i] = buf[1024 + i];
        for (int i = 576; i < 1024; i++) overlap[i] = 0.0f;
        return;
    }
    dct4(true, coef, ctx.transformOut, ctx.transformWork);
#if FULGOR_X86_KERNELS
    if (ics.windowSequence == kOnlyLong && wideKernels()) {
        detail::longWindowsAvx2(X, splitTables.longRise[previousShape ? 1 : 0], splitTables.longRise[shape ? 1 : 0], overlap,
                                out);
        return;
    }
#endif
    // Left half.
    if (ics.windowSequence == kLongStop) {
        const float* left = shortWindow(previousShape);
        for (int i = 0; i < 448; i++) out[i] = overlap[i];
        for (int i = 0; i < 128; i++) out[448 + i] = overlap[448 + i] + foldLong(X, 448 + i) * rising(left, 128, i);
        for (int i = 576; i < 1024; i++) out[i] = overlap[i] + foldLong(X, i);
    } else {
        // y(n) = -X(512 + n) below 512, X(1535 - n) above.
        const float* rise = splitTables.longRise[previousShape ? 1 : 0];
        for (int n = 0; n < 512; n++) out[n] = overlap[n] + (-X[512 + n]) * rise[n];
        for (int n = 512; n < 1024; n++) out[n] = overlap[n] + X[1535 - n] * rise[n];
    }
    // Right half into the overlap.
    if (ics.windowSequence == kLongStart) {
        const float* right = shortWindow(shape);
        for (int i = 0; i < 448; i++) overlap[i] = foldLong(X, 1024 + i);
        for (int i = 0; i < 128; i++) overlap[448 + i] = foldLong(X, 1472 + i) * rising(right, 128, 127 - i);
        for (int i = 576; i < 1024; i++) overlap[i] = 0.0f;
    } else {
        // y(1024 + i) = X(511 - i) below 512, X(i - 512) above; the falling half is w(1023 - i).
        const float* rise = splitTables.longRise[shape ? 1 : 0];
        for (int i = 0; i < 512; i++) overlap[i] = X[511 - i] * rise[1023 - i];
        for (int i = 512; i < 1024; i++) overlap[i] = X[i - 512] * rise[1023 - i];
    }
}

void AACToPcm16(const float* in, int16_t* out, int count) {
    // toPcm16 four at a time: values beyond 32766 and below -32767 are clamped to those two,
    // truncated, and then stepped out to the saturation values by their comparison masks.
    int i = 0;
#if FULGOR_X86_KERNELS
    if (wideKernels()) {
        i = count & ~15;
        detail::toPcm16Avx2(in, out, i);
    }
#endif
#if AAC_PCM_SSE2
    const __m128 scale = _mm_set1_ps(67108864.0f), high = _mm_set1_ps(32766.0f), low = _mm_set1_ps(-32767.0f);
    for (; i + 8 <= count; i += 8) {
        __m128i v[2];
        for (int h = 0; h < 2; h++) {
            const __m128 s = _mm_mul_ps(_mm_loadu_ps(in + i + 4 * h), scale);
            const __m128i t = _mm_cvttps_epi32(_mm_max_ps(_mm_min_ps(s, high), low));
            const __m128i above = _mm_castps_si128(_mm_cmpgt_ps(s, high));  // -1 where s > 32766
            const __m128i below = _mm_castps_si128(_mm_cmplt_ps(s, low));
            v[h] = _mm_add_epi32(_mm_sub_epi32(t, above), below);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(v[0], v[1]));
    }
#endif
    for (; i < count; i++) out[i] = toPcm16(in[i]);
}

int AACIMDCT(aacDecoderContext& ctx, int ch, int position) {
    const ICSInfoStruct& ics = icsFor(ctx, ch);
    // Positions keep their samples as floats until the block ends: a coupling element later in
    // the block may still add to them.
    float* out = ctx.pcmFloat[position];
    AACSynthesize(ctx, ctx.coef[ch], ics, ctx.prevWindowShape[position], ctx.overlap[position], out);
    AACToPcm16(out, ctx.pcm[position], 1024);
    ctx.prevWindowShape[position] = ics.windowShape;
    return ics.windowShape;
}

void AACInterleavedOutput(const int16_t* left, const int16_t* right, int16_t* output, int frames) {
    int n = 0;
#if AAC_PCM_SSE2
    for (; n + 8 <= frames; n += 8) {
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + n));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + n));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 2 * n), _mm_unpacklo_epi16(l, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 2 * n + 8), _mm_unpackhi_epi16(l, r));
    }
#endif
    for (; n < frames; n++) {
        output[2 * n] = left[n];
        output[2 * n + 1] = right[n];
    }
}

}  // namespace Fulgor::aac
