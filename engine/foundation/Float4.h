#pragma once
// Four-lane float arithmetic for the engine's hot loops.
//
// detail::F4 is SSE on x86-64 and a plain four-float struct elsewhere (or when
// FULGOR_NO_SIMD is defined). Every operation is the IEEE single-precision
// operation of its lane, so a loop written with F4 gives exactly the same bits as
// the element-by-element loop it replaces, whichever implementation is compiled.
// Nothing outside engine/foundation may use this header.
#include <cstddef>
#include <cstdint>
#include <cstring>

#if (defined(__SSE2__) || defined(__x86_64__)) && !defined(FULGOR_NO_SIMD)
#define FULGOR_F4_SSE 1
#include <emmintrin.h>
#endif

namespace Fulgor::detail {
// The two forms live in distinct inline namespaces so that a plain build of some sources (as
// the tests do) never shares an inline definition with an SSE build of others.
#if FULGOR_F4_SSE
inline namespace sse {
struct F4 {
    __m128 v;
};
inline F4 load(const float* p) { return {_mm_loadu_ps(p)}; }
inline void store(float* p, F4 a) { _mm_storeu_ps(p, a.v); }
inline F4 splat(float x) { return {_mm_set1_ps(x)}; }
inline F4 set(float a, float b, float c, float d) { return {_mm_setr_ps(a, b, c, d)}; }
inline F4 operator+(F4 a, F4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline F4 operator-(F4 a, F4 b) { return {_mm_sub_ps(a.v, b.v)}; }
inline F4 operator*(F4 a, F4 b) { return {_mm_mul_ps(a.v, b.v)}; }
inline F4 operator/(F4 a, F4 b) { return {_mm_div_ps(a.v, b.v)}; }
inline F4 sqrt(F4 a) { return {_mm_sqrt_ps(a.v)}; }
inline F4 abs(F4 a) { return {_mm_andnot_ps(_mm_set1_ps(-0.0f), a.v)}; }
// x86 MAXPS/MINPS: the second operand is returned when either is NaN.
inline F4 maxSecondOnNaN(F4 a, F4 b) { return {_mm_max_ps(a.v, b.v)}; }
inline F4 minSecondOnNaN(F4 a, F4 b) { return {_mm_min_ps(a.v, b.v)}; }
// Lane-wise a >= 0 ? x : y (a NaN selects y).
inline F4 selectNonNegative(F4 a, F4 x, F4 y) {
    __m128 m = _mm_cmpge_ps(a.v, _mm_setzero_ps());
    return {_mm_or_ps(_mm_and_ps(m, x.v), _mm_andnot_ps(m, y.v))};
}
// Lane-wise a < 0 ? -x : x.
inline F4 negateWhereNegative(F4 a, F4 x) {
    __m128 m = _mm_and_ps(_mm_cmplt_ps(a.v, _mm_setzero_ps()), _mm_set1_ps(-0.0f));
    return {_mm_xor_ps(x.v, m)};
}
// Lane-wise NaN -> 0.
inline F4 zeroNaN(F4 a) { return {_mm_and_ps(_mm_cmpord_ps(a.v, a.v), a.v)}; }
// Lane-wise |a| <= limit ? a : 0 (a NaN gives 0).
inline F4 zeroBeyond(F4 a, F4 limit) { return {_mm_and_ps(_mm_cmple_ps(abs(a).v, limit.v), a.v)}; }
// Masks: lanes set where |a| <= limit fails (a NaN fails), the lanes set in either mask, and
// whether any lane is set.
inline F4 beyondMask(F4 a, F4 limit) {
    return {_mm_cmpnle_ps(_mm_and_ps(a.v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))), limit.v)};
}
inline F4 eitherMask(F4 a, F4 b) { return {_mm_or_ps(a.v, b.v)}; }
inline bool anyLaneSet(F4 mask) { return _mm_movemask_ps(mask.v) != 0; }
// In-place transpose of a 4x4 block held in four rows.
inline void transpose(F4& r0, F4& r1, F4& r2, F4& r3) { _MM_TRANSPOSE4_PS(r0.v, r1.v, r2.v, r3.v); }
// (a0, b0, a1, b1) and (a2, b2, a3, b3).
inline F4 interleaveLow(F4 a, F4 b) { return {_mm_unpacklo_ps(a.v, b.v)}; }
inline F4 interleaveHigh(F4 a, F4 b) { return {_mm_unpackhi_ps(a.v, b.v)}; }
// Even and odd lanes of the eight values (a, b).
inline F4 evenLanes(F4 a, F4 b) { return {_mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(2, 0, 2, 0))}; }
inline F4 oddLanes(F4 a, F4 b) { return {_mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(3, 1, 3, 1))}; }
// (a3, a2, a1, a0).
inline F4 reverse(F4 a) { return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(0, 1, 2, 3))}; }
inline float lane(F4 a, int i) {
    alignas(16) float t[4];
    _mm_store_ps(t, a.v);
    return t[i];
}
}  // namespace sse
#else
inline namespace plain {
struct F4 {
    float v[4];
};
inline F4 load(const float* p) {
    F4 r;
    std::memcpy(r.v, p, sizeof r.v);
    return r;
}
inline void store(float* p, F4 a) { std::memcpy(p, a.v, sizeof a.v); }
inline F4 splat(float x) { return {{x, x, x, x}}; }
inline F4 set(float a, float b, float c, float d) { return {{a, b, c, d}}; }
#define FULGOR_F4_LANEWISE(expr)        \
    F4 r;                               \
    for (int i = 0; i < 4; i++) r.v[i] = expr; \
    return r
inline F4 operator+(F4 a, F4 b) { FULGOR_F4_LANEWISE(a.v[i] + b.v[i]); }
inline F4 operator-(F4 a, F4 b) { FULGOR_F4_LANEWISE(a.v[i] - b.v[i]); }
inline F4 operator*(F4 a, F4 b) { FULGOR_F4_LANEWISE(a.v[i] * b.v[i]); }
inline F4 operator/(F4 a, F4 b) { FULGOR_F4_LANEWISE(a.v[i] / b.v[i]); }
inline F4 sqrt(F4 a) { FULGOR_F4_LANEWISE(__builtin_sqrtf(a.v[i])); }
inline F4 abs(F4 a) { FULGOR_F4_LANEWISE(__builtin_fabsf(a.v[i])); }
inline F4 maxSecondOnNaN(F4 a, F4 b) { FULGOR_F4_LANEWISE(a.v[i] > b.v[i] ? a.v[i] : b.v[i]); }
inline F4 minSecondOnNaN(F4 a, F4 b) { FULGOR_F4_LANEWISE(a.v[i] < b.v[i] ? a.v[i] : b.v[i]); }
inline F4 selectNonNegative(F4 a, F4 x, F4 y) { FULGOR_F4_LANEWISE(a.v[i] >= 0.0f ? x.v[i] : y.v[i]); }
inline F4 negateWhereNegative(F4 a, F4 x) { FULGOR_F4_LANEWISE(a.v[i] < 0.0f ? -x.v[i] : x.v[i]); }
inline F4 zeroNaN(F4 a) { FULGOR_F4_LANEWISE(a.v[i] == a.v[i] ? a.v[i] : 0.0f); }
inline F4 zeroBeyond(F4 a, F4 limit) { FULGOR_F4_LANEWISE(__builtin_fabsf(a.v[i]) <= limit.v[i] ? a.v[i] : 0.0f); }
// Mask lanes are 1 (set) or 0.
inline F4 beyondMask(F4 a, F4 limit) { FULGOR_F4_LANEWISE(__builtin_fabsf(a.v[i]) <= limit.v[i] ? 0.0f : 1.0f); }
inline F4 eitherMask(F4 a, F4 b) { FULGOR_F4_LANEWISE(a.v[i] != 0.0f || b.v[i] != 0.0f ? 1.0f : 0.0f); }
#undef FULGOR_F4_LANEWISE
inline void transpose(F4& r0, F4& r1, F4& r2, F4& r3) {
    F4 in[4] = {r0, r1, r2, r3};
    F4* out[4] = {&r0, &r1, &r2, &r3};
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) out[r]->v[c] = in[c].v[r];
}
inline F4 interleaveLow(F4 a, F4 b) { return {{a.v[0], b.v[0], a.v[1], b.v[1]}}; }
inline F4 interleaveHigh(F4 a, F4 b) { return {{a.v[2], b.v[2], a.v[3], b.v[3]}}; }
inline F4 evenLanes(F4 a, F4 b) { return {{a.v[0], a.v[2], b.v[0], b.v[2]}}; }
inline F4 oddLanes(F4 a, F4 b) { return {{a.v[1], a.v[3], b.v[1], b.v[3]}}; }
inline F4 reverse(F4 a) { return {{a.v[3], a.v[2], a.v[1], a.v[0]}}; }
inline float lane(F4 a, int i) { return a.v[i]; }
inline bool anyLaneSet(F4 mask) { return mask.v[0] != 0.0f || mask.v[1] != 0.0f || mask.v[2] != 0.0f || mask.v[3] != 0.0f; }
}  // namespace plain
#endif

// True when the byte ranges [a, a + aBytes) and [b, b + bBytes) share any byte.
inline bool rangesOverlap(const void* a, size_t aBytes, const void* b, size_t bBytes) {
    auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x < y + bBytes && y < x + aBytes;
}

}  // namespace Fulgor::detail
