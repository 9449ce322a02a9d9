#pragma once
// Chunks of RIFF (WAV) and IFF (AIFF, AIFC) files: the one header reader and walk behind both
// codecs. A file is a 12-byte form header ("RIFF" or "FORM", the size of what follows, the form
// type) and then chunks: a 4-byte id, a 32-bit size (little-endian in RIFF, big-endian in IFF)
// and the contents, padded to an even length.
//
// IMPLEMENTATION NOTES
// Sizes come from the file and are not trusted. Offsets are 64-bit and every step moves forward
// by at least the 8-byte header, so a hostile size can neither wrap an offset nor stall the walk.
// The walk ends at a header that is short or unreadable, at or past the end of a source of known
// size, and at a header beyond the 32-bit reader interface. A chunk's stated size may reach past
// the source: callers clamp what they read of it.
// Once the caller has the chunks it needs, a download stops there; only a fast reader is walked
// on to the end in search of an "ID3 " chunk (where trailing tags begin). The walker takes
// "ID3 " chunks itself and hands the caller every other chunk.
#include <cstdint>
#include <cstring>

namespace Fulgor {

class audioDataProvider;

enum class riffByteOrder { littleEndian, bigEndian };

struct riffChunk {
    unsigned char id[4] = {};
    int64_t size = 0;      // as stored: 0 to 2^32 - 1
    int64_t contents = 0;  // offset of the first byte after the header

    bool is(const char* fourCC) const { return std::memcmp(id, fourCC, 4) == 0; }
};

// The form header: its id ("RIFF", "FORM", or one the caller refuses), the size of what follows
// and the form type ("WAVE", "AIFF", "AIFC").
struct riffForm : riffChunk {
    unsigned char type[4] = {};

    bool isType(const char* fourCC) const { return std::memcmp(type, fourCC, 4) == 0; }
};

// One walk over one open's reader, on the caller's thread; reads only, allocates nothing.
class riffChunkWalker {
public:
    // The form header is at `formStart`; `reader` is not owned.
    riffChunkWalker(audioDataProvider* reader, unsigned formStart, riffByteOrder order);

    // Reads the form header. False when it is short or unreadable; *buffering is set when it has
    // not arrived yet.
    [[nodiscard]] bool readForm(riffForm* form, bool* buffering);

    // The next chunk after the form header or the previous chunk, "ID3 " chunks taken on the way.
    // False when the walk is over: at its end (above), or when `haveAudio` (the caller holds the
    // chunks it needs) and the reader is not fast or an "ID3 " chunk was seen. *buffering is set
    // when the walk ended on a header that has not arrived yet.
    [[nodiscard]] bool next(bool haveAudio, riffChunk* chunk, bool* buffering);

    // The contents offset of the last "ID3 " chunk walked over; 0 when there was none.
    int64_t tagsStart() const { return tags; }

private:
    bool readHeader(int64_t offset, unsigned char* bytes, int count, bool* buffering);
    int64_t readSize(const unsigned char* bytes) const;

    audioDataProvider* reader;
    riffByteOrder order;
    int64_t formStart;
    int64_t offset;    // the next chunk header
    int64_t tags = 0;
};

}  // namespace Fulgor
