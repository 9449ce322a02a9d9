// Integer <-> float sample conversions. see SampleOps.h
//
// The factors are exact single-precision constants except 1/32767, which is the float
// nearest to it: 16-bit input is divided by 32767 (not 32768) so that 32767 maps to 1.0, and
// -32768 lands just below -1. 16-bit output clamps before scaling and never reaches -32768.
// Float to integer conversions saturate in float before truncating, so no conversion is ever
// out of range for the integer type (a plain cast would be undefined there); NaN gives 0.
#include <climits>
#include <cstring>

#include "foundation/ByteOrder.h"
#include "foundation/Float4.h"
#include "foundation/SampleOps.h"

namespace Fulgor {
namespace {

// Converts blocks of samples between float and 8-, 16-, 24- and 32-bit integers, keeping no state
// between calls. Where a channel count is given, frames times channels form one flat run, so
// interleaving passes through unchanged. floatToShort and saturateTo32 hold the scalar range
// rules, and floatToShortLanes repeats the 16-bit ones for four values at once. With SSE, the
// 16-bit conversions handle whole groups of values in vectors if the buffers pass the overlap
// test. Scalar loops then finish the remainder, or do the whole block otherwise.
constexpr float shortToFloat = 1.0f / 32767.0f;  // 3.0518509e-5, nearest float to 1/32767

inline short floatToShort(float x) {
    // NaN must be caught here: both clamp comparisons are false for it, so it would reach the
    // integer cast unchanged.
    if (x != x) return 0;
    x = x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x);
    // The cast drops the fraction, so 0.5 gives 16383.5 and then 16383; full scale gives 32767 or
    // -32767.
    return static_cast<short>(static_cast<int>(x * 32767.0f));
}

// x x 2^31, truncated toward zero and saturated to int32.
inline int saturateTo32(float x) {
    const float scaled = x * 2147483648.0f;
    if (scaled != scaled) return 0;
    // INT_MAX has no exact float, so the test is against 2^31 itself. An input of 1.0 scales to
    // exactly 2^31 and must saturate; the largest float below that, 2147483520, still fits the
    // cast.
    if (scaled >= 2147483648.0f) return INT_MAX;
    if (scaled <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(scaled);
}

#if FULGOR_F4_SSE
// Four floats -> four clamped, scaled, truncated int32 lanes (the SSE form of floatToShort).
inline __m128i floatToShortLanes(__m128 x) {
    // The ordered compare is all zero bits for a NaN lane, so the AND turns NaN into 0. It has to
    // come before the clamp: _mm_max_ps returns its second operand for NaN, which would make the
    // lane -1 and the result -32767.
    x = _mm_and_ps(_mm_cmpord_ps(x, x), x);
    x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-1.0f)), _mm_set1_ps(1.0f));
    return _mm_cvttps_epi32(_mm_mul_ps(x, _mm_set1_ps(32767.0f)));
}
#endif

}  // namespace

void CharToFloat(const signed char* input, float* output, unsigned int numberOfFrames,
                 unsigned int numberOfChannels) {
    const unsigned int n = numberOfFrames * numberOfChannels;
    // Dividing by 128 is exact in float: -128 gives -1.0 and 127 gives 0.9921875.
    for (unsigned int i = 0; i < n; i++) output[i] = static_cast<float>(input[i]) * 0.0078125f;
}

void FloatToChar(const float* input, signed char* output, unsigned int numberOfFrames,
                 unsigned int numberOfChannels) {
    const unsigned int n = numberOfFrames * numberOfChannels;
    for (unsigned int i = 0; i < n; i++) {
        float t = input[i] * 128.0f;
        if (t != t) t = 0.0f;
        // The positive side needs this clamp even for in-range audio: 1.0 scales to 128, one more
        // than a signed char holds, and becomes 127, while -1.0 gives -128 exactly.
        t = t > 127.0f ? 127.0f : (t < -128.0f ? -128.0f : t);
        output[i] = static_cast<signed char>(static_cast<int>(t));
    }
}

void Bit24ToFloat(const unsigned char* input, float* output, unsigned int numberOfFrames,
                  unsigned int numberOfChannels) {
    const unsigned int n = numberOfFrames * numberOfChannels;
    for (unsigned int i = 0; i < n; i++, input += 3) {
        const uint32_t u = readLE24(input);
        const int32_t value = static_cast<int32_t>(u << 8) >> 8;  // sign-extend bit 23
        // A 24-bit value fits the float significand, so nothing is rounded: -8388608 gives -1.0
        // and 8388607 lands just below 1.0.
        output[i] = static_cast<float>(value) * 0x1p-23f;
    }
}

void FloatTo24bit(const float* input, unsigned char* output, unsigned int numberOfFrames,
                  unsigned int numberOfChannels) {
    const unsigned int n = numberOfFrames * numberOfChannels;
    for (unsigned int i = 0; i < n; i++, output += 3) {
        // Goes through the 32-bit result and stores its upper three bytes, lowest first: 0.5
        // becomes 0x40000000 and is written as 00 00 40. Dropping the low byte rounds negative
        // values down, so -1 in 32 bits stays -1 in 24 bits.
        const uint32_t t = static_cast<uint32_t>(saturateTo32(input[i]));
        output[0] = static_cast<unsigned char>(t >> 8);
        output[1] = static_cast<unsigned char>(t >> 16);
        output[2] = static_cast<unsigned char>(t >> 24);
    }
}

void IntToFloat(const int* input, float* output, unsigned int numberOfFrames, unsigned int numberOfChannels) {
    const unsigned int n = numberOfFrames * numberOfChannels;
    // Float keeps 24 significant bits, so large values are rounded: INT_MAX becomes 2^31 and
    // yields exactly 1.0, which FloatToInt turns back into INT_MAX.
    for (unsigned int i = 0; i < n; i++) output[i] = static_cast<float>(input[i]) * 0x1p-31f;
}

void FloatToInt(const float* input, int* output, unsigned int numberOfFrames, unsigned int numberOfChannels) {
    const unsigned int n = numberOfFrames * numberOfChannels;
    for (unsigned int i = 0; i < n; i++) output[i] = saturateTo32(input[i]);
}

void FloatToShortInt(const float* input, short* output, unsigned int numberOfFrames,
                     unsigned int numberOfChannels) {
    const unsigned int n = numberOfFrames * numberOfChannels;
    unsigned int i = 0;
#if FULGOR_F4_SSE
    if (!detail::rangesOverlap(input, n * sizeof(float), output, n * sizeof(short))) {
        for (; i + 8 <= n; i += 8) {
            const __m128i a = floatToShortLanes(_mm_loadu_ps(input + i));
            const __m128i b = floatToShortLanes(_mm_loadu_ps(input + i + 4));
            // The lanes are already within +-32767, so the saturation of the pack never changes a
            // value; it only narrows and joins the two halves in order.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(output + i), _mm_packs_epi32(a, b));
        }
    }
#endif
    for (; i < n; i++) output[i] = floatToShort(input[i]);
}

void FloatToShortIntInterleave(const float* left, const float* right, short* output,
                               unsigned int numberOfFrames) {
    unsigned int i = 0;
#if FULGOR_F4_SSE
    const size_t outBytes = size_t(numberOfFrames) * 2 * sizeof(short), inBytes = numberOfFrames * sizeof(float);
    if (!detail::rangesOverlap(left, inBytes, output, outBytes) &&
        !detail::rangesOverlap(right, inBytes, output, outBytes)) {
        for (; i + 4 <= numberOfFrames; i += 4) {
            const __m128 l = _mm_loadu_ps(left + i), r = _mm_loadu_ps(right + i);
            // Unpacking pairs the channels before conversion: the low half gives l0 r0 l1 r1, the
            // high half l2 r2 l3 r3.
            const __m128i a = floatToShortLanes(_mm_unpacklo_ps(l, r));
            const __m128i b = floatToShortLanes(_mm_unpackhi_ps(l, r));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 2 * i), _mm_packs_epi32(a, b));
        }
    }
#endif
    for (; i < numberOfFrames; i++) {
        // Both inputs are read before either output is written. An output frame is as large as one
        // float, so when output starts at left or right, storing frame i overwrites that input's
        // value i.
        const short l = floatToShort(left[i]), r = floatToShort(right[i]);
        output[2 * i] = l;
        output[2 * i + 1] = r;
    }
}

void ShortIntToFloat(const short* input, float* output, unsigned int numberOfFrames,
                     unsigned int numberOfChannels) {
    const unsigned int n = numberOfFrames * numberOfChannels;
    unsigned int i = 0;
#if FULGOR_F4_SSE
    if (!detail::rangesOverlap(input, n * sizeof(short), output, n * sizeof(float))) {
        const __m128 factor = _mm_set1_ps(shortToFloat);
        for (; i + 8 <= n; i += 8) {
            const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i));
            // Each sample is doubled into both halves of a 32-bit lane, and the arithmetic shift
            // keeps the upper copy with its sign: -2 becomes 0xFFFEFFFE, then 0xFFFFFFFE.
            const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(s, s), 16);
            const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(s, s), 16);
            _mm_storeu_ps(output + i, _mm_mul_ps(_mm_cvtepi32_ps(lo), factor));
            _mm_storeu_ps(output + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(hi), factor));
        }
    }
#endif
    for (; i < n; i++) output[i] = static_cast<float>(input[i]) * shortToFloat;
}

// Converts interleaved stereo and overwrites peaks[0] (left) and peaks[1] (right) with the largest
// magnitudes of this block alone; zero frames give 0 and 0. An input of -32768 gives a peak
// slightly above 1.
void ShortIntToFloatGetPeaks(const short* input, float* output, unsigned int numberOfFrames, float* peaks) {
    const unsigned int n = numberOfFrames * 2;
    float peakLeft = 0.0f, peakRight = 0.0f;
    unsigned int i = 0;
#if FULGOR_F4_SSE
    if (!detail::rangesOverlap(input, n * sizeof(short), output, n * sizeof(float))) {
        const __m128 factor = _mm_set1_ps(shortToFloat), sign = _mm_set1_ps(-0.0f);
        __m128 peak = _mm_setzero_ps();  // lanes: L, R, L, R
        for (; i + 8 <= n; i += 8) {
            const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i));
            const __m128 lo = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(s, s), 16)), factor);
            const __m128 hi = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(s, s), 16)), factor);
            _mm_storeu_ps(output + i, lo);
            _mm_storeu_ps(output + i + 4, hi);
            // Clearing the sign bit gives the magnitude. Steps of eight values start on a left
            // sample, so even lanes hold only left and odd lanes only right.
            peak = _mm_max_ps(peak, _mm_max_ps(_mm_andnot_ps(sign, lo), _mm_andnot_ps(sign, hi)));
        }
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, peak);
        peakLeft = lanes[0] > lanes[2] ? lanes[0] : lanes[2];
        peakRight = lanes[1] > lanes[3] ? lanes[1] : lanes[3];
    }
#endif
    // Carries on from the vector peaks, or from 0 if that loop was skipped. Both n and i are even,
    // so input[i + 1] is always inside the block.
    for (; i < n; i += 2) {
        const float l = static_cast<float>(input[i]) * shortToFloat;
        const float r = static_cast<float>(input[i + 1]) * shortToFloat;
        output[i] = l;
        output[i + 1] = r;
        const float al = l < 0.0f ? -l : l, ar = r < 0.0f ? -r : r;
        if (al > peakLeft) peakLeft = al;
        if (ar > peakRight) peakRight = ar;
    }
    peaks[0] = peakLeft;
    peaks[1] = peakRight;
}

}  // namespace Fulgor
