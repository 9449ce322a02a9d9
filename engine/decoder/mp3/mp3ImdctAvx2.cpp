// see mp3ImdctKernels.h
//
// AVX2 kernel of the long-block inverse MDCT: four subbands side by side, one per 64-bit lane,
// through the same integer steps as mp3Imdct.cpp (which this must equal bit for bit).
//
// IMPLEMENTATION NOTES
// - This file is compiled for AVX2 and runs only after mp3ActiveKernels() said so. Everything in
//   it but the entry point has internal linkage, and it calls no inline function of the standard
//   library (a shared inline instantiation compiled here could be the one the linker keeps).
// - Products are signed 32 x 32 -> 64 (vpmuldq), so every factor of a product must fit 32 bits:
//   where the scalar code multiplies a sum of three values, this one adds three products.
// - AVX2 has no arithmetic right shift of 64-bit lanes: x >> n is computed as
//   ((x + 2^63) >>> n) - 2^(63 - n), exact for every x.
#if defined(__x86_64__) && !defined(FULGOR_NO_SIMD)
#include <immintrin.h>

#include <climits>

#include "decoder/mp3/mp3ImdctKernels.h"
#include "decoder/mp3/mp3Tables.h"

namespace {

using V = __m256i;  // four int64 lanes

constexpr int TwiddleBits = mp3detail::ImdctTwiddleBits;
constexpr int WideBits = mp3detail::ImdctWideBits;
constexpr int ProductBits = 31 + TwiddleBits;

inline V add(V a, V b) { return _mm256_add_epi64(a, b); }
inline V sub(V a, V b) { return _mm256_sub_epi64(a, b); }
inline V neg(V a) { return _mm256_sub_epi64(_mm256_setzero_si256(), a); }
inline V splat(int64_t v) { return _mm256_set1_epi64x(v); }
// a times a constant, both within 32 bits.
inline V mul(V a, int32_t factor) { return _mm256_mul_epi32(a, _mm256_set1_epi64x(factor)); }
inline V shiftLeft(V a, int n) { return _mm256_slli_epi64(a, n); }

// x >> n, arithmetic.
inline V shiftRight(V x, int n) {
    return sub(_mm256_srli_epi64(_mm256_xor_si256(x, splat(INT64_MIN)), n), splat(int64_t{1} << (63 - n)));
}
// (x + 2^(n-1)) >> n.
inline V roundRight(V x, int n) { return shiftRight(add(x, splat(int64_t{1} << (n - 1))), n); }

// Per-lane arithmetic right shift by counts 0 ... 62.
struct LaneShift {
    V count, correction;  // correction = 2^(63 - count)

    static LaneShift of(const int64_t* counts) {
        alignas(32) int64_t c[4];
        for (int i = 0; i < 4; ++i) c[i] = int64_t{1} << (63 - counts[i]);
        return {_mm256_loadu_si256(reinterpret_cast<const V*>(counts)), _mm256_load_si256(reinterpret_cast<const V*>(c))};
    }
    V apply(V x) const { return sub(_mm256_srlv_epi64(_mm256_xor_si256(x, splat(INT64_MIN)), count), correction); }
};

// A sum of products of twiddled values and Q31 factors, to WideBits fraction bits, rounded.
inline V wide(V productSum) { return roundRight(productSum, ProductBits - WideBits); }

// V[m] = sum s[k] cos(pi (2k+1) m / 18), k = 0 ... 8 (mp3Imdct.cpp's dct2Of9).
void dct2Of9(const V* s, V* v) {
    const int32_t* c = mp3CosFiveDegrees;
    const int32_t c10 = c[2], c20 = c[4], c30 = c[6], c40 = c[8], c50 = c[10], c70 = c[14], c80 = c[16];
    const V p0 = add(s[0], s[8]), p1 = add(s[1], s[7]), p2 = add(s[2], s[6]), p3 = add(s[3], s[5]);
    const V q0 = sub(s[0], s[8]), q1 = sub(s[1], s[7]), q2 = sub(s[2], s[6]), q3 = sub(s[3], s[5]);
    const V halfP1 = shiftLeft(p1, 30);
    const V s4 = shiftLeft(s[4], 31);
    v[0] = shiftLeft(add(add(add(p0, p1), add(p2, p3)), s[4]), WideBits - TwiddleBits);
    v[2] = wide(sub(add(sub(sub(mul(p0, c20), mul(p2, c80)), mul(p3, c40)), halfP1), s4));
    v[4] = wide(add(sub(add(sub(mul(p0, c40), mul(p2, c20)), mul(p3, c80)), halfP1), s4));
    v[6] = wide(sub(sub(shiftLeft(add(add(p0, p2), p3), 30), shiftLeft(p1, 31)), s4));
    v[8] = wide(add(sub(sub(add(mul(p0, c80), mul(p2, c40)), mul(p3, c20)), halfP1), s4));
    const V q1c30 = mul(q1, c30);
    v[1] = wide(add(add(add(mul(q0, c10), q1c30), mul(q2, c50)), mul(q3, c70)));
    v[3] = wide(sub(sub(mul(q0, c30), mul(q2, c30)), mul(q3, c30)));
    v[5] = wide(add(sub(sub(mul(q0, c50), q1c30), mul(q2, c70)), mul(q3, c10)));
    v[7] = wide(sub(add(sub(mul(q0, c70), q1c30), mul(q2, c10)), mul(q3, c50)));
}

// The 18 transform outputs y (sign-extended int32 values in 64-bit lanes) of the lanes' lines x
// scaled by 2^shift: mp3Imdct.cpp's dct4Of18.
void dct4Of18(const V* x, const LaneShift& twiddleShift, V twiddleRounding, V* y) {
    V sums[9], differences[9];
    for (int k = 0; k < 9; ++k) {
        const V a = twiddleShift.apply(add(mul(x[k], mp3ImdctTwiddle18[k]), twiddleRounding));
        const V b = twiddleShift.apply(add(mul(x[17 - k], mp3ImdctTwiddle18[17 - k]), twiddleRounding));
        sums[k] = add(a, b);
        differences[k] = sub(a, b);
    }
    V even[9], odd[9], t[9], v[9];
    dct2Of9(sums, even);
    for (int k = 0; k < 9; ++k) t[k] = roundRight(mul(differences[k], mp3ImdctTwiddle9[k]), 31);
    dct2Of9(t, v);
    odd[0] = v[0];
    for (int n = 1; n < 9; ++n) odd[n] = sub(shiftLeft(v[n], 1), odd[n - 1]);
    // Running differences over the interleaved even and odd values, WideBits rounded away.
    V previous = even[0];
    y[0] = roundRight(previous, WideBits);
    for (int n = 1; n < 18; ++n) {
        previous = sub(shiftLeft((n & 1) ? odd[n / 2] : even[n / 2], 1), previous);
        y[n] = roundRight(previous, WideBits);
    }
}

// Lane l of the result is value l of each of the four rows (int32, sign-extended).
inline V column(const int32_t (*rows)[4], int k) {
    return _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k])));
}

// Clamps to INT32_MIN + 1 ... INT32_MAX, as the scalar saturate32.
inline V saturate32(V x) {
    const V high = splat(INT32_MAX), low = splat(INT32_MIN + 1);
    x = _mm256_blendv_epi8(x, high, _mm256_cmpgt_epi64(x, high));
    return _mm256_blendv_epi8(x, low, _mm256_cmpgt_epi64(low, x));
}

// The low 32 bits of each lane, packed.
inline __m128i narrow(V x) {
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(x, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}

}  // namespace

namespace mp3detail {

uint32_t imdctLongGroupAvx2(const ImdctLongGroup& group) {
    // Lines and previous overlap, one subband per lane.
    alignas(16) int32_t lines[18][4], kept[9][4];
    int64_t twiddleCounts[4], windowCounts[4], outCounts[4];
    alignas(32) int64_t twiddleRounding[4], windowRounding[4], outRounding[4], outLeft[4];
    for (int l = 0; l < 4; ++l) {
        const int32_t* x = group.lines + 18 * l;
        uint32_t magnitudes = 0;
        for (int k = 0; k < 18; ++k) {
            lines[k][l] = l < group.linesInLanes ? x[k] : 0;
            magnitudes |= static_cast<uint32_t>(lines[k][l] < 0 ? -lines[k][l] : lines[k][l]);
        }
        for (int j = 0; j < 9; ++j) kept[j][l] = group.overlap[9 * l + j];
        const int shift = imdctScaleShift(magnitudes);
        twiddleCounts[l] = 31 - shift - TwiddleBits;
        twiddleRounding[l] = int64_t{1} << (twiddleCounts[l] - 1);
        windowCounts[l] = MP3WindowFractionBits + shift;
        windowRounding[l] = int64_t{1} << (windowCounts[l] - 1);
        outCounts[l] = shift > 0 ? shift : 0;
        outRounding[l] = shift > 0 ? int64_t{1} << (shift - 1) : 0;
        outLeft[l] = shift > 0 ? 0 : -shift;
    }
    const auto load = [](const int64_t* p) { return _mm256_load_si256(reinterpret_cast<const V*>(p)); };
    const LaneShift twiddleShift = LaneShift::of(twiddleCounts);
    const LaneShift windowShift = LaneShift::of(windowCounts);
    const LaneShift outShift = LaneShift::of(outCounts);

    // The previous granule's second half, windowed (mp3Imdct.cpp's winPrevious for long blocks).
    V sums[18];
    const int32_t* previous = group.previousWindow + 18;
    for (int j = 0; j < 9; ++j) {
        sums[j] = roundRight(mul(neg(column(kept, 8 - j)), previous[j]), MP3WindowFractionBits);
        sums[9 + j] = roundRight(mul(neg(column(kept, j)), previous[9 + j]), MP3WindowFractionBits);
    }

    V x[18], y[18];
    for (int k = 0; k < 18; ++k) x[k] = column(lines, k);
    dct4Of18(x, twiddleShift, load(twiddleRounding), y);
    const V rounding = load(windowRounding);
    const int32_t* w = group.window;
    for (int i = 0; i < 9; ++i) {
        sums[i] = add(sums[i], windowShift.apply(add(mul(y[9 + i], w[i]), rounding)));
        sums[9 + i] = add(sums[9 + i], windowShift.apply(add(mul(neg(y[17 - i]), w[9 + i]), rounding)));
    }

    // The overlap for the next granule: back to the lines' scale, saturated.
    alignas(16) int32_t keep[9][4];
    for (int j = 0; j < 9; ++j) {
        const V scaled = _mm256_sllv_epi64(outShift.apply(add(y[j], load(outRounding))), load(outLeft));
        _mm_store_si128(reinterpret_cast<__m128i*>(keep[j]), narrow(saturate32(scaled)));
    }
    for (int l = 0; l < 4; ++l)
        for (int j = 0; j < 9; ++j) group.overlap[9 * l + j] = keep[j][l];

    // Frequency inversion: odd time slots of odd subbands (lanes 1 and 3) negated.
    const __m128i oddSubbands = _mm_setr_epi32(0, -1, 0, -1);
    __m128i magnitudes = _mm_setzero_si128();
    for (int t = 0; t < 18; ++t) {
        __m128i slot = narrow(saturate32(sums[t]));
        magnitudes = _mm_or_si128(magnitudes, _mm_abs_epi32(slot));
        if (t & 1) slot = _mm_sub_epi32(_mm_xor_si128(slot, oddSubbands), oddSubbands);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(group.out + 32 * t), slot);
    }
    magnitudes = _mm_or_si128(magnitudes, _mm_shuffle_epi32(magnitudes, 0x4E));
    magnitudes = _mm_or_si128(magnitudes, _mm_shuffle_epi32(magnitudes, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(magnitudes));
}

}  // namespace mp3detail
#endif
