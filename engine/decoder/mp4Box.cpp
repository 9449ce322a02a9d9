// see mp4Box.h
#include "decoder/mp4Box.h"

#include <algorithm>

#include "foundation/ByteOrder.h"
#include "bytesource/audioDataProvider.h"

namespace Fulgor {

// Leaves box untouched on failure. A stated size of 0 stretches the box to limit, and 1 means a
// 64-bit size follows the type, so 16 bytes are needed.
bool parseMp4BoxHeader(const unsigned char* bytes, int available, int64_t start, int64_t limit, mp4Box& box) {
    if (available < 8 || start < 0 || limit - start < 8) return false;
    uint64_t size = readBE32(bytes);
    int header = 8;
    if (size == 1) {
        if (available < 16 || limit - start < 16) return false;
        size = readBE64(bytes + 8);
        header = 16;
    } else if (size == 0) {
        size = uint64_t(limit - start);
    }
    // A smaller size would put the end before the payload.
    if (size < uint64_t(header)) return false;
    box.start = start;
    box.payload = start + header;
    // Compared unsigned, before the cast, so a huge 64-bit size is clipped and can't turn
    // negative: start 100, limit 150, size 80 gives end 150.
    box.end = size > uint64_t(limit - start) ? limit : start + int64_t(size);
    std::memcpy(box.type, bytes + 4, 4);
    return true;
}

// readMp4Box passes the parent's end as unknown, so a source without a size adds no bound.
int64_t mp4SourceEnd(const audioDataProvider& reader, int64_t unknown) {
    return reader.size > 0 ? int64_t(reader.size) : unknown;
}

mp4Read readMp4Box(audioDataProvider& reader, int64_t offset, int64_t parentEnd, mp4Box& box) {
    const int64_t limit = std::min(parentEnd, mp4SourceEnd(reader, parentEnd));
    // The reader takes int offsets, so boxes starting too near INT32_MAX count as the end.
    if (offset < 0 || limit - offset < 8 || offset > INT32_MAX - kMp4BoxHeaderMax) return mp4Read::End;
    const int wanted = int(std::min<int64_t>(kMp4BoxHeaderMax, limit - offset));
    unsigned char header[kMp4BoxHeaderMax];
    bool notYet = false;
    int error = 0;
    // The first 8 bytes always; 8 more only for a 64-bit size.
    if (!reader.readStrictCopy(header, int(offset), 8, &notYet, &error)) return notYet ? mp4Read::NotYet : mp4Read::End;
    if (readBE32(header) == 1 && wanted == kMp4BoxHeaderMax &&
        !reader.readStrictCopy(header + 8, int(offset) + 8, 8, &notYet, &error))
        return notYet ? mp4Read::NotYet : mp4Read::End;
    return parseMp4BoxHeader(header, wanted, offset, limit, box) ? mp4Read::Box : mp4Read::Malformed;
}

size_t mp4TableEntries(uint32_t stated, int64_t tableStart, const mp4Box& box, size_t entryBytes) {
    // Also keeps the subtraction below from wrapping. With 100 bytes left and 8-byte entries, a
    // stated 50 becomes 12.
    if (entryBytes == 0 || tableStart >= box.end) return 0;
    const size_t room = size_t(box.end - tableStart) / entryBytes;
    return std::min<size_t>(stated, room);
}

}  // namespace Fulgor
