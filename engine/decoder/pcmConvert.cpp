// see pcmConvert.h
//
// Every run has a scalar form (the definition, and the tail of a vector run) and, on x86-64, an
// SSE2 form that converts eight samples per step with the same single-precision operations in the
// same order (conversion to float, one multiplication, truncation), so the two agree bit for bit.
// The 24-bit samples are gathered four at a time into 32-bit lanes before the vector arithmetic.
#include "decoder/pcmConvert.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "foundation/ByteOrder.h"
#include "foundation/CpuFeatures.h"

#if FULGOR_X86_KERNELS
#include <emmintrin.h>
#endif

namespace Fulgor {

namespace {

constexpr float Int24Factor = 32767.0f / 2147483392.0f;  // 2147483392 = 8388607 * 256
constexpr float Int32Factor = 32767.0f / 2147483648.0f;  // exact: 32767 * 2^-31

// ---- one sample ---------------------------------------------------------------------------------

template <bool BigEndian>
inline short int16Sample(const unsigned char* p) {
    return static_cast<short>(static_cast<int16_t>(BigEndian ? readBE16(p) : readLE16(p)));
}

// The 24-bit value sign-extended through the top of a 32-bit word: s * 256.
template <bool BigEndian>
inline int32_t int24Scaled(const unsigned char* p) {
    return static_cast<int32_t>((BigEndian ? readBE24(p) : readLE24(p)) << 8);
}

template <bool BigEndian>
inline short int24Sample(const unsigned char* p) {
    return static_cast<short>(static_cast<float>(int24Scaled<BigEndian>(p)) * Int24Factor);
}

template <bool BigEndian>
inline short int32Sample(const unsigned char* p) {
    const auto s = static_cast<int32_t>(BigEndian ? readBE32(p) : readLE32(p));
    return static_cast<short>(static_cast<float>(s) * Int32Factor);
}

template <bool BigEndian>
inline short float32Sample(const unsigned char* p) {
    const uint32_t bits = BigEndian ? readBE32(p) : readLE32(p);
    float x;
    std::memcpy(&x, &bits, sizeof x);
    const float v = x * 32767.0f;
    if (!(v == v)) return 0;  // NaN
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return static_cast<short>(v);
}

enum class Sample { Int16, Int24, Int32, Float32 };

template <Sample S>
constexpr unsigned sampleBytes = S == Sample::Int16 ? 2 : S == Sample::Int24 ? 3 : 4;

template <Sample S, bool BigEndian>
inline short oneSample(const unsigned char* p) {
    if constexpr (S == Sample::Int16) return int16Sample<BigEndian>(p);
    else if constexpr (S == Sample::Int24) return int24Sample<BigEndian>(p);
    else if constexpr (S == Sample::Int32) return int32Sample<BigEndian>(p);
    else return float32Sample<BigEndian>(p);
}

// Samples [first, count) one at a time; a mono sample fills a whole frame.
template <Sample S, bool BigEndian, bool Mono>
void scalarRun(short* out, const unsigned char* in, unsigned first, unsigned count) {
    for (unsigned i = first; i < count; ++i) {
        const short value = oneSample<S, BigEndian>(in + size_t(i) * sampleBytes<S>);
        if constexpr (Mono) {
            out[2 * size_t(i)] = value;
            out[2 * size_t(i) + 1] = value;
        } else {
            out[i] = value;
        }
    }
}

// ---- eight samples at a time --------------------------------------------------------------------

#if FULGOR_X86_KERNELS

inline __m128i swapBytes16(__m128i x) { return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8)); }

inline __m128i swapBytes32(__m128i x) {
    const __m128i halves = _mm_or_si128(_mm_slli_epi32(x, 16), _mm_srli_epi32(x, 16));
    return swapBytes16(halves);
}

// Four 32-bit lanes of raw samples (in host order) to 16-bit values, in four 32-bit lanes.
template <Sample S>
inline __m128i toInt16Lanes(__m128i raw) {
    if constexpr (S == Sample::Float32) {
        __m128 v = _mm_mul_ps(_mm_castsi128_ps(raw), _mm_set1_ps(32767.0f));
        v = _mm_and_ps(_mm_cmpord_ps(v, v), v);  // NaN to 0
        v = _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
        return _mm_cvttps_epi32(v);
    } else {
        const float factor = S == Sample::Int24 ? Int24Factor : Int32Factor;
        return _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(raw), _mm_set1_ps(factor)));
    }
}

// Four raw samples at p as 32-bit lanes in host order (24-bit ones as s * 256).
template <Sample S, bool BigEndian>
inline __m128i loadFour(const unsigned char* p) {
    if constexpr (S == Sample::Int24) {
        return _mm_setr_epi32(int24Scaled<BigEndian>(p), int24Scaled<BigEndian>(p + 3), int24Scaled<BigEndian>(p + 6),
                              int24Scaled<BigEndian>(p + 9));
    } else {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return BigEndian ? swapBytes32(raw) : raw;
    }
}

// Eight samples at p as eight 16-bit values.
template <Sample S, bool BigEndian>
inline __m128i eightSamples(const unsigned char* p) {
    if constexpr (S == Sample::Int16) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return BigEndian ? swapBytes16(raw) : raw;
    } else {
        // Every value lies in [-32768, 32767]: the saturating pack keeps it as it is.
        const __m128i low = toInt16Lanes<S>(loadFour<S, BigEndian>(p));
        const __m128i high = toInt16Lanes<S>(loadFour<S, BigEndian>(p + 4 * sampleBytes<S>));
        return _mm_packs_epi32(low, high);
    }
}

template <Sample S, bool BigEndian, bool Mono>
void convertRun(short* out, const unsigned char* in, unsigned count) {
    unsigned i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i values = eightSamples<S, BigEndian>(in + size_t(i) * sampleBytes<S>);
        if constexpr (Mono) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * size_t(i)), _mm_unpacklo_epi16(values, values));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * size_t(i) + 8), _mm_unpackhi_epi16(values, values));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), values);
        }
    }
    scalarRun<S, BigEndian, Mono>(out, in, i, count);
}

#else

template <Sample S, bool BigEndian, bool Mono>
void convertRun(short* out, const unsigned char* in, unsigned count) {
    scalarRun<S, BigEndian, Mono>(out, in, 0, count);
}

#endif

template <Sample S, bool BigEndian>
void convertChannels(short* out, const unsigned char* in, unsigned frames, bool mono) {
    if (mono) convertRun<S, BigEndian, true>(out, in, frames);
    else convertRun<S, BigEndian, false>(out, in, 2 * frames);
}

template <bool BigEndian>
void convertFormat(short* out, const unsigned char* in, unsigned frames, pcmDecodeType type, bool mono) {
    switch (type) {
        case pcmInt16:
            if (!BigEndian && !mono && std::endian::native == std::endian::little) {
                std::memcpy(out, in, size_t(frames) * 4);  // already what the decoder delivers
                return;
            }
            convertChannels<Sample::Int16, BigEndian>(out, in, frames, mono);
            return;
        case pcmInt24: convertChannels<Sample::Int24, BigEndian>(out, in, frames, mono); return;
        case pcmInt32: convertChannels<Sample::Int32, BigEndian>(out, in, frames, mono); return;
        case pcmFloat32: convertChannels<Sample::Float32, BigEndian>(out, in, frames, mono); return;
        default: return;
    }
}

}  // namespace

void pcmConvertToStereo16(short* out, const unsigned char* in, unsigned frames, pcmDecodeType type, bool mono,
                          bool bigEndian) {
    if (frames == 0) return;  // in may then be null
    if (bigEndian) convertFormat<true>(out, in, frames, type, mono);
    else convertFormat<false>(out, in, frames, type, mono);
}

}  // namespace Fulgor
