// see mp3SynthesisDct.h
//
// AVX2 kernels of the polyphase synthesis (mp3Subband.cpp holds the driver, the history layout
// and the baseline kernels these must equal bit for bit).
//
// IMPLEMENTATION NOTES
// - This file is compiled for AVX2 and runs only after Fulgor::simdLevel() said so. Everything in
//   it but the two entry points has internal linkage, and it calls no inline function of the
//   standard library: a shared inline instantiation compiled here could be the copy the linker
//   keeps for code that runs on processors without AVX2.
// - DCT: eight slots side by side in 32-bit lanes, each with its own scale (variable shifts),
//   so both channels' 36 slots take five passes. The products by Q30 factors are signed
//   32 x 32 -> 64, rounded and shifted in 64 bits; the low 32 bits of a logical shift equal
//   those of the arithmetic one, which is all a lane keeps.
// - Window sums: in double precision with fused multiply-adds, from a history of doubles.
//   Nothing is rounded: history values are integers below 2^31 in magnitude, factors integers
//   below 2^19, and every output's sum of |factor| is below 2^20 (asserted by the table's
//   generator), so every product and partial sum is an integer below 2^53. The sums, and so the
//   samples, are the baseline's integer sums exactly.
#include "foundation/CpuFeatures.h"
#if FULGOR_X86_KERNELS
#include <immintrin.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "decoder/mp3/mp3Rows128.h"
#include "decoder/mp3/mp3SynthesisDct.h"
#include "decoder/mp3/mp3Tables.h"

namespace {

using mp3detail::SynthesisPositionValues;
using mp3detail::SynthesisSubbands;
using mp3detail::SynthesisTransformValues;

struct Lanes8 {
    __m256i v;
};
inline Lanes8 operator+(Lanes8 a, Lanes8 b) { return {_mm256_add_epi32(a.v, b.v)}; }
inline Lanes8 operator-(Lanes8 a, Lanes8 b) { return {_mm256_sub_epi32(a.v, b.v)}; }

struct Lanes8Ops {
    // (a f + 2^29) >> 30 per lane, from the even and the odd lanes' 64-bit products.
    static Lanes8 mulFactor(Lanes8 a, int32_t factor) {
        const __m256i f = _mm256_set1_epi32(factor);
        const __m256i rounding = _mm256_set1_epi64x(int64_t{1} << (MP3Dct32FractionBits - 1));
        const __m256i even =
            _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(a.v, f), rounding), MP3Dct32FractionBits);
        const __m256i odd = _mm256_slli_epi64(
            _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(a.v, 32), f), rounding), 32 - MP3Dct32FractionBits);
        return {_mm256_blend_epi32(even, odd, 0xAA)};
    }
    static Lanes8 halve(Lanes8 a) { return {_mm256_srai_epi32(_mm256_add_epi32(a.v, _mm256_set1_epi32(1)), 1)}; }
};

// Per-lane scaling: a value / 2^right rounded to nearest (ties up, without overflow: the dropped
// half bit is added after the shift), or times 2^left; lanes have one or the other.
struct LaneScale {
    __m256i left, right, rightLessOne, rounds;

    // `shift` per lane: left when positive, right when negative.
    static LaneScale fromSigned(__m256i shift) {
        const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi32(1);
        const __m256i right = _mm256_max_epi32(_mm256_sub_epi32(zero, shift), zero);
        return {_mm256_max_epi32(shift, zero), right, _mm256_max_epi32(_mm256_sub_epi32(right, one), zero),
                _mm256_min_epi32(right, one)};
    }

    __m256i roundedRight(__m256i a) const {
        const __m256i dropped = _mm256_and_si256(_mm256_srav_epi32(a, rightLessOne), rounds);
        return _mm256_add_epi32(_mm256_srav_epi32(a, right), dropped);
    }
};

// A transposed 8 x 8 block of 32-bit values.
inline void transpose8(__m256i* r) {
    __m256i t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
        u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
        u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
        u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        r[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
        r[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
    }
}

// Into the DCT's working range: left by the shift with wrap-around (the guard bits make room),
// right with rounding.
inline Lanes8 scaleIn(__m256i a, const LaneScale& s) { return {s.roundedRight(_mm256_sllv_epi32(a, s.left))}; }

// Back into the Q24 history: right with rounding, or left with saturation at +-INT32_MAX.
inline __m256i scaleOut(Lanes8 a, const LaneScale& s, __m256i limit, __m256i saturates) {
    const __m256i value = s.roundedRight(a.v);
    const __m256i over = _mm256_cmpgt_epi32(value, limit);
    const __m256i under = _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_sub_epi32(_mm256_setzero_si256(), limit), value),
                                           saturates);
    const __m256i big = _mm256_set1_epi32(INT32_MAX);
    const __m256i shifted = _mm256_sllv_epi32(value, s.left);
    const __m256i clipped = _mm256_blendv_epi8(shifted, big, over);
    return _mm256_blendv_epi8(clipped, _mm256_sub_epi32(_mm256_setzero_si256(), big), under);
}

// History values as stored: v + 2^31 modulo 2^32.
inline __m256i withOffset(__m256i a) { return _mm256_xor_si256(a, _mm256_set1_epi32(MP3HistoryOffset)); }

}  // namespace

namespace mp3detail {

void synthesisDctAvx2(const SynthesisDctJob* jobs, int count) {
    int shifts[8], backs[8];
    for (int lane = 0; lane < 8; ++lane) {
        shifts[lane] = lane < count ? jobs[lane].shift : 0;
        backs[lane] = lane < count ? jobs[lane].back : 0;
    }
    // Lanes from scalars in registers (a vector load of values just stored one by one would
    // wait for them).
    const auto lanes = [](const int* v) { return _mm256_setr_epi32(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]); };
    const __m256i back = lanes(backs);
    const LaneScale in = LaneScale::fromSigned(lanes(shifts));
    const LaneScale out = LaneScale::fromSigned(_mm256_sub_epi32(_mm256_setzero_si256(), back));
    // Saturation applies where the way back shifts left (or not at all), as in the baseline.
    const __m256i saturates = _mm256_cmpgt_epi32(_mm256_set1_epi32(1), back);
    const __m256i limit = _mm256_srlv_epi32(_mm256_set1_epi32(INT32_MAX), out.left);
    __m256i rows[8];
    Lanes8 x[SynthesisSubbands], a[SynthesisSubbands];

    for (int k = 0; k < SynthesisSubbands; k += 8) {
        for (int lane = 0; lane < 8; ++lane)
            rows[lane] = lane < count ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(jobs[lane].samples + k))
                                      : _mm256_setzero_si256();
        transpose8(rows);
        for (int c = 0; c < 8; ++c) x[k + c] = scaleIn(rows[c], in);
    }
    mp3detail::dct<SynthesisSubbands, Lanes8Ops>(x, a, mp3Dct32Factors);

    // E[j] = V[j] = A[16 + j], O[j] = V[32 + j] = -A[16 - j].
    for (int j = 0; j < 16; j += 8) {
        for (int c = 0; c < 8; ++c) rows[c] = withOffset(scaleOut(a[16 + j + c], out, limit, saturates));
        transpose8(rows);
        for (int lane = 0; lane < count; ++lane)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(jobs[lane].out + j), rows[lane]);
    }
    const Lanes8 zero{_mm256_setzero_si256()};
    for (int j = 0; j < 16; j += 8) {
        for (int c = 0; c < 8; ++c) rows[c] = withOffset(scaleOut(zero - a[16 - j - c], out, limit, saturates));
        transpose8(rows);
        for (int lane = 0; lane < count; ++lane)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(jobs[lane].out + 16 + j), rows[lane]);
    }
    alignas(32) int32_t last[8];  // O[16] = -A[0]
    _mm256_store_si256(reinterpret_cast<__m256i*>(last), withOffset(scaleOut(zero - a[0], out, limit, saturates)));
    for (int lane = 0; lane < count; ++lane) jobs[lane].out[32] = last[lane];
}

}  // namespace mp3detail

namespace {

// Window sums in double precision (see polyCoefWide: every product and partial sum is an exact
// integer), rounded as the baseline rounds its integer sums: floor((sum + 2^26) / 2^27),
// saturated to 16 bits.
inline __m128i samplesOf(__m256d sum) {
    const __m256d scaled =
        _mm256_mul_pd(_mm256_add_pd(sum, _mm256_set1_pd(67108864.0)), _mm256_set1_pd(1.0 / 134217728.0));
    const __m256d clamped =
        _mm256_min_pd(_mm256_max_pd(_mm256_floor_pd(scaled), _mm256_set1_pd(-32768.0)), _mm256_set1_pd(32767.0));
    return _mm256_cvtpd_epi32(clamped);
}

// Frames of four outputs: left lanes and right lanes interleaved, as int16.
inline __m128i framesOf(__m128i left, __m128i right) {
    const __m128i packed = _mm_packs_epi32(left, right);
    return _mm_unpacklo_epi16(packed, _mm_srli_si128(packed, 8));
}

}  // namespace

namespace mp3detail {

void synthesisStoreWideAvx2(double* history, int evenAt, int oddAt, int copy, const int32_t* transformed) {
    const __m128i offset = _mm_set1_epi32(MP3HistoryOffset);
    for (int j = 0; j < 32; j += 4) {
        const __m128i stored = _mm_loadu_si128(reinterpret_cast<const __m128i*>(transformed + j));
        const __m256d value = _mm256_cvtepi32_pd(_mm_xor_si128(stored, offset));
        const int at = j < 16 ? evenAt + j : oddAt + j - 16;
        _mm256_storeu_pd(history + at, value);
        _mm256_storeu_pd(history + at + copy, value);
    }
    const double last = static_cast<int32_t>(transformed[32] ^ MP3HistoryOffset);  // O[16]
    history[oddAt + 16] = last;
    history[oddAt + 16 + copy] = last;
}

void synthesisWindowWideAvx2(short* out, const double* left, const double* right, int evenStart, int oddStart) {
    // Two groups at a time: eight independent chains of products keep both multipliers busy
    // within the sixteen registers.
    for (int pair = 0; pair < 4; pair += 2) {
        __m256d directLeft[2], mirroredLeft[2], directRight[2], mirroredRight[2];
        for (int i = 0; i < 2; ++i)
            directLeft[i] = mirroredLeft[i] = directRight[i] = mirroredRight[i] = _mm256_setzero_pd();
        for (int tap = 0; tap < 16; ++tap) {
            const int at =
                (tap < 8 ? evenStart + tap * SynthesisPositionValues : oddStart + (tap - 8) * SynthesisPositionValues);
            for (int i = 0; i < 2; ++i) {
                const int g = pair + i;
                const __m256d direct = _mm256_load_pd(polyCoefWide[g / 2][tap][0] + 4 * (g % 2));
                const __m256d mirrored = _mm256_load_pd(polyCoefWide[g / 2][tap][1] + 4 * (g % 2));
                const __m256d l = _mm256_loadu_pd(left + at + 4 * g), r = _mm256_loadu_pd(right + at + 4 * g);
                directLeft[i] = _mm256_fmadd_pd(l, direct, directLeft[i]);
                mirroredLeft[i] = _mm256_fmadd_pd(l, mirrored, mirroredLeft[i]);
                directRight[i] = _mm256_fmadd_pd(r, direct, directRight[i]);
                mirroredRight[i] = _mm256_fmadd_pd(r, mirrored, mirroredRight[i]);
            }
        }
        for (int i = 0; i < 2; ++i) {
            const int g = pair + i;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * g),
                             framesOf(samplesOf(directLeft[i]), samplesOf(directRight[i])));
            // Mirrored lanes are outputs 32 - 4g ... 29 - 4g: reversed into ascending order.
            const __m128i frames = framesOf(_mm_shuffle_epi32(samplesOf(mirroredLeft[i]), 0x1B),
                                            _mm_shuffle_epi32(samplesOf(mirroredRight[i]), 0x1B));
            mp3detail::storeMirroredFrames(out, g, frames);
        }
    }
}

}  // namespace mp3detail
#endif
