// see mp3SynthesisDct.h
//
// AVX-512 kernels of the polyphase synthesis: the AVX2 ones (mp3SubbandAvx2.cpp) in registers
// twice as wide, with the same results bit for bit.
//
// IMPLEMENTATION NOTES
// - This file is compiled for AVX-512 (F, VL, BW, DQ, CD) and runs only after
//   Fulgor::simdLevel() said so. Everything in it but the entry points has internal linkage, and
//   it calls no inline function of the standard library (a shared inline instantiation compiled
//   here could be the copy the linker keeps for code that runs without AVX-512).
// - DCT: sixteen slots side by side in 32-bit lanes, each with its own scale.
// - Window sums: exact double-precision sums as in the AVX2 file, eight outputs of one channel
//   per register.
#include "foundation/CpuFeatures.h"
#if FULGOR_X86_KERNELS
#include "foundation/Avx512Intrinsics.h"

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

struct Lanes16 {
    __m512i v;
};
inline Lanes16 operator+(Lanes16 a, Lanes16 b) { return {_mm512_add_epi32(a.v, b.v)}; }
inline Lanes16 operator-(Lanes16 a, Lanes16 b) { return {_mm512_sub_epi32(a.v, b.v)}; }

struct Lanes16Ops {
    // (a f + 2^29) >> 30 per lane, from the even and the odd lanes' 64-bit products.
    static Lanes16 mulFactor(Lanes16 a, int32_t factor) {
        const __m512i f = _mm512_set1_epi32(factor);
        const __m512i rounding = _mm512_set1_epi64(int64_t{1} << (MP3Dct32FractionBits - 1));
        const __m512i even =
            _mm512_srli_epi64(_mm512_add_epi64(_mm512_mul_epi32(a.v, f), rounding), MP3Dct32FractionBits);
        const __m512i odd = _mm512_slli_epi64(
            _mm512_add_epi64(_mm512_mul_epi32(_mm512_srli_epi64(a.v, 32), f), rounding), 32 - MP3Dct32FractionBits);
        return {_mm512_mask_blend_epi32(0xAAAA, even, odd)};
    }
    static Lanes16 halve(Lanes16 a) { return {_mm512_srai_epi32(_mm512_add_epi32(a.v, _mm512_set1_epi32(1)), 1)}; }
};

// Per-lane scaling as in the AVX2 file: a value / 2^right rounded to nearest (ties up, without
// overflow), or times 2^left; lanes have one or the other.
struct LaneScale {
    __m512i left, right, rightLessOne, rounds;

    // `shift` per lane: left when positive, right when negative.
    static LaneScale fromSigned(__m512i shift) {
        const __m512i zero = _mm512_setzero_si512(), one = _mm512_set1_epi32(1);
        const __m512i right = _mm512_max_epi32(_mm512_sub_epi32(zero, shift), zero);
        return {_mm512_max_epi32(shift, zero), right, _mm512_max_epi32(_mm512_sub_epi32(right, one), zero),
                _mm512_min_epi32(right, one)};
    }

    __m512i roundedRight(__m512i a) const {
        const __m512i dropped = _mm512_and_si512(_mm512_srav_epi32(a, rightLessOne), rounds);
        return _mm512_add_epi32(_mm512_srav_epi32(a, right), dropped);
    }
};

// A transposed 16 x 16 block of 32-bit values.
void transpose16(__m512i* r) {
    __m512i t[16], u[16];
    for (int i = 0; i < 16; i += 2) {
        t[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
        t[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
    }
    for (int i = 0; i < 16; i += 4) {
        u[i] = _mm512_unpacklo_epi64(t[i], t[i + 2]);
        u[i + 1] = _mm512_unpackhi_epi64(t[i], t[i + 2]);
        u[i + 2] = _mm512_unpacklo_epi64(t[i + 1], t[i + 3]);
        u[i + 3] = _mm512_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
    // Now 128-bit block q of u[4i + c] holds rows 4i ... 4i + 3 of column 4q + c.
    for (int c = 0; c < 4; ++c) {
        const __m512i v = _mm512_shuffle_i32x4(u[c], u[4 + c], 0x88), w = _mm512_shuffle_i32x4(u[c], u[4 + c], 0xDD);
        const __m512i v2 = _mm512_shuffle_i32x4(u[8 + c], u[12 + c], 0x88);
        const __m512i w2 = _mm512_shuffle_i32x4(u[8 + c], u[12 + c], 0xDD);
        r[c] = _mm512_shuffle_i32x4(v, v2, 0x88);
        r[8 + c] = _mm512_shuffle_i32x4(v, v2, 0xDD);
        r[4 + c] = _mm512_shuffle_i32x4(w, w2, 0x88);
        r[12 + c] = _mm512_shuffle_i32x4(w, w2, 0xDD);
    }
}

// Into the DCT's working range: left by the shift with wrap-around (the guard bits make room),
// right with rounding.
inline Lanes16 scaleIn(__m512i a, const LaneScale& s) { return {s.roundedRight(_mm512_sllv_epi32(a, s.left))}; }

// Back into the Q24 history: right with rounding, or left with saturation at +-INT32_MAX (where
// `saturates`), and with the history's offset.
inline __m512i scaleOut(Lanes16 a, const LaneScale& s, __m512i limit, __mmask16 saturates) {
    const __m512i value = s.roundedRight(a.v);
    const __m512i big = _mm512_set1_epi32(INT32_MAX);
    __m512i result = _mm512_sllv_epi32(value, s.left);
    result = _mm512_mask_mov_epi32(result, _mm512_cmpgt_epi32_mask(value, limit), big);
    const __mmask16 under =
        _mm512_mask_cmplt_epi32_mask(saturates, value, _mm512_sub_epi32(_mm512_setzero_si512(), limit));
    result = _mm512_mask_mov_epi32(result, under, _mm512_sub_epi32(_mm512_setzero_si512(), big));
    return _mm512_xor_si512(result, _mm512_set1_epi32(MP3HistoryOffset));
}

}  // namespace

namespace mp3detail {

void synthesisDctAvx512(const SynthesisDctJob* jobs, int count) {
    int shifts[16], backs[16];
    for (int lane = 0; lane < 16; ++lane) {
        shifts[lane] = lane < count ? jobs[lane].shift : 0;
        backs[lane] = lane < count ? jobs[lane].back : 0;
    }
    const auto lanes = [](const int* v) {
        return _mm512_setr_epi32(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13],
                                 v[14], v[15]);
    };
    const __m512i back = lanes(backs);
    const LaneScale in = LaneScale::fromSigned(lanes(shifts));
    const LaneScale out = LaneScale::fromSigned(_mm512_sub_epi32(_mm512_setzero_si512(), back));
    // Saturation applies where the way back shifts left (or not at all), as in the baseline.
    const __mmask16 saturates = _mm512_cmple_epi32_mask(back, _mm512_setzero_si512());
    const __m512i limit = _mm512_srlv_epi32(_mm512_set1_epi32(INT32_MAX), out.left);

    __m512i rows[16];
    Lanes16 x[SynthesisSubbands], a[SynthesisSubbands];
    for (int k = 0; k < SynthesisSubbands; k += 16) {
        for (int lane = 0; lane < 16; ++lane)
            rows[lane] = lane < count ? _mm512_loadu_si512(jobs[lane].samples + k) : _mm512_setzero_si512();
        transpose16(rows);
        for (int c = 0; c < 16; ++c) x[k + c] = scaleIn(rows[c], in);
    }
    mp3detail::dct<SynthesisSubbands, Lanes16Ops>(x, a, mp3Dct32Factors);

    // E[j] = V[j] = A[16 + j], O[j] = V[32 + j] = -A[16 - j].
    for (int c = 0; c < 16; ++c) rows[c] = scaleOut(a[16 + c], out, limit, saturates);
    transpose16(rows);
    for (int lane = 0; lane < count; ++lane) _mm512_storeu_si512(jobs[lane].out, rows[lane]);
    const Lanes16 zero{_mm512_setzero_si512()};
    for (int c = 0; c < 16; ++c) rows[c] = scaleOut(zero - a[16 - c], out, limit, saturates);
    transpose16(rows);
    for (int lane = 0; lane < count; ++lane) _mm512_storeu_si512(jobs[lane].out + 16, rows[lane]);
    alignas(64) int32_t last[16];  // O[16] = -A[0]
    _mm512_store_si512(last, scaleOut(zero - a[0], out, limit, saturates));
    for (int lane = 0; lane < count; ++lane) jobs[lane].out[32] = last[lane];
}

}  // namespace mp3detail

namespace {

// As the AVX2 file's samplesOf, for eight outputs: floor((sum + 2^26) / 2^27), saturated.
inline __m256i samplesOf(__m512d sum) {
    const __m512d scaled =
        _mm512_mul_pd(_mm512_add_pd(sum, _mm512_set1_pd(67108864.0)), _mm512_set1_pd(1.0 / 134217728.0));
    const __m512d floored = _mm512_roundscale_pd(scaled, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m512d clamped = _mm512_min_pd(_mm512_max_pd(floored, _mm512_set1_pd(-32768.0)), _mm512_set1_pd(32767.0));
    return _mm512_cvtpd_epi32(clamped);
}

// Frames of four outputs: left lanes and right lanes interleaved, as int16.
inline __m128i framesOf(__m128i left, __m128i right) {
    const __m128i packed = _mm_packs_epi32(left, right);
    return _mm_unpacklo_epi16(packed, _mm_srli_si128(packed, 8));
}

}  // namespace

namespace mp3detail {

void synthesisWindowWideAvx512(short* out, const double* left, const double* right, int evenStart, int oddStart) {
    // Per pair of groups, eight outputs of one channel in a register: one load of history
    // values and one of factors per product vector. Eight independent chains of products keep
    // both multipliers busy.
    __m512d directLeft[2], mirroredLeft[2], directRight[2], mirroredRight[2];
    for (int p = 0; p < 2; ++p)
        directLeft[p] = mirroredLeft[p] = directRight[p] = mirroredRight[p] = _mm512_setzero_pd();
    for (int tap = 0; tap < 16; ++tap) {
        const int at =
            tap < 8 ? evenStart + tap * SynthesisPositionValues : oddStart + (tap - 8) * SynthesisPositionValues;
        for (int p = 0; p < 2; ++p) {
            const __m512d direct = _mm512_load_pd(polyCoefWide[p][tap][0]);
            const __m512d mirrored = _mm512_load_pd(polyCoefWide[p][tap][1]);
            const __m512d l = _mm512_loadu_pd(left + at + 8 * p), r = _mm512_loadu_pd(right + at + 8 * p);
            directLeft[p] = _mm512_fmadd_pd(l, direct, directLeft[p]);
            mirroredLeft[p] = _mm512_fmadd_pd(l, mirrored, mirroredLeft[p]);
            directRight[p] = _mm512_fmadd_pd(r, direct, directRight[p]);
            mirroredRight[p] = _mm512_fmadd_pd(r, mirrored, mirroredRight[p]);
        }
    }
    for (int p = 0; p < 2; ++p) {
        const __m256i directL = samplesOf(directLeft[p]), directR = samplesOf(directRight[p]);
        // Mirrored lanes are outputs 32 - 4g ... 29 - 4g: reversed into ascending order.
        const __m256i mirroredL = _mm256_shuffle_epi32(samplesOf(mirroredLeft[p]), 0x1B);
        const __m256i mirroredR = _mm256_shuffle_epi32(samplesOf(mirroredRight[p]), 0x1B);
        for (int half = 0; half < 2; ++half) {
            const int g = 2 * p + half;
            const auto pick = [half](__m256i v) {
                return half == 0 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1);
            };
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * g), framesOf(pick(directL), pick(directR)));
            const __m128i frames = framesOf(pick(mirroredL), pick(mirroredR));
            mp3detail::storeMirroredFrames(out, g, frames);
        }
    }
}

}  // namespace mp3detail
#endif
