// SHA-224/256 compression through the processor's SHA extensions (SHA256RNDS2, SHA256MSG1,
// SHA256MSG2). see hasher.h
//
// The state is kept in the instructions' ABEF / CDGH register layout for a run of blocks and
// converted back at the end. Message words are grouped four by four: group g (rounds 4g to 4g+3)
// is loaded for g < 4; for later groups, SHA256MSG1 of groups g-4 and g-3 is prepared three
// groups ahead and SHA256MSG2 finishes it with the W[t-7] terms one group ahead. The sixteen
// groups are unrolled at compile time.
#include <atomic>
#include <utility>

#include "net/crypto/hasher.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>

#define FULGOR_SHANI __attribute__((target("sha,sse4.1,ssse3")))

namespace Fulgor::detail {

namespace {

std::atomic<int> shaInstructions{-1};  // -1 not asked yet, 0 no, 1 yes
std::atomic<bool> shaSoftwareForced{false};

bool askProcessor() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c >> 9) & 1u, sse41 = (c >> 19) & 1u;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && ((b >> 29) & 1u);  // CPUID.7.0:EBX.SHA
}


}  // namespace

bool sha256UseInstructions() {
    int known = shaInstructions.load(std::memory_order_relaxed);
    if (known < 0) {
        known = askProcessor() ? 1 : 0;
        shaInstructions.store(known, std::memory_order_relaxed);
    }
    return known == 1 && !shaSoftwareForced.load(std::memory_order_relaxed);
}

void shaForceSoftware(bool force) { shaSoftwareForced.store(force, std::memory_order_relaxed); }

// Four rounds of group G (rounds 4G to 4G+3) with the message schedule held in four registers:
// w[G % 4] holds the group's words; SHA256MSG2 finishes group G+1 one group ahead and SHA256MSG1
// prepares group G+3 three groups ahead. Everything is resolved at compile time, so a block is
// straight-line code with the schedule and state in registers.
template <int G>
FULGOR_SHANI __attribute__((always_inline)) inline void shaGroup(__m128i& abef, __m128i& cdgh, __m128i& w0,
                                                                 __m128i& w1, __m128i& w2, __m128i& w3) {
    __m128i* const w[4] = {&w0, &w1, &w2, &w3};
    __m128i& current = *w[G & 3];
    __m128i m = _mm_add_epi32(current, _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256Round + 4 * G)));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, m);
    if constexpr (G >= 3 && G <= 14) {
        __m128i& next = *w[(G + 1) & 3];
        next = _mm_add_epi32(next, _mm_alignr_epi8(current, *w[(G + 3) & 3], 4));
        next = _mm_sha256msg2_epu32(next, current);
    }
    m = _mm_shuffle_epi32(m, 0x0E);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, m);
    if constexpr (G >= 1 && G <= 12) *w[(G + 3) & 3] = _mm_sha256msg1_epu32(*w[(G + 3) & 3], current);
}

template <int... G>
FULGOR_SHANI __attribute__((always_inline)) inline void shaAllGroups(__m128i& abef, __m128i& cdgh, __m128i& w0,
                                                                     __m128i& w1, __m128i& w2, __m128i& w3,
                                                                     std::integer_sequence<int, G...>) {
    (shaGroup<G>(abef, cdgh, w0, w1, w2, w3), ...);
}

FULGOR_SHANI void sha256NiBlocks(uint32_t* state, const unsigned char* data, size_t blocks) {
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // DCBA, HGFE -> ABEF, CDGH
    __m128i t = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    __m128i cdgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(t, cdgh, 8);
    cdgh = _mm_blend_epi16(cdgh, t, 0xF0);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abefSaved = abef, cdghSaved = cdgh;
        const auto* words = reinterpret_cast<const __m128i*>(data);
        __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(words + 0), byteSwap);
        __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(words + 1), byteSwap);
        __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(words + 2), byteSwap);
        __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(words + 3), byteSwap);
        shaAllGroups(abef, cdgh, w0, w1, w2, w3, std::make_integer_sequence<int, 16>{});
        abef = _mm_add_epi32(abef, abefSaved);
        cdgh = _mm_add_epi32(cdgh, cdghSaved);
    }

    // ABEF, CDGH -> DCBA, HGFE
    t = _mm_shuffle_epi32(abef, 0x1B);
    cdgh = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(t, cdgh, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(cdgh, t, 8));
}

}  // namespace Fulgor::detail

#else  // no SHA extensions on this architecture

namespace Fulgor::detail {
bool sha256UseInstructions() { return false; }
void shaForceSoftware(bool) {}
void sha256NiBlocks(uint32_t*, const unsigned char*, size_t) {}
}  // namespace Fulgor::detail

#endif
