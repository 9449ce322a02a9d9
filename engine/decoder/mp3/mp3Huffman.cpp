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

// The four values of a count1 quadruple from its non-zero flags (v, w, x, y in bits 3 ... 0)
// and the four bits after its code, whose leading bits are the signs of the non-zero values.
struct Count1Values {
    int8_t value[4];
};
struct Count1LookupTable {
    Count1Values values[256];  // [flags << 4 | next four bits]
    uint8_t signBits[16];    // [flags]: sign bits used
};

constexpr Count1LookupTable makeCount1LookupTable() {
    Count1LookupTable lookup{};
    for (int flags = 0; flags < 16; ++flags) {
        int used = 0;
        for (int k = 0; k < 4; ++k) used += (flags >> (3 - k)) & 1;
        lookup.signBits[flags] = static_cast<uint8_t>(used);
        for (int next = 0; next < 16; ++next) {
            int sign = 0;
            for (int k = 0; k < 4; ++k) {
                int8_t v = 0;
                if ((flags >> (3 - k)) & 1) v = ((next >> (3 - sign++)) & 1) ? -1 : 1;
                lookup.values[(flags << 4) | next].value[k] = v;
            }
        }
    }
    return lookup;
}
constexpr Count1LookupTable Count1Lookup = makeCount1LookupTable();

inline int withSign(mp3detail::BitReader& bits, int value) {
    if (value == 0) return 0;
    return bits.read(1) ? -value : value;
}

// value negated when `sign` is -1 (0 leaves it).
inline int applySign(int value, int sign) { return (value ^ sign) - sign; }

// Decodes pairs into lines [from, to) with one table; false when the bits run past `limit`.
// Works on a copy of the reader so that its state stays in registers. The budget is checked once
// at the end: past the data the reader gives zeros, and a granule that overran is dropped whole.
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
    const int rootBits = info[2];
    const int linbits = info[0];
    mp3detail::BitReader bits = reader;
    for (int i = from; i < to; i += 2) {
        // A code (at most 19 bits) and two sign bits fit the 32 the reader holds after ensure32.
        bits.ensure32();
        int width = rootBits;
        uint32_t entry = table[bits.peek(width)];
        while (entry & MP3HuffmanSubtable) {
            bits.skipWithoutRefill(width);
            width = static_cast<int>((entry >> 24) & 15);
            entry = mp3HuffmanTable[(entry & 0xFFFFFFu) + bits.peek(width)];
        }
        const int codeBits = static_cast<int>((entry >> 8) & 31);
        int x = static_cast<int>((entry >> 4) & 15);
        int y = static_cast<int>(entry & 15);
        if (linbits != 0 && (entry & MP3HuffmanHasFifteen)) {
            bits.skipWithoutRefill(codeBits);
            if (x == 15) x += static_cast<int>(bits.read(linbits));
            x = withSign(bits, x);
            if (y == 15) y += static_cast<int>(bits.read(linbits));
            y = withSign(bits, y);
        } else {
            // The table gives where the sign bits lie and how many bits the code takes with
            // them, so the next code waits only for that count; a zero value ignores its "sign".
            x = applySign(x, bits.signAfter(codeBits));
            y = applySign(y, bits.signAfter(static_cast<int>((entry >> 24) & 31)));
            bits.skipWithoutRefill(static_cast<int>((entry >> 16) & 31));
        }
        lines[i] = x;
        lines[i + 1] = y;
    }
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

    // Count1 region: quadruples while one still fits below line 576 and bits remain.
    const uint8_t* quad = gi.count1table_select ? quadTable + 64 : quadTable;
    const int lookAhead = gi.count1table_select ? 4 : 6;
    int line = bigEnd;
    while (line <= Lines - 4 && bits.position() < limit) {
        bits.ensure32();  // a code of at most 6 bits and four signs
        const uint8_t entry = quad[bits.peek(lookAhead)];
        const int codeBits = entry >> 4;
        // The sign bits of the non-zero values follow in order: one lookup gives all four values,
        // and the code and its signs are skipped together.
        const int nonZero = entry & 15;
        const Count1Values& values = Count1Lookup.values[(nonZero << 4) | bits.peekAfter(codeBits, 4)];
        bits.skipWithoutRefill(codeBits + Count1Lookup.signBits[nonZero]);
        if (bits.position() > limit) break;  // the quadruple runs past the budget: dropped
        for (int k = 0; k < 4; ++k) lines[line + k] = values.value[k];
        line += 4;
    }
    context->nonZeroBound[channel] = line;
    std::fill(lines + line, lines + Lines, 0);

    *bitOffset = limit & 7;
    return limit >> 3;
}
