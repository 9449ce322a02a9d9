// see mp3ImdctKernels.h
//
// AVX-512 lane operations for the long-block inverse MDCT of mp3ImdctLanes.h: eight subbands
// in 512-bit registers, or four in 256-bit ones (AVX-512VL), one per 64-bit lane, with the
// 64-bit arithmetic shifts and comparisons that AVX2 lacks.
//
// IMPLEMENTATION NOTES
// - This file is compiled for AVX-512 (F, VL, BW, DQ, CD) and runs only after Fulgor::simdLevel() said so.
//   Everything in it but the entry points has internal linkage, and it calls no inline function
//   of the standard library (a shared inline instantiation compiled here could be the one the
//   linker keeps).
#include "foundation/CpuFeatures.h"
#if FULGOR_X86_KERNELS
#include "foundation/Avx512Intrinsics.h"

#include <climits>
#include <cstdint>

#include "decoder/mp3/mp3ImdctLanes.h"
#include "decoder/mp3/mp3Rows128.h"

namespace {

// Eight lanes.
struct Avx512Ops {
    using V = __m512i;
    // With eight lanes, one pass of the loop in ImdctLanes::antialias covers all eight lines on
    // each side of a boundary.
    static constexpr int Lanes = 8;

    static V splat(int64_t v) { return _mm512_set1_epi64(v); }
    static V add(V a, V b) { return _mm512_add_epi64(a, b); }
    static V sub(V a, V b) { return _mm512_sub_epi64(a, b); }
    static V neg(V a) { return _mm512_sub_epi64(_mm512_setzero_si512(), a); }
    // The multiply reads only the low 32 bits of each lane, as signed, so a must already fit in
    // int32; the product keeps its full 64 bits.
    static V mul(V a, int32_t factor) { return _mm512_mul_epi32(a, _mm512_set1_epi32(factor)); }
    static V shiftLeft(V a, int n) { return _mm512_slli_epi64(a, static_cast<unsigned>(n)); }
    // n must be at least 1, since the bias is 1 << (n - 1). Ties round upwards: with n = 1, 3
    // becomes 4 >> 1 = 2 and -3 becomes -2 >> 1 = -1.
    static V roundRight(V a, int n) {
        return _mm512_srai_epi64(add(a, splat(int64_t{1} << (n - 1))), static_cast<unsigned>(n));
    }

    using Shift = V;
    // The variable shift takes the counts as they are, so nothing is prepared here. For example,
    // run's twiddle counts are 26 - shift: 3 for a shift of 23 and 34 for a shift of -8.
    static Shift shiftBy(V counts) { return counts; }
    static V shiftRight(V a, const Shift& s) { return _mm512_srav_epi64(a, s); }
    // Counts are read as unsigned, so -1 is a huge count and yields 0; run relies on this for its
    // rounding terms.
    static V shiftLeftBy(V a, V counts) { return _mm512_sllv_epi64(a, counts); }

    static V bitOr(V a, V b) { return _mm512_or_si512(a, b); }
    // run splits a signed scale into a right and a left count with this: a shift of 5 gives 5 and
    // 0, a shift of -3 gives 0 and 3, so at most one of them moves bits.
    static V positivePart(V a) { return _mm512_max_epi64(a, _mm512_setzero_si512()); }
    // Leaving out INT32_MIN keeps the range symmetric: magnitudes stay below 2^31, and
    // alternateSigns can negate a saturated value without leaving int32.
    static V saturate32(V a) { return _mm512_min_epi64(_mm512_max_epi64(a, splat(INT32_MIN + 1)), splat(INT32_MAX)); }
    static V magnitude(V a) { return _mm512_abs_epi64(a); }
    // A magnitude below 2^31 has 64 - bit length leading zeros: 33 more than its guard bits.
    static V guardBits(V magnitudes) { return sub(_mm512_lzcnt_epi64(magnitudes), splat(33)); }
    static uint32_t reduceOr(V a) { return static_cast<uint32_t>(_mm512_reduce_or_epi64(a)); }

    // Rows l and l + 4 share a register, one per 128-bit half, so that a transpose within the
    // halves gives columns of eight lanes.
    static void transpose4(__m256i& r0, __m256i& r1, __m256i& r2, __m256i& r3) {
        // Within each half, rows a, b, c, d first interleave to a0 b0 a1 b1 and c0 d0 c1 d1;
        // joining 64-bit pairs then gives a0 b0 c0 d0, which is column 0. A transpose undoes
        // itself, so storeColumns uses the same function.
        const __m256i t0 = _mm256_unpacklo_epi32(r0, r1), t1 = _mm256_unpackhi_epi32(r0, r1);
        const __m256i t2 = _mm256_unpacklo_epi32(r2, r3), t3 = _mm256_unpackhi_epi32(r2, r3);
        r0 = _mm256_unpacklo_epi64(t0, t2);
        r1 = _mm256_unpackhi_epi64(t0, t2);
        r2 = _mm256_unpacklo_epi64(t1, t3);
        r3 = _mm256_unpackhi_epi64(t1, t3);
    }
    static __m128i row(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    // A count of 3 gives binary 111, 0 gives no lanes and 8 gives 0xFF; the shift is done in 32
    // bits, so a full count does not overflow before the cast.
    static __mmask8 laneMask(int count) { return static_cast<__mmask8>((1u << count) - 1); }
    static void loadColumns(const int32_t* p, int stride, int first, int count, V* out) {
        __m256i r[4];
        // All eight rows are read whatever count is, so the memory behind the rows that do not
        // count must still be readable.
        for (int l = 0; l < 4; ++l)
            r[l] = _mm256_inserti128_si256(_mm256_castsi128_si256(row(p + stride * l + first)),
                                           row(p + stride * (l + 4) + first), 1);
        transpose4(r[0], r[1], r[2], r[3]);
        // Lanes from count upwards become zero here, so stale lines in those rows affect neither
        // the subband's scale nor its transform.
        for (int i = 0; i < 4; ++i) out[i] = _mm512_maskz_cvtepi32_epi64(laneMask(count), r[i]);
    }
    static void loadLastColumns(const int32_t* p, int stride, int first, int count, V* out) {
        __m256i r[4];
        // Only two values are loaded per row: run asks for columns 16 and 17 of 18, and a
        // four-value load would reach into the next row and, on the last one, beyond the lines of
        // the group.
        for (int l = 0; l < 4; ++l)
            r[l] = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride * l + first))),
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride * (l + 4) + first)), 1);
        const __m256i low = _mm256_unpacklo_epi32(r[0], r[1]), high = _mm256_unpacklo_epi32(r[2], r[3]);
        out[0] = _mm512_maskz_cvtepi32_epi64(laneMask(count), _mm256_unpacklo_epi64(low, high));
        out[1] = _mm512_maskz_cvtepi32_epi64(laneMask(count), _mm256_unpackhi_epi64(low, high));
    }
    static V loadColumn(const int32_t* p, int stride, int column) {
        // The elements are picked one at a time, so nothing to the right of the column is read.
        // There is no mask because the overlap counts in all eight lanes, even those whose lines
        // read as zero.
        return _mm512_cvtepi32_epi64(_mm256_setr_epi32(p[column], p[stride + column], p[2 * stride + column],
                                                       p[3 * stride + column], p[4 * stride + column],
                                                       p[5 * stride + column], p[6 * stride + column],
                                                       p[7 * stride + column]));
    }
    static void storeColumns(int32_t* p, int stride, int first, const V* in) {
        __m256i r[4];
        // Narrowing drops the high halves without saturating; run therefore clamps the values with
        // saturate32 first.
        for (int i = 0; i < 4; ++i) r[i] = _mm512_cvtepi64_epi32(in[i]);
        transpose4(r[0], r[1], r[2], r[3]);
        for (int l = 0; l < 4; ++l) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + stride * l + first), _mm256_castsi256_si128(r[l]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + stride * (l + 4) + first),
                             _mm256_extracti128_si256(r[l], 1));
        }
    }
    static void storeColumn(int32_t* p, int stride, int column, V in) {
        alignas(32) int32_t lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm512_cvtepi64_epi32(in));
        // Element stores leave the neighbouring columns alone; for the ninth overlap value, a
        // wider store would overwrite the start of the next subband's row.
        for (int l = 0; l < 8; ++l) p[stride * l + column] = lanes[l];
    }
    static void store32(int32_t* p, V a) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_cvtepi64_epi32(a));
    }
    static V mulLanes(V a, V b) { return _mm512_mul_epi32(a, b); }
    static V loadRow(const int32_t* p) {
        return _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }
    static __m256i reverse() { return _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0); }
    static V loadReversed(const int32_t* p) {
        // antialias passes boundary - 8, so lane 0 receives boundary[-1] and lines up with
        // boundary[0] from loadRow, the pair nearest the boundary.
        return _mm512_cvtepi32_epi64(
            _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), reverse()));
    }
    static void storeReversed(int32_t* p, V a) {
        const __m256i reversed = _mm256_permutevar8x32_epi32(_mm512_cvtepi64_epi32(a), reverse());
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), reversed);
    }
    // Mask 0xAA is binary 10101010: lanes 1, 3, 5 and 7 become 0 - a and the others pass through.
    // These are the odd subbands because a group starts at an even one.
    static V alternateSigns(V a) { return _mm512_mask_sub_epi64(a, 0xAA, _mm512_setzero_si512(), a); }
};

// Four lanes, for the last subbands of a granule.
struct Avx512VlOps {
    using V = __m256i;
    // The row and reversal operations that antialias needs are left out of this struct. run does
    // not call them, and members of a template are compiled only when used, so only run can be
    // instantiated with these lanes.
    static constexpr int Lanes = 4;

    static V splat(int64_t v) { return _mm256_set1_epi64x(v); }
    static V add(V a, V b) { return _mm256_add_epi64(a, b); }
    static V sub(V a, V b) { return _mm256_sub_epi64(a, b); }
    static V neg(V a) { return _mm256_sub_epi64(_mm256_setzero_si256(), a); }
    static V mul(V a, int32_t factor) { return _mm256_mul_epi32(a, _mm256_set1_epi32(factor)); }
    static V shiftLeft(V a, int n) { return _mm256_slli_epi64(a, n); }
    static V roundRight(V a, int n) {
        return _mm256_srai_epi64(add(a, splat(int64_t{1} << (n - 1))), static_cast<unsigned>(n));
    }

    using Shift = V;
    static Shift shiftBy(V counts) { return counts; }
    static V shiftRight(V a, const Shift& s) { return _mm256_srav_epi64(a, s); }
    static V shiftLeftBy(V a, V counts) { return _mm256_sllv_epi64(a, counts); }

    static V bitOr(V a, V b) { return _mm256_or_si256(a, b); }
    static V positivePart(V a) { return _mm256_max_epi64(a, _mm256_setzero_si256()); }
    static V saturate32(V a) { return _mm256_min_epi64(_mm256_max_epi64(a, splat(INT32_MIN + 1)), splat(INT32_MAX)); }
    static V magnitude(V a) { return _mm256_abs_epi64(a); }
    // Zero has 64 leading zeros and gives 31, 1 gives 63 - 33 = 30, and 2^30 gives 0. A silent
    // lane thus gets run's largest shift, 31 - 8 = 23.
    static V guardBits(V magnitudes) { return sub(_mm256_lzcnt_epi64(magnitudes), splat(33)); }
    static uint32_t reduceOr(V a) {
        const __m128i n = _mm256_cvtepi64_epi32(a);
        // 0x4E swaps the two 64-bit halves and 0xB1 the neighbours within each, so after both ORs
        // element 0 has gathered all four lanes.
        __m128i bits = _mm_or_si128(n, _mm_shuffle_epi32(n, 0x4E));
        bits = _mm_or_si128(bits, _mm_shuffle_epi32(bits, 0xB1));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(bits));
    }

    static __mmask8 laneMask(int count) { return static_cast<__mmask8>((1u << count) - 1); }
    static void loadColumns(const int32_t* p, int stride, int first, int count, V* out) {
        __m128i c[4];
        mp3detail::rowsLoadColumns(p, stride, first, c);
        // The mask works on the widened lanes: a count of 2 keeps lanes 0 and 1 and zeroes 2 and
        // 3.
        for (int i = 0; i < 4; ++i) out[i] = _mm256_maskz_cvtepi32_epi64(laneMask(count), c[i]);
    }
    static void loadLastColumns(const int32_t* p, int stride, int first, int count, V* out) {
        __m128i c[2];
        mp3detail::rowsLoadTwoColumns(p, stride, first, c);
        for (int i = 0; i < 2; ++i) out[i] = _mm256_maskz_cvtepi32_epi64(laneMask(count), c[i]);
    }
    static V loadColumn(const int32_t* p, int stride, int column) {
        return _mm256_cvtepi32_epi64(mp3detail::rowsColumn(p, stride, column));
    }
    static void storeColumns(int32_t* p, int stride, int first, const V* in) {
        const __m128i c[4] = {_mm256_cvtepi64_epi32(in[0]), _mm256_cvtepi64_epi32(in[1]), _mm256_cvtepi64_epi32(in[2]),
                              _mm256_cvtepi64_epi32(in[3])};
        mp3detail::rowsStoreColumns(p, stride, first, c);
    }
    static void storeColumn(int32_t* p, int stride, int column, V in) {
        mp3detail::rowsStoreColumn(p, stride, column, _mm256_cvtepi64_epi32(in));
    }
    static __m128i row(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store32(int32_t* p, V a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_cvtepi64_epi32(a)); }
    // Mask 0xA is binary 1010, so lanes 1 and 3 are negated.
    static V alternateSigns(V a) { return _mm256_mask_sub_epi64(a, 0xA, _mm256_setzero_si256(), a); }
};

}  // namespace

namespace mp3detail {

// Overlap and output are read or written for all eight subbands even when linesInLanes is smaller;
// the lanes without lines still emit their windowed overlap and leave a zero overlap behind.
uint32_t imdctLongGroupAvx512(const ImdctLongGroup& group) { return ImdctLanes<Avx512Ops>::run(group); }
void antialiasAvx512(int32_t* lines, int boundaries) { ImdctLanes<Avx512Ops>::antialias(lines, boundaries); }
uint32_t imdctLongGroupAvx512Vl(const ImdctLongGroup& group) { return ImdctLanes<Avx512VlOps>::run(group); }

}  // namespace mp3detail
#endif
