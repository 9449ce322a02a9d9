// Huffman decoding of scale factors and spectral values.
//
// Every codeword is found with one 32-bit peek and at most two table lookups (a 9-bit first
// level and a per-prefix second level, see aacTables.h); the sign bits of unsigned books are
// taken from the same peek, and codeword and signs are consumed together as the table says.
#include "decoder/aac/aacHuffmanLookup.h"
#include "decoder/aac/aacStages.h"

namespace Fulgor::aac {
namespace {

inline constexpr int kMaxEscapeOnes = 8;  // magnitudes up to 8191

// An escaped magnitude of book 11: N ones, a zero, then an (N+4)-bit word; at most 21 bits, so
// one filled cache holds it.
inline bool readEscape(BitCache& bits, int32_t& magnitude) {
    bits.fill();
    const uint32_t window = bits.peek32();
    const int ones = window == 0xFFFFFFFFu ? 32 : __builtin_clz(~window);
    if (ones > kMaxEscapeOnes) return false;
    const uint32_t word = (window << (ones + 1)) >> (32 - (ones + 4));
    bits.skip(2 * ones + 5);
    magnitude = int32_t((1u << (ones + 4)) + word);
    return true;
}

// Values as magnitude and sign mask (0 or -1): written as they are, or dequantised through the
// row of small magnitudes (escaped magnitudes, 16 and up, the long way).
struct Dequantizer {
    const int32_t* row;
    int scaleFactor;
};

template <bool Dequant, bool Escape>
inline int32_t outputValue(int32_t magnitude, int32_t negative, const Dequantizer& dq) {
    if constexpr (!Dequant) {
        return (magnitude ^ negative) - negative;
    } else {
        if (Escape && magnitude >= 16) return AACDequantizeValue((magnitude ^ negative) - negative, dq.scaleFactor);
        return (dq.row[magnitude] ^ negative) - negative;
    }
}

template <int Dimension, bool Signed, bool Escape, bool Dequant>
bool unpack(const uint32_t* table, BitCache& bits, int count, int32_t* out, const Dequantizer& dq) {
    // Codeword and sign bits take at most 20 bits, within the 32 of a filled cache.
    for (int i = 0; i < count; i += Dimension) {
        bits.fill();
        const uint32_t window = bits.peek32();
        const uint32_t entry = huffmanLookup(table, window);
        const int length = int(entry & 31);
        const uint32_t payload = entry >> 5;
        int32_t magnitude[Dimension], negative[Dimension];
        if constexpr (Signed) {
            for (int j = 0; j < Dimension; j++) {
                const int32_t v = int32_t((payload >> (5 * j)) & 31) - kSpectrumValueBias;
                negative[j] = v >> 31;
                magnitude[j] = (v ^ negative[j]) - negative[j];
            }
            bits.skip(length);
        } else {
            // One sign bit per non-zero value, in order, right after the codeword (the length
            // field counts them too); taken without branches, since signs are as good as random.
            bits.skip(length);
            uint32_t signs = window << ((payload >> kSpectrumCodeLengthShift) & 31);
            for (int j = 0; j < Dimension; j++) {
                magnitude[j] = int32_t((payload >> (5 * j)) & 31) - kSpectrumValueBias;
                const uint32_t nonZero = magnitude[j] != 0;
                negative[j] = -int32_t((signs >> 31) & nonZero);
                signs <<= nonZero;
            }
        }
        if constexpr (Escape) {
            for (int j = 0; j < Dimension; j++)
                if (magnitude[j] == 16 && !readEscape(bits, magnitude[j])) return false;
        }
        for (int j = 0; j < Dimension; j++) out[i + j] = outputValue<Dequant, Escape>(magnitude[j], negative[j], dq);
    }
    return true;
}

// The runs of one book in order through one bit cache; a failed run ends the decoding there.
template <int Dimension, bool Signed, bool Escape, bool Dequant>
bool unpackRuns(const uint32_t* table, BitReader& reader, const SpectrumRun* runs, int count) {
    BitCache bits(reader);
    bool ok = true;
    for (int i = 0; i < count && ok; i++) {
        const Dequantizer dq{Dequant ? AACDequantizedSmall(runs[i].scaleFactor) : nullptr, runs[i].scaleFactor};
        ok = unpack<Dimension, Signed, Escape, Dequant>(table, bits, runs[i].count, runs[i].out, dq);
    }
    bits.commit(reader);
    return ok;
}

template <bool Dequant>
bool unpackBook(int book, BitReader& reader, const SpectrumRun* runs, int count) {
    const uint32_t* table = kSpectrumHuffman + kSpectrumHuffmanStart[book];
    switch (book) {
        case 1: case 2: return unpackRuns<4, true, false, Dequant>(table, reader, runs, count);
        case 3: case 4: return unpackRuns<4, false, false, Dequant>(table, reader, runs, count);
        case 5: case 6: return unpackRuns<2, true, false, Dequant>(table, reader, runs, count);
        case 7: case 8: case 9: case 10: return unpackRuns<2, false, false, Dequant>(table, reader, runs, count);
        case 11: return unpackRuns<2, false, true, Dequant>(table, reader, runs, count);
        default: return false;
    }
}

}  // namespace

int AACDecodeOneScaleFactor(BitReader& reader) {
    const uint32_t entry = huffmanLookup(kScaleFactorHuffman, reader.peek32());
    reader.skip(int(entry & 31));
    return int(entry >> 5) - 60;
}

bool AACUnpackSpectrumRuns(int book, BitReader& reader, const SpectrumRun* runs, int count, bool dequantize) {
    return dequantize ? unpackBook<true>(book, reader, runs, count) : unpackBook<false>(book, reader, runs, count);
}

}  // namespace Fulgor::aac
