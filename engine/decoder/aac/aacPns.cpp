// Perceptual noise substitution: bands coded with the noise book are filled from one linear
// congruential generator shared by all channels (restarted only by the decoder's reset) and
// scaled to the transmitted energy. In a pair with a common window a noise band present in both
// channels with M/S on carries the same random vector in both, each scaled by its own energy.
#include <cmath>

#include "decoder/aac/aacStages.h"

#if (defined(__SSE2__) || defined(__x86_64__)) && !defined(FULGOR_NO_SIMD)
#define AAC_PNS_SSE2 1
#include <emmintrin.h>
#endif

namespace Fulgor::aac {
namespace {

inline int32_t nextNoise(uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return int32_t(seed) >> 16;
}

// v * 2^(e/4) / sqrt(sum v^2), in coefficient units (times 32), saturated.
void scaleToEnergy(int32_t* values, int count, int energy) {
    double sum = 0.0;
    for (int k = 0; k < count; k++) sum += double(values[k]) * double(values[k]);
    if (sum <= 0.0) return;
    const double exponent = energy * 0.25 + 5.0;  // 2^5: coefficient format
    const double gain = std::exp2(exponent < 200.0 ? exponent : 200.0) / std::sqrt(sum);
    int k = 0;
#if AAC_PNS_SSE2
    // Two at a time: clamping to the int32 range before truncating gives the same saturation.
    const __m128d g = _mm_set1_pd(gain), top = _mm_set1_pd(2147483647.0), bottom = _mm_set1_pd(-2147483648.0);
    for (; k + 2 <= count; k += 2) {
        const __m128d x = _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(values + k)));
        const __m128d v = _mm_max_pd(_mm_min_pd(_mm_mul_pd(x, g), top), bottom);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(values + k), _mm_cvttpd_epi32(v));
    }
#endif
    for (; k < count; k++) {
        const double v = double(values[k]) * gain;
        values[k] = v >= 2147483647.0 ? 2147483647 : v <= -2147483648.0 ? int32_t(-2147483647 - 1) : int32_t(v);
    }
}

}  // namespace

bool AACPNS(aacDecoderContext& ctx, int ch) {
    if (!ctx.pnsUsed[ch]) return true;
    const bool correlated = ctx.elementId == kElementCPE && ctx.commonWindow == 1;
    const ICSInfoStruct& ics = icsFor(ctx, ch);
    const bool shortWindows = ics.windowSequence == kEightShort;
    const uint16_t* offsets = bandOffsets(ctx.sampleRateIndex, shortWindows);
    const uint8_t* books = ctx.sectionCodebooks[ch];
    const uint8_t* otherBooks = ctx.sectionCodebooks[ch ^ 1];
    int window = 0;
    for (int g = 0; g < ics.numWindowGroups; g++) {
        for (int w = 0; w < ics.windowGroupLength[g]; w++, window++) {
            int32_t* band = ctx.coef[ch] + window * 128;
            for (int b = 0; b < ics.maxSFB; b++) {
                const int i = g * ics.maxSFB + b;
                if (books[i] != 13) continue;
                const int start = offsets[b];
                const int width = offsets[b + 1] - start;
                if (width <= 0) return false;
                const bool msBit = (ctx.msUsed[i >> 3] >> (i & 7)) & 1;
                const bool msOn = ctx.msMaskPresent == 2 || (ctx.msMaskPresent == 1 && msBit);
                const bool keepCopy = ch == 1 && correlated && otherBooks[i] == 13 && msOn;
                if (!keepCopy) {
                    for (int k = 0; k < width; k++) band[start + k] = nextNoise(ctx.noiseSeed);
                }
                if (ch == 0 && correlated && otherBooks[i] == 13) {
                    int32_t* other = ctx.coef[1] + window * 128 + start;
                    for (int k = 0; k < width; k++) other[k] = band[start + k];
                }
                scaleToEnergy(band + start, width, ctx.scaleFactors[ch][i]);
            }
        }
    }
    return true;
}

}  // namespace Fulgor::aac
