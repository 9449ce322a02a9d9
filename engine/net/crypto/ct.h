#pragma once
// Constant-time toolkit: every decision that depends on a secret (padding bytes, MAC and
// signature comparisons, the index of a message inside a decrypted block) is computed with these
// masks instead of `if`, `?:`, `&&`, an early-exit memcmp, a division or an array index, so that
// neither the branch predictor nor the data cache sees the secret.
//
// A Mask is all ones (true) or all zeros (false). Values pass through `barrier` so that the
// compiler cannot prove a mask is 0 or 1 and turn a select back into a branch. Only `declassify`
// turns a mask into a bool, and it is called once a result may become public (the single
// success-or-failure exit of a padding check, for instance).
//
// Parameters marked Secret may be secret; Public ones must not be (they choose loop bounds).
// Thread: any. Never allocates or blocks.
#include <cstddef>
#include <cstdint>

namespace Fulgor::ct {

struct Mask {
    uint32_t bits;  // 0xFFFFFFFF or 0
};

// Hides a value from the optimiser's range analysis.
inline uint32_t barrier(uint32_t x) noexcept {
    __asm__("" : "+r"(x));
    return x;
}

inline Mask operator&(Mask a, Mask b) noexcept { return {a.bits & b.bits}; }
inline Mask operator|(Mask a, Mask b) noexcept { return {a.bits | b.bits}; }
inline Mask operator~(Mask a) noexcept { return {~a.bits}; }

// bit (Secret): 0 or 1.
inline Mask fromBit(uint32_t bit) noexcept { return {0u - barrier(bit & 1u)}; }
// x (Secret).
inline Mask isZero(uint32_t x) noexcept { return fromBit(1u ^ ((x | (0u - x)) >> 31)); }
inline Mask isNonZero(uint32_t x) noexcept { return ~isZero(x); }
// a, b (Secret).
inline Mask eq(uint32_t a, uint32_t b) noexcept { return isZero(a ^ b); }
// a < b as unsigned numbers; a, b (Secret). The 64-bit difference borrows into bit 63 exactly
// when a < b.
inline Mask lt(uint32_t a, uint32_t b) noexcept {
    return fromBit(static_cast<uint32_t>((uint64_t{a} - uint64_t{b}) >> 63));
}
inline Mask ge(uint32_t a, uint32_t b) noexcept { return ~lt(a, b); }
inline Mask gt(uint32_t a, uint32_t b) noexcept { return lt(b, a); }

// m ? a : b; m, a, b (Secret).
inline uint32_t select(Mask m, uint32_t a, uint32_t b) noexcept { return b ^ (barrier(m.bits) & (a ^ b)); }

// Copies n bytes from src to dst when m is true, leaves dst as it is otherwise; the same bytes
// are read and written in both cases. m and the bytes (Secret), n (Public). dst and src may be
// equal; other overlaps are not allowed.
inline void ccopy(Mask m, void* dst, const void* src, size_t n) noexcept {
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    const auto byteMask = static_cast<unsigned char>(barrier(m.bits));
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<unsigned char>(d[i] ^ (byteMask & (d[i] ^ s[i])));
}

// True when the n bytes at a and b are equal; every byte is read whatever the answer.
// Bytes (Secret), n (Public).
inline Mask memcmpCt(const void* a, const void* b, size_t n) noexcept {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    uint32_t diff = 0;
    for (size_t i = 0; i < n; ++i) diff |= static_cast<uint32_t>(x[i] ^ y[i]);
    return isZero(diff);
}

// The one place a mask becomes a branchable bool; call it only when the answer may be public.
inline bool declassify(Mask m) noexcept { return barrier(m.bits) != 0; }

}  // namespace Fulgor::ct
