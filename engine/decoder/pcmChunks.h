#pragma once
// Byte-order helpers and the pre-described stream path shared by the WAV and AIFF parsers.
#include <cstdint>
#include <cstring>

namespace Fulgor::detail {  // decoder-internal: nothing outside engine/decoder uses these

inline uint32_t readLE32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint16_t readLE16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t readBE32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint16_t readBE16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline bool hasId(const unsigned char* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

}  // namespace Fulgor::detail
