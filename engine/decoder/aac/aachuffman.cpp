// Huffman decoding of scale factors and spectral values.
//
// Every codeword is found with one 32-bit peek and at most two table lookups (a 9-bit first
// level and a per-prefix second level, see aactables.h); the sign bits of unsigned books are
// taken from the same peek, and codeword and signs are consumed together.
#include "decoder/aac/aacStages.h"
#include "decoder/aac/aactables.h"

namespace Fulgor::aac {
namespace {

inline uint32_t lookup(const uint32_t* table, uint32_t window) {
    uint32_t entry = table[window >> (32 - kHuffmanPrimaryBits)];
    if (entry & kHuffmanLink) {
        const int width = int(entry & 31);
        const uint32_t start = (entry & ~kHuffmanLink) >> 5;
        entry = table[start + ((window << kHuffmanPrimaryBits) >> (32 - width))];
    }
    return entry;
}

inline constexpr int kMaxEscapeOnes = 8;  // magnitudes up to 8191

// An escaped magnitude of book 11: N ones, a zero, then an (N+4)-bit word.
inline bool readEscape(BitReader& reader, int32_t& magnitude) {
    const uint32_t window = reader.peek32();
    const int ones = window == 0xFFFFFFFFu ? 32 : __builtin_clz(~window);
    if (ones > kMaxEscapeOnes) return false;
    reader.skip(ones + 1);
    magnitude = int32_t((1u << (ones + 4)) + reader.read(ones + 4));
    return true;
}

template <int Dimension, bool Signed, bool Escape>
bool unpack(const uint32_t* table, BitReader& reader, int count, int32_t* out) {
    for (int i = 0; i < count; i += Dimension) {
        const uint32_t window = reader.peek32();
        const uint32_t entry = lookup(table, window);
        const int length = int(entry & 31);
        const uint32_t payload = entry >> 5;
        int32_t v[Dimension];
        for (int j = 0; j < Dimension; j++) v[j] = int32_t((payload >> (5 * j)) & 31) - kSpectrumValueBias;
        if constexpr (Signed) {
            reader.skip(length);
        } else {
            // One sign bit per non-zero value, in order, right after the codeword; taken
            // without branches, since signs are as good as random.
            uint32_t signs = window << length;
            int signBits = 0;
            for (int j = 0; j < Dimension; j++) {
                const uint32_t nonZero = v[j] != 0;
                const int32_t negative = -int32_t((signs >> 31) & nonZero);
                v[j] = (v[j] ^ negative) - negative;
                signs <<= nonZero;
                signBits += int(nonZero);
            }
            reader.skip(length + signBits);
        }
        if constexpr (Escape) {
            for (int j = 0; j < Dimension; j++) {
                if (v[j] == 16 || v[j] == -16) {
                    int32_t magnitude;
                    if (!readEscape(reader, magnitude)) return false;
                    v[j] = v[j] < 0 ? -magnitude : magnitude;
                }
            }
        }
        for (int j = 0; j < Dimension; j++) out[i + j] = v[j];
    }
    return true;
}

}  // namespace

int AACDecodeOneScaleFactor(BitReader& reader) {
    const uint32_t entry = lookup(kScaleFactorHuffman, reader.peek32());
    reader.skip(int(entry & 31));
    return int(entry >> 5) - 60;
}

bool AACUnpackSpectrum(int book, BitReader& reader, int count, int32_t* out) {
    const uint32_t* table = kSpectrumHuffman + kSpectrumHuffmanStart[book];
    switch (book) {
        case 1: case 2: return unpack<4, true, false>(table, reader, count, out);
        case 3: case 4: return unpack<4, false, false>(table, reader, count, out);
        case 5: case 6: return unpack<2, true, false>(table, reader, count, out);
        case 7: case 8: case 9: case 10: return unpack<2, false, false>(table, reader, count, out);
        case 11: return unpack<2, false, true>(table, reader, count, out);
        default: return false;
    }
}

}  // namespace Fulgor::aac
