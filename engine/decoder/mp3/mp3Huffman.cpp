// see mp3DecodeContext.h
//
// Huffman decoding of one granule and channel: three big-value regions of (x, y) pairs, then the
// count1 region of quadruples. The reader is bounded to the budget's bytes; consuming more bits
// than the budget in a big-value region fails the granule, and a quadruple that would pass the
// budget is dropped. The read position always ends exactly `huffmanBits` bits on, whatever the
// codes used, so stuffing and ancillary bits are skipped.
#include <algorithm>
#include <cstring>

#include "decoder/mp3/mp3BitReader.h"
#include "decoder/mp3/mp3DecodeContext.h"
#include "decoder/mp3/mp3Tables.h"

namespace {

constexpr int Lines = 576;
constexpr int BlockTypeShort = 2;

inline int withSign(mp3detail::BitReader& bits, int value) {
    if (value == 0) return 0;
    return bits.read(1) ? -value : value;
}

// value negated when `sign` is -1 (0 leaves it).
inline int applySign(int value, int sign) { return (value ^ sign) - sign; }

// The leaf under a subtable entry of the lookup, reading past the bits the level above used.
inline uint32_t subtableLeaf(mp3detail::BitReader& bits, uint32_t entry, int width) {
    do {
        bits.skipWithoutRefill(width);
        width = static_cast<int>((entry >> 24) & 15);
        entry = mp3HuffmanTable[(entry & 0xFFFFFFu) + bits.peek(width)];
    } while (entry & MP3HuffmanSubtable);
    return entry;
}

// Pairs into lines [from, to) with one table; `Escapes` when the table has linbits. The reader
// is a copy of the caller's, so that its state stays in registers.
template <bool Escapes>
void decodePairs(mp3detail::BitReader& bits, int* lines, int from, int to, const uint32_t* table, int rootBits,
                 int linbits) {
    const int rootShift = 64 - rootBits;
    for (int i = from; i < to; i += 2) {
        // A code (at most 19 bits) and two sign bits fit the 32 the reader holds after ensure32.
        bits.ensure32();
        uint32_t entry = table[bits.peekBy(rootShift)];
        if (entry & MP3HuffmanSubtable) [[unlikely]]
            entry = subtableLeaf(bits, entry, rootBits);
        int x = static_cast<int>((entry >> 4) & 15);
        int y = static_cast<int>(entry & 15);
        if constexpr (Escapes) {
            if (entry & MP3HuffmanHasFifteen) {
                bits.skipWithoutRefill(static_cast<int>((entry >> 8) & 31));
                if (x == 15) x += static_cast<int>(bits.read(linbits));
                x = withSign(bits, x);
                if (y == 15) y += static_cast<int>(bits.read(linbits));
                lines[i] = x;
                lines[i + 1] = withSign(bits, y);
                continue;
            }
        }
        // The table gives where the sign bits lie and how many bits the code takes with them, so
        // the next code waits only for that count; a zero value ignores its "sign".
        x = applySign(x, bits.signAfter(static_cast<int>((entry >> 8) & 31)));
        y = applySign(y, bits.signAfter(static_cast<int>((entry >> 24) & 31)));
        bits.skipWithoutRefill(static_cast<int>((entry >> 16) & 31));
        lines[i] = x;
        lines[i + 1] = y;
    }
}

// Decodes pairs into lines [from, to) with one table; false when the bits run past `limit`.
// The budget is checked once at the end: past the data the reader gives zeros, and a granule
// that overran is dropped whole.
bool decodeRegion(mp3detail::BitReader& reader, int* lines, int from, int to, int tableSelect, int limit) {
    if (from >= to) return true;
    const uint8_t* info = mp3HuffmanTableInformation[tableSelect];
    const int kind = info[1];
    if (kind == MP3HuffmanKindInvalid) return false;
    if (kind == MP3HuffmanKindZero) {
        std::fill(lines + from, lines + to, 0);
        return true;
    }
    const uint32_t* table = mp3HuffmanTable + mp3HuffmanTableOffset[tableSelect];
    mp3detail::BitReader bits = reader;
    if (info[0] != 0)
        decodePairs<true>(bits, lines, from, to, table, info[2], info[0]);
    else
        decodePairs<false>(bits, lines, from, to, table, info[2], 0);
    reader = bits;
    return bits.position() <= limit;
}

}  // namespace

int MP3DecodeHuffman(mp3DecodeContext* context, const unsigned char* data, int* bitOffset, int huffmanBits,
                     int granule, int channel) {
    if (huffmanBits < 0) return -1;
    const mp3GranuleInfo& gi = context->granuleInfo[granule][channel];
    const int32_t* row = context->sfBandRow;
    int* lines = context->spectrum + channel * MP3SpectrumStride;

    const int start = *bitOffset;
    const int limit = start + huffmanBits;
    mp3detail::BitReader bits(data, start, data + (limit + 7) / 8);

    const int bigEnd = std::min(2 * gi.big_values, Lines);
    int region1, region2;
    if (gi.window_switching_flag && gi.block_type == BlockTypeShort) {
        region1 = gi.mixed_block_flag ? row[std::min(gi.region0_count + 1, 22)]
                                      : 3 * row[MP3SfBandShortStart + std::min((gi.region0_count + 1) / 3, 13)];
        region2 = Lines;
    } else {
        region1 = row[std::min(gi.region0_count + 1, 22)];
        region2 = row[std::min(gi.region0_count + gi.region1_count + 2, 22)];
    }
    region1 = std::min(region1, bigEnd);
    region2 = std::min(std::max(region2, region1), bigEnd);

    if (!decodeRegion(bits, lines, 0, region1, gi.table_select[0], limit) ||
        !decodeRegion(bits, lines, region1, region2, gi.table_select[1], limit) ||
        !decodeRegion(bits, lines, region2, bigEnd, gi.table_select[2], limit))
        return -1;

    // Count1 region: quadruples while one still fits below line 576 and bits remain. One
    // look-ahead of the code and its sign bits gives the four values and the bits to skip.
    const int8_t (*quadValues)[4] = mp3Count1Values[gi.count1table_select ? 1 : 0];
    const uint8_t* quadBits = mp3Count1Bits[gi.count1table_select ? 1 : 0];
    int line = bigEnd;
    while (line <= Lines - 4 && bits.position() < limit) {
        bits.ensure32();
        const uint32_t index = bits.peekBy(64 - MP3Count1LookAhead);
        bits.skipWithoutRefill(quadBits[index]);
        if (bits.position() > limit) break;  // the quadruple runs past the budget: dropped
        for (int k = 0; k < 4; ++k) lines[line + k] = quadValues[index][k];
        line += 4;
    }
    context->nonZeroBound[channel] = line;
    std::fill(lines + line, lines + Lines, 0);

    *bitOffset = limit & 7;
    return limit >> 3;
}
