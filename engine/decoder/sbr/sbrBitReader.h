#pragma once
// Bit reader over one SBR or parametric-stereo payload, most significant bit first.
//
// Bytes past the end of the payload read as zero bits; the reader never touches memory past the
// payload. Lives on the caller's stack; no allocation.
#include <cstdint>

namespace Fulgor::sbr {

struct bitfile {
    const uint8_t* cursor = nullptr;  // next byte to load
    const uint8_t* start = nullptr;   // first byte of the payload
    const uint8_t* buffer = nullptr;
    uint32_t cache = 0;      // current word; its low bitsLeft bits are unread
    uint32_t lookahead = 0;  // the next word, loaded in advance
    uint32_t bitsLeft = 0;   // 0..32
    uint32_t bytesLeft = 0;  // payload bytes not yet loaded
    uint32_t wordsLoaded = 0;  // words taken into cache or lookahead, zero words included
};

// Does nothing when the reader or data is null or bytes is 0.
void initBitStream(bitfile* reader, const void* data, unsigned bytes);
// The next n bits (1 <= n <= 32), most significant first; n outside that range gives 0.
unsigned getBits(bitfile* reader, unsigned n);
unsigned get1Bit(bitfile* reader);
// Bits consumed since initBitStream.
int getAdvanceBits(const bitfile* reader);

}  // namespace Fulgor::sbr
