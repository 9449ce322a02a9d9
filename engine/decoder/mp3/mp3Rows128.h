#pragma once
// SSE2 helpers of the Layer III core's vector code: four rows of 32-bit values in and out of
// 128-bit registers by 4 x 4 transposes, and the synthesis's mirrored output frames. The
// functions are static: each file, compiled for its own instruction set, keeps its own copy (a
// shared inline copy could be one compiled for AVX).
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace mp3detail {

// Transposes four rows of four lanes in place.
static inline void rowsTranspose(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1);
    const __m128i t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
    r0 = _mm_unpacklo_epi64(t0, t2);
    r1 = _mm_unpackhi_epi64(t0, t2);
    r2 = _mm_unpacklo_epi64(t1, t3);
    r3 = _mm_unpackhi_epi64(t1, t3);
}

// Columns first ... first + 3 of the rows at p, p + stride, p + 2 stride, p + 3 stride: lane l
// of columns[i] is p[stride l + first + i].
static inline void rowsLoadColumns(const int32_t* p, int stride, int first, __m128i* columns) {
    for (int l = 0; l < 4; ++l) columns[l] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride * l + first));
    rowsTranspose(columns[0], columns[1], columns[2], columns[3]);
}

// The same for the two columns first and first + 1 (reading no further).
static inline void rowsLoadTwoColumns(const int32_t* p, int stride, int first, __m128i* columns) {
    __m128i r[4];
    for (int l = 0; l < 4; ++l) r[l] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride * l + first));
    const __m128i low = _mm_unpacklo_epi32(r[0], r[1]), high = _mm_unpacklo_epi32(r[2], r[3]);
    columns[0] = _mm_unpacklo_epi64(low, high);
    columns[1] = _mm_unpackhi_epi64(low, high);
}

// One column.
static inline __m128i rowsColumn(const int32_t* p, int stride, int column) {
    return _mm_setr_epi32(p[column], p[stride + column], p[2 * stride + column], p[3 * stride + column]);
}

// The reverse of rowsLoadColumns.
static inline void rowsStoreColumns(int32_t* p, int stride, int first, const __m128i* columns) {
    __m128i r[4] = {columns[0], columns[1], columns[2], columns[3]};
    rowsTranspose(r[0], r[1], r[2], r[3]);
    for (int l = 0; l < 4; ++l) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + stride * l + first), r[l]);
}

// The reverse of rowsColumn.
static inline void rowsStoreColumn(int32_t* p, int stride, int column, __m128i value) {
    p[column] = _mm_cvtsi128_si32(value);
    p[stride + column] = _mm_cvtsi128_si32(_mm_shuffle_epi32(value, 0x55));
    p[2 * stride + column] = _mm_cvtsi128_si32(_mm_shuffle_epi32(value, 0xAA));
    p[3 * stride + column] = _mm_cvtsi128_si32(_mm_shuffle_epi32(value, 0xFF));
}

// Four stereo frames of mirrored window outputs 29 - 4g ... 32 - 4g (int16 pairs, ascending)
// into a slot's 32 frames; for group 0 the fourth would be the absent output 32.
static inline void storeMirroredFrames(short* out, int group, __m128i frames) {
    if (group > 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * (29 - 4 * group)), frames);
        return;
    }
    alignas(16) short lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), frames);
    std::memcpy(out + 58, lanes, 6 * sizeof(short));
}

}  // namespace mp3detail
