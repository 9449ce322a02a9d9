#pragma once
// Byte-level helpers of the tag readers: ID3v2 sizes and text frames, QuickTime text values.
// All are bounded by the byte counts given; results are new strings owned by the caller (free).
#include <cstdint>

namespace Fulgor {

constexpr uint32_t ID3MaximumSize = 268435456;  // 2^28: every packed size is capped here

// Four bytes b0..b3 (three for the 24-bit form):
//   version 3 frame: 32-bit big-endian; version 4: 32-bit big-endian when any top bit is set,
//   else synchsafe; version 2 frame: 24-bit big-endian; otherwise synchsafe, unmasked.
[[nodiscard]] uint32_t id3PackedLength(int version, const unsigned char* bytes, bool isTagHeader);

// An ID3v2 text payload (encoding byte first) to UTF-8: 1 UTF-16 with byte-order mark,
// 2 UTF-16 big-endian, 3 UTF-8 (copied), anything else ISO-8859-1. Null when fewer than 3 bytes (or too few for the
// UTF-16 forms) or when memory runs out. A zero unit or byte ends the text.
[[nodiscard]] char* id3TextToUtf8(const unsigned char* data, int bytes);

// QuickTime metadata value: type 1 UTF-8 (copied), type 2 UTF-16 big-endian; other types null.
[[nodiscard]] char* qtMetaDup(const unsigned char* bytes, int type, int byteCount);

}  // namespace Fulgor
