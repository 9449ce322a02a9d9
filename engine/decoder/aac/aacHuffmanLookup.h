#pragma once
// The two-level Huffman lookup of aacTables.h and the scale factor decode on a bit cache, inline
// for the loops that decode one codeword after another.
#include "decoder/aac/aacBitReader.h"
#include "decoder/aac/aacTables.h"

namespace Fulgor::aac {

inline uint32_t huffmanLookup(const uint32_t* table, uint32_t window) {
    uint32_t entry = table[window >> (32 - kHuffmanPrimaryBits)];
    if (entry & kHuffmanLink) {
        const int width = int(entry & 31);
        const uint32_t start = (entry & ~kHuffmanLink) >> 5;
        entry = table[start + ((window << kHuffmanPrimaryBits) >> (32 - width))];
    }
    return entry;
}

// One scale factor difference, -60..60 (codewords are at most 19 bits).
inline int decodeScaleFactor(BitCache& bits) {
    bits.fill();
    const uint32_t entry = huffmanLookup(kScaleFactorHuffman, bits.peek32());
    bits.skip(int(entry & 31));
    return int(entry >> 5) - 60;
}

}  // namespace Fulgor::aac
