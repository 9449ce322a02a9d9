// see aacStages.h (AACFoldToStereo)
//
// The fold runs in float over the 16-bit channel outputs (after SBR, which works on them) and
// rounds once at the end, as a reference decoder that folds its float output does; the callers'
// weights are normalised so that the sums stay within full scale, and saturation only catches
// rounding at the very edge. Sums are made a stretch of frames at a time, channel after channel,
// so that the loops run over contiguous samples; each sample still adds its channels in channel
// order, so every path gives the same result.
#include <cmath>

#include "decoder/aac/aacStages.h"

#if (defined(__SSE2__) || defined(__x86_64__)) && !defined(FULGOR_NO_SIMD)
#define AAC_FOLD_SSE2 1
#include <emmintrin.h>
#endif

namespace Fulgor::aac {
namespace {

constexpr int kStretch = 256;  // frames summed at a time (2 KiB of sums on the stack)

inline int16_t roundedSample(float value) {
    const long v = std::lrintf(value);  // to nearest, ties to even
    return int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

// Rounds the sums (to nearest, ties to even, as lrintf in the default rounding mode) and
// interleaves them with saturation.
void storeRounded(const float* left, const float* right, int16_t* output, int frames) {
    int n = 0;
#if AAC_FOLD_SSE2
    for (; n + 4 <= frames; n += 4) {
        const __m128i l = _mm_cvtps_epi32(_mm_loadu_ps(left + n));
        const __m128i r = _mm_cvtps_epi32(_mm_loadu_ps(right + n));
        const __m128i lo = _mm_unpacklo_epi32(l, r), hi = _mm_unpackhi_epi32(l, r);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 2 * n), _mm_packs_epi32(lo, hi));
    }
#endif
    for (; n < frames; n++) {
        output[2 * n] = roundedSample(left[n]);
        output[2 * n + 1] = roundedSample(right[n]);
    }
}

// A zero weight adds nothing that survives rounding, so its side is skipped.
void addWeighted(const int16_t* x, float weight, float* sums, int length) {
    for (int n = 0; n < length; n++) sums[n] += weight * float(x[n]);
}

}  // namespace

void AACFoldToStereo(const int16_t* const* channels, const float* left, const float* right, int count,
                     int16_t* output, int frames) {
    float sumLeft[kStretch], sumRight[kStretch];
    for (int start = 0; start < frames; start += kStretch) {
        const int length = frames - start < kStretch ? frames - start : kStretch;
        for (int n = 0; n < length; n++) sumLeft[n] = sumRight[n] = 0.0f;
        for (int c = 0; c < count; c++) {
            const int16_t* x = channels[c] + start;
            if (left[c] != 0.0f) addWeighted(x, left[c], sumLeft, length);
            if (right[c] != 0.0f) addWeighted(x, right[c], sumRight, length);
        }
        storeRounded(sumLeft, sumRight, output + 2 * start, length);
    }
}

}  // namespace Fulgor::aac
