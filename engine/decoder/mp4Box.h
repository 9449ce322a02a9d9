#pragma once
// Boxes (atoms) of ISO base media and QuickTime files: the one header reader behind the MP4
// codec's atom walk, the QuickTime tag reader and the QuickTime probe.
//
// Sizes come from the file and are not trusted: a 64-bit size keeps its high word, a size of 0
// runs to the end of the parent, and every box is clamped to the smaller of its parent's end
// and the source size, so a child never reaches past its parent. A box smaller than its own
// header is malformed. Sample-table counts are bounded by the bytes their box holds.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Fulgor {

class audioDataProvider;

struct mp4Box {
    int64_t start = 0;    // first byte of the header
    int64_t payload = 0;  // first byte after the 8- or 16-byte header
    int64_t end = 0;      // one past the last byte, clamped to the parent and the source
    unsigned char type[4] = {};

    bool is(const char* id) const { return std::memcmp(type, id, 4) == 0; }
    int headerBytes() const { return int(payload - start); }
    int64_t size() const { return end - start; }
};

// Smallest header bytes that always hold a header (a 64-bit size included).
inline constexpr int kMp4BoxHeaderMax = 16;

// Parses the header in `bytes` (`available` of them, at least 8) of a box at `start` inside a
// parent that ends at `limit` (clamped to the source by the caller). False for a malformed box:
// a size below its header, a header past the limit, or a 64-bit size whose bytes are missing.
[[nodiscard]] bool parseMp4BoxHeader(const unsigned char* bytes, int available, int64_t start, int64_t limit,
                                     mp4Box& box);

enum class mp4Read { Box, End, NotYet, Malformed };

// Reads the header of the box at `offset` inside a parent ending at `parentEnd` (the source size
// also bounds it when known). End when fewer than 8 bytes remain in the parent or the source.
[[nodiscard]] mp4Read readMp4Box(audioDataProvider& reader, int64_t offset, int64_t parentEnd, mp4Box& box);

// The end of the whole source: its size, or `unknown` while the size is not known.
int64_t mp4SourceEnd(const audioDataProvider& reader, int64_t unknown);

// A table's stated entry count bounded by the entries of `entryBytes` bytes that fit between
// `tableStart` and the box's end.
size_t mp4TableEntries(uint32_t stated, int64_t tableStart, const mp4Box& box, size_t entryBytes);

}  // namespace Fulgor
