// see SampleChecksAvx2.h
//
// IMPLEMENTATION NOTES
// - This file is compiled for AVX2 and runs only after simdLevel() said so. It calls no inline
//   function of the standard library (a shared inline instantiation compiled here could be the
//   one the linker keeps).
// - The scan ORs the lane masks of "|x| <= limit fails" (unordered compares, so NaN fails) into
//   four accumulators, 32 values a step, and looks at them once at the end: a block of audio
//   costs one read and no branch per value.
#include "foundation/CpuFeatures.h"
#if FULGOR_X86_KERNELS
#include <immintrin.h>

#include "foundation/SampleChecksAvx2.h"

namespace Fulgor::detail {

namespace {

inline __m256 magnitude(__m256 v) { return _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff))); }

inline __m256 beyond(const float* at, __m256 bound) {
    return _mm256_cmp_ps(magnitude(_mm256_loadu_ps(at)), bound, _CMP_NLE_UQ);
}

inline bool beyondScalar(float x, float limit) { return !((x < 0.0f ? -x : x) <= limit); }

}  // namespace

bool anyBeyondAvx2(const float* input, float limit, unsigned int numberOfValues) {
    const __m256 bound = _mm256_set1_ps(limit);
    __m256 a = _mm256_setzero_ps(), b = a, c = a, d = a;
    unsigned int i = 0;
    for (; i + 32 <= numberOfValues; i += 32) {
        a = _mm256_or_ps(a, beyond(input + i, bound));
        b = _mm256_or_ps(b, beyond(input + i + 8, bound));
        c = _mm256_or_ps(c, beyond(input + i + 16, bound));
        d = _mm256_or_ps(d, beyond(input + i + 24, bound));
    }
    for (; i + 8 <= numberOfValues; i += 8) a = _mm256_or_ps(a, beyond(input + i, bound));
    bool found = _mm256_movemask_ps(_mm256_or_ps(_mm256_or_ps(a, b), _mm256_or_ps(c, d))) != 0;
    for (; i < numberOfValues; i++) found = found || beyondScalar(input[i], limit);
    return found;
}

void zeroBeyondAvx2(const float* input, float* output, float limit, unsigned int numberOfValues) {
    const __m256 bound = _mm256_set1_ps(limit);
    unsigned int i = 0;
    for (; i + 8 <= numberOfValues; i += 8) {
        const __m256 v = _mm256_loadu_ps(input + i);
        _mm256_storeu_ps(output + i, _mm256_and_ps(_mm256_cmp_ps(magnitude(v), bound, _CMP_LE_OQ), v));
    }
    for (; i < numberOfValues; i++) output[i] = beyondScalar(input[i], limit) ? 0.0f : input[i];
}

}  // namespace Fulgor::detail

#endif  // FULGOR_X86_KERNELS
