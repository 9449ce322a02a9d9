// Filter bank: inverse MDCT (a DCT-IV on an N/2-point complex FFT plus folding), windowing with
// block switching, overlap-add per channel position and conversion to 16-bit samples.
//
// Units: coefficients are real spectral values * 32 (int32); the DCT-IV twiddles fold in the
// transform scale so that time-domain floats are in units of 2^-26 output LSB, which is also what
// `overlap` stores. Windows are stored as pairs (w(i), w(M-1-i)) of their rising half.
#include "decoder/aac/aacStages.h"
#include "decoder/aac/aactables.h"
#include "foundation/FFT.h"

namespace Fulgor::aac {
namespace {

inline constexpr int kImagOffset = 576;

// Rising half value w(n), n < M, from the pair layout.
inline float rising(const float* pairs, int m, int n) {
    return n < m / 2 ? pairs[2 * n] : pairs[2 * (m - 1 - n) + 1];
}

const float* longWindow(int shape) { return shape ? kbdWindowLong : sinWindowLong; }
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

}  // namespace

void dct4(bool longBlock, const int32_t* input, float* output, float* work) {
    const int n = longBlock ? 1024 : 128;
    const int half = n / 2;
    const float* pre = longBlock ? dct4PreLong : dct4PreShort;
    const float* post = longBlock ? dct4PostLong : dct4PostShort;
    float* re = work;
    float* im = work + kImagOffset;
    for (int j = 0; j < half; j++) {
        const float xr = float(input[2 * j]);
        const float xi = float(input[n - 1 - 2 * j]);
        const float c = pre[2 * j], s = pre[2 * j + 1];
        re[j] = xr * c - xi * s;
        im[j] = xr * s + xi * c;
    }
    Fulgor::FFTComplex(re, im, longBlock ? 9 : 6, true);
    for (int k = 0; k < half; k++) {
        const float c = post[2 * k], s = post[2 * k + 1];
        output[2 * k] = re[k] * c - im[k] * s;
        output[n - 1 - 2 * k] = -(re[k] * s + im[k] * c);
    }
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
    // Left half.
    if (ics.windowSequence == kLongStop) {
        const float* left = shortWindow(previousShape);
        for (int i = 0; i < 448; i++) out[i] = overlap[i];
        for (int i = 0; i < 128; i++) out[448 + i] = overlap[448 + i] + foldLong(X, 448 + i) * rising(left, 128, i);
        for (int i = 576; i < 1024; i++) out[i] = overlap[i] + foldLong(X, i);
    } else {
        const float* left = longWindow(previousShape);
        for (int i = 0; i < 512; i++) {
            const float a = left[2 * i], b = left[2 * i + 1];  // w(i), w(1023 - i)
            out[i] = overlap[i] + foldLong(X, i) * a;
            out[1023 - i] = overlap[1023 - i] + foldLong(X, 1023 - i) * b;
        }
    }
    // Right half into the overlap.
    if (ics.windowSequence == kLongStart) {
        const float* right = shortWindow(shape);
        for (int i = 0; i < 448; i++) overlap[i] = foldLong(X, 1024 + i);
        for (int i = 0; i < 128; i++) overlap[448 + i] = foldLong(X, 1472 + i) * rising(right, 128, 127 - i);
        for (int i = 576; i < 1024; i++) overlap[i] = 0.0f;
    } else {
        const float* right = longWindow(shape);
        for (int i = 0; i < 512; i++) {
            const float a = right[2 * i], b = right[2 * i + 1];  // w(i), w(1023 - i)
            overlap[i] = foldLong(X, 1024 + i) * b;              // falling: w(1023 - i)
            overlap[1023 - i] = foldLong(X, 2047 - i) * a;
        }
    }
}

int AACIMDCT(aacDecoderContext& ctx, int ch, int position) {
    const ICSInfoStruct& ics = icsFor(ctx, ch);
    // Positions 0 and 1 keep their samples as floats until the block ends: a coupling element
    // later in the block may still add to them.
    float* out = position < 2 ? ctx.pcmFloat[position] : ctx.synthesisOut;
    AACSynthesize(ctx, ctx.coef[ch], ics, ctx.prevWindowShape[position], ctx.overlap[position], out);
    // Later positions are never output, but SBR of a pair at positions 1 and 2 reads both.
    int16_t* pcm = position < 2 ? ctx.pcm[position] : ctx.pcmDiscard;
    for (int i = 0; i < 1024; i++) pcm[i] = toPcm16(out[i]);
    ctx.prevWindowShape[position] = ics.windowShape;
    return ics.windowShape;
}

void AACInterleavedOutput(const int16_t* left, const int16_t* right, int16_t* output, int frames) {
    for (int n = 0; n < frames; n++) {
        output[2 * n] = left[n];
        output[2 * n + 1] = right[n];
    }
}

}  // namespace Fulgor::aac
