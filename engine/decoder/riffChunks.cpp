// see riffChunks.h
#include "decoder/riffChunks.h"

#include <climits>

#include "foundation/ByteOrder.h"
#include "bytesource/audioDataProvider.h"

namespace Fulgor {

namespace {
// Reads the form header of a RIFF or IFF file and steps from chunk header to chunk header without
// reading contents. The constructor places the walk just past the form header, so next does not
// depend on readForm having run. Both read through readHeader, which tells bytes still on their
// way from bytes that cannot be had.
constexpr int FormHeaderBytes = 12;   // id, size, form type
constexpr int ChunkHeaderBytes = 8;   // id, size
}  // namespace

riffChunkWalker::riffChunkWalker(audioDataProvider* source, unsigned start, riffByteOrder sizeOrder)
    : reader(source), order(sizeOrder), formStart(start), offset(int64_t(start) + FormHeaderBytes) {}

bool riffChunkWalker::readHeader(int64_t at, unsigned char* bytes, int count, bool* buffering) {
    if (at > INT_MAX - count) return false;  // beyond the 32-bit reader interface
    bool notYet = false;
    int error = 0;
    if (reader->readStrictCopy(bytes, int(at), count, &notYet, &error)) return true;
    // Set but never cleared here, so the caller has to start it at false.
    if (notYet) *buffering = true;
    return false;
}

int64_t riffChunkWalker::readSize(const unsigned char* bytes) const {
    return order == riffByteOrder::littleEndian ? readLE32(bytes) : readBE32(bytes);
}

bool riffChunkWalker::readForm(riffForm* form, bool* buffering) {
    unsigned char bytes[FormHeaderBytes];
    if (!readHeader(formStart, bytes, FormHeaderBytes, buffering)) return false;
    std::memcpy(form->id, bytes, 4);
    form->size = readSize(bytes + 4);
    form->contents = formStart + ChunkHeaderBytes;
    std::memcpy(form->type, bytes + 8, 4);
    return true;
}

bool riffChunkWalker::next(bool haveAudio, riffChunk* chunk, bool* buffering) {
    for (;;) {
        if (haveAudio && (tags > 0 || !reader->fast)) return false;
        // A size of 0 or less counts as unknown; the walk then ends at a header that cannot be
        // read.
        if (reader->size > 0 && offset >= reader->size) return false;
        unsigned char bytes[ChunkHeaderBytes];
        if (!readHeader(offset, bytes, ChunkHeaderBytes, buffering)) return false;
        std::memcpy(chunk->id, bytes, 4);
        chunk->size = readSize(bytes + 4);
        chunk->contents = offset + ChunkHeaderBytes;
        // A header at 12 with size 5 has its contents at 20 and the next header at 26, one pad
        // byte included.
        offset = chunk->contents + chunk->size + (chunk->size & 1);
        if (!chunk->is("ID3 ")) return true;
        tags = chunk->contents;
    }
}

}  // namespace Fulgor
