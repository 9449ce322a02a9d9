/*
 * Serves reads of 1 to 32 bits from a byte payload held as two 32-bit words, the current one and
 * the next. initBitStream must run first, because getBits returns 0 while wordsLoaded is 0.
 * Running out of bytes raises no error: zero words keep loading and the position keeps growing.
 */
#include "decoder/sbr/sbrBitReader.h"

namespace Fulgor::sbr {

namespace {

// Up to four payload bytes big-endian; missing bytes are zero, so a short tail is left-aligned.
uint32_t loadWord(bitfile* reader) {
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
        word <<= 8;
        if (reader->bytesLeft > 0) {
            word |= *reader->cursor++;
            --reader->bytesLeft;
        }
    }
    ++reader->wordsLoaded;
    return word;
}

}  // namespace

void initBitStream(bitfile* reader, const void* data, unsigned bytes) {
    if (reader == nullptr || data == nullptr || bytes == 0) return;
    reader->buffer = static_cast<const uint8_t*>(data);
    reader->start = reader->buffer;
    reader->cursor = reader->buffer;
    reader->bytesLeft = bytes;
    reader->wordsLoaded = 0;
    reader->cache = loadWord(reader);
    reader->lookahead = loadWord(reader);
    reader->bitsLeft = 32;
}

unsigned getBits(bitfile* reader, unsigned n) {
    if (n == 0 || n > 32 || reader->wordsLoaded == 0) return 0;
    uint64_t value;
    if (n <= reader->bitsLeft) {
        value = (uint64_t{reader->cache} >> (reader->bitsLeft - n)) & ((uint64_t{1} << n) - 1);
        reader->bitsLeft -= n;
        return static_cast<unsigned>(value);
    }
    // The read crosses into the next word. With 3 bits left and n = 5, the 3 low bits of cache are
    // shifted up by 2 and joined by the top 2 bits of lookahead, leaving bitsLeft at 30.
    const unsigned fromNext = n - reader->bitsLeft;
    value = uint64_t{reader->cache} & ((uint64_t{1} << reader->bitsLeft) - 1);
    reader->cache = reader->lookahead;
    reader->lookahead = loadWord(reader);
    reader->bitsLeft = 32 - fromNext;
    value = (value << fromNext) | (uint64_t{reader->cache} >> reader->bitsLeft);
    return static_cast<unsigned>(value);
}

unsigned get1Bit(bitfile* reader) { return getBits(reader, 1); }

int getAdvanceBits(const bitfile* reader) {
    if (reader->wordsLoaded == 0) return 0;
    return static_cast<int>(reader->wordsLoaded * 32u - 32u - reader->bitsLeft);
}

}  // namespace Fulgor::sbr
