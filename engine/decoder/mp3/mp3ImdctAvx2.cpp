// see mp3ImdctKernels.h
//
// AVX2 lane operations for the long-block inverse MDCT of mp3ImdctLanes.h: four subbands, one
// per 64-bit lane.
//
// IMPLEMENTATION NOTES
// - This file is compiled for AVX2 and runs only after Fulgor::simdLevel() said so. Everything in
//   it but the entry point has internal linkage, and it calls no inline function of the standard
//   library (a shared inline instantiation compiled here could be the one the linker keeps).
// - AVX2 has no arithmetic right shift of 64-bit lanes: x >> n is computed as
//   ((x + 2^63) >>> n) - 2^(63 - n), exact for every x; adding 2^63 is flipping the top bit.
// - Values within 32 bits are narrowed by taking each lane's low half.
#include "foundation/CpuFeatures.h"
#if FULGOR_X86_KERNELS
#include <immintrin.h>

#include <climits>
#include <cstdint>

#include "decoder/mp3/mp3ImdctLanes.h"
#include "decoder/mp3/mp3Rows128.h"

namespace {

struct Avx2Ops {
    using V = __m256i;
    static constexpr int Lanes = 4;

    static V splat(int64_t v) { return _mm256_set1_epi64x(v); }
    static V add(V a, V b) { return _mm256_add_epi64(a, b); }
    static V sub(V a, V b) { return _mm256_sub_epi64(a, b); }
    static V neg(V a) { return _mm256_sub_epi64(_mm256_setzero_si256(), a); }
    static V mul(V a, int32_t factor) { return _mm256_mul_epi32(a, _mm256_set1_epi32(factor)); }
    static V shiftLeft(V a, int n) { return _mm256_slli_epi64(a, n); }
    static V roundRight(V a, int n) {
        const V biased = add(a, splat(static_cast<int64_t>((uint64_t{1} << (n - 1)) + (uint64_t{1} << 63))));
        return sub(_mm256_srli_epi64(biased, n), splat(int64_t{1} << (63 - n)));
    }

    struct Shift {
        V count, correction;  // correction = 2^(63 - count)
    };
    static Shift shiftBy(V count) { return {count, _mm256_sllv_epi64(splat(1), _mm256_sub_epi64(splat(63), count))}; }
    static V shiftRight(V a, const Shift& s) {
        return sub(_mm256_srlv_epi64(_mm256_xor_si256(a, splat(INT64_MIN)), s.count), s.correction);
    }
    static V shiftLeftBy(V a, V counts) { return _mm256_sllv_epi64(a, counts); }

    static V bitOr(V a, V b) { return _mm256_or_si256(a, b); }
    static V positivePart(V a) { return _mm256_and_si256(a, _mm256_cmpgt_epi64(a, _mm256_setzero_si256())); }
    static V saturate32(V a) {
        const V high = splat(INT32_MAX), low = splat(INT32_MIN + 1);
        a = _mm256_blendv_epi8(a, high, _mm256_cmpgt_epi64(a, high));
        return _mm256_blendv_epi8(a, low, _mm256_cmpgt_epi64(low, a));
    }
    // The 32-bit absolute value of the low halves; the high halves (0 or -1) are dropped.
    static V magnitude(V a) { return _mm256_and_si256(_mm256_abs_epi32(a), splat(0xFFFFFFFF)); }
    // From the exponent of the exact double of each magnitude (below 2^31): 31 - bit length,
    // which the minimum brings to 31 for 0 (whose exponent field is 0).
    static V guardBits(V magnitudes) {
        const V exponent = _mm256_srli_epi64(_mm256_castpd_si256(_mm256_cvtepi32_pd(narrow(magnitudes))), 52);
        return _mm256_min_epu32(_mm256_sub_epi64(splat(1053), exponent), splat(31));
    }
    static uint32_t reduceOr(V a) {
        const __m128i n = narrow(a);
        __m128i bits = _mm_or_si128(n, _mm_shuffle_epi32(n, 0x4E));
        bits = _mm_or_si128(bits, _mm_shuffle_epi32(bits, 0xB1));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(bits));
    }

    static __m128i laneMask(int count) { return _mm_cmpgt_epi32(_mm_set1_epi32(count), _mm_setr_epi32(0, 1, 2, 3)); }
    static V widen(__m128i a, __m128i mask) { return _mm256_cvtepi32_epi64(_mm_and_si128(a, mask)); }
    static void loadColumns(const int32_t* p, int stride, int first, int count, V* out) {
        __m128i c[4];
        mp3detail::rowsLoadColumns(p, stride, first, c);
        for (int i = 0; i < 4; ++i) out[i] = widen(c[i], laneMask(count));
    }
    static void loadLastColumns(const int32_t* p, int stride, int first, int count, V* out) {
        __m128i c[2];
        mp3detail::rowsLoadTwoColumns(p, stride, first, c);
        for (int i = 0; i < 2; ++i) out[i] = widen(c[i], laneMask(count));
    }
    static V loadColumn(const int32_t* p, int stride, int column) {
        return _mm256_cvtepi32_epi64(mp3detail::rowsColumn(p, stride, column));
    }
    static void storeColumns(int32_t* p, int stride, int first, const V* in) {
        const __m128i c[4] = {narrow(in[0]), narrow(in[1]), narrow(in[2]), narrow(in[3])};
        mp3detail::rowsStoreColumns(p, stride, first, c);
    }
    static void storeColumn(int32_t* p, int stride, int column, V in) {
        mp3detail::rowsStoreColumn(p, stride, column, narrow(in));
    }
    static __m128i narrow(V a) {
        return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(a, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
    }
    static void store32(int32_t* p, V a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), narrow(a)); }
    static V mulLanes(V a, V b) { return _mm256_mul_epi32(a, b); }
    static __m128i row(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static V loadRow(const int32_t* p) { return _mm256_cvtepi32_epi64(row(p)); }
    static V loadReversed(const int32_t* p) { return _mm256_cvtepi32_epi64(_mm_shuffle_epi32(row(p), 0x1B)); }
    static void storeReversed(int32_t* p, V a) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi32(narrow(a), 0x1B));
    }
    static V alternateSigns(V a) {
        const V odd = _mm256_setr_epi64x(0, -1, 0, -1);
        return sub(_mm256_xor_si256(a, odd), odd);
    }
};

}  // namespace

namespace mp3detail {

uint32_t imdctLongGroupAvx2(const ImdctLongGroup& group) { return ImdctLanes<Avx2Ops>::run(group); }
void antialiasAvx2(int32_t* lines, int boundaries) { ImdctLanes<Avx2Ops>::antialias(lines, boundaries); }

}  // namespace mp3detail
#endif
