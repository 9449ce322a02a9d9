// see mp3DequantizeKernels.h
//
// AVX2 kernel of dequantisation: eight lines at a time, equal bit for bit to the scalar loop.
//
// IMPLEMENTATION NOTES
// - This file is compiled for AVX2 and runs only after Fulgor::simdLevel() said so. Everything in
//   it but the entry point has internal linkage, and it calls no inline function of the standard
//   library (a shared inline instantiation compiled here could be the one the linker keeps).
// - Magnitudes below 16 (nearly all lines) take |x|^(4/3) from the first 16 table entries by two
//   in-register permutes; the product by 2^(-f/4) and the rounding shift run in 64-bit lanes.
//   A chunk with a larger magnitude finishes those lanes with the scalar step.
#include "foundation/CpuFeatures.h"
#if FULGOR_X86_KERNELS
#include <immintrin.h>

#include <cstdint>

#include "decoder/mp3/mp3DequantizeKernels.h"
#include "decoder/mp3/mp3Tables.h"

namespace {

inline uint32_t orOfLanes(__m256i v) {
    __m128i bits = _mm_or_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    bits = _mm_or_si128(bits, _mm_shuffle_epi32(bits, 0x4E));
    bits = _mm_or_si128(bits, _mm_shuffle_epi32(bits, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(bits));
}

}  // namespace

namespace mp3detail {

uint32_t dequantRunAvx2(const int* source, int* destination, int count, int whole, uint32_t quarter,
                        uint32_t* inputOr) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mp3Pow43));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mp3Pow43 + 8));
    const __m256i factor = _mm256_set1_epi32(static_cast<int>(quarter));
    const __m256i rounding = _mm256_set1_epi64x(static_cast<int64_t>(uint64_t{1} << (29 + whole)));
    const __m128i shift = _mm_cvtsi32_si128(30 + whole);
    const __m256i seven = _mm256_set1_epi32(7), fifteen = _mm256_set1_epi32(15);
    const __m256i laneIndex = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i inOr = _mm256_setzero_si256(), outOr = _mm256_setzero_si256();
    for (int i = 0; i < count; i += 8) {
        const __m256i wanted = _mm256_cmpgt_epi32(_mm256_set1_epi32(count - i), laneIndex);
        const __m256i x = _mm256_maskload_epi32(source + i, wanted);
        const __m256i magnitude = _mm256_abs_epi32(x);
        inOr = _mm256_or_si256(inOr, magnitude);
        const __m256i power = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(low, magnitude),
                                                 _mm256_permutevar8x32_epi32(high, magnitude),
                                                 _mm256_cmpgt_epi32(magnitude, seven));
        const __m256i even = _mm256_srl_epi64(_mm256_add_epi64(_mm256_mul_epu32(power, factor), rounding), shift);
        const __m256i odd = _mm256_srl_epi64(
            _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(power, 32), factor), rounding), shift);
        __m256i value = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
        const int large = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(magnitude, fifteen)));
        if (large != 0) {
            alignas(32) int32_t lanes[8], magnitudes[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), value);
            _mm256_store_si256(reinterpret_cast<__m256i*>(magnitudes), magnitude);
            for (int l = 0; l < 8; ++l)
                if (large & (1 << l)) lanes[l] = static_cast<int32_t>(dequantLine(magnitudes[l], whole, quarter));
            value = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
        }
        outOr = _mm256_or_si256(outOr, value);
        _mm256_maskstore_epi32(destination + i, wanted, _mm256_sign_epi32(value, x));
    }
    *inputOr |= orOfLanes(inOr);
    return orOfLanes(outOr);
}

}  // namespace mp3detail
#endif
