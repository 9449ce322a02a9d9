/*
 * Builds integers from single bytes and splits them again with shifts, so results do not depend on
 * the host's byte order. The caller must supply 4 or 8 accessible bytes, as no length is passed.
 */
#pragma once
// Big- and little-endian loads and stores of the cryptographic code (unaligned buffers are fine).
#include <cstdint>

namespace Fulgor::bytes {

inline uint32_t loadBe32(const unsigned char* p) {
    // Each byte is widened before shifting; promoted to int, 0x80 << 24 would not fit.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline uint64_t loadBe64(const unsigned char* p) { return (uint64_t{loadBe32(p)} << 32) | loadBe32(p + 4); }
inline uint32_t loadLe32(const unsigned char* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline void storeBe32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}
inline void storeBe64(unsigned char* p, uint64_t v) {
    storeBe32(p, static_cast<uint32_t>(v >> 32));
    storeBe32(p + 4, static_cast<uint32_t>(v));
}
// Low byte first: 0x01020304 is stored as 4, 3, 2, 1.
inline void storeLe32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace Fulgor::bytes
