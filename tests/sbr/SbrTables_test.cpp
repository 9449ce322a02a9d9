/*
 * Checks the constant tables the decoder relies on: that the committed source equals what the
 * generator script writes now, that the Huffman trees yield known values, and that chosen entries
 * of the numeric tables follow their formulas. The trees are walked by a small decoder of the
 * test's own, one bit at a time.
 */
#include "decoder/sbr/sbrTables.h"

#include <gtest/gtest.h>

#include "support/TestData.h"

using namespace fulgortest;

TEST(SbrTables, GeneratorOutputIsCommitted) {
    const std::string dir = makeTempDir("sbrtables");
    ASSERT_EQ(0, runCommand("python3 " + sourceDir() + "/tools/sbr-tables/gen_sbr_tables.py " + sharedDir() +
                            "/tables/sbr-ps " + dir + "/sbrTables.cpp"));
    const std::string fresh = readFile(dir + "/sbrTables.cpp");
    // Without this, two files that both read as empty would compare equal and pass.
    ASSERT_FALSE(fresh.empty());
    EXPECT_TRUE(fresh == readFile(sourceDir() + "/engine/decoder/sbr/sbrTables.cpp"))
        << "rerun tools/sbr-tables/gen_sbr_tables.py and commit engine/decoder/sbr/sbrTables.cpp";
    runCommand("rm -rf " + dir);
}

namespace {

// Decodes one value from a bit string with a node-pair tree; sets used to the bits taken.
int decode(const signed char* tree, const char* bits, int* used) {
    int node = 0;
    for (int i = 0; bits[i]; ++i) {
        // Each node is a pair of entries, the first for bit 0 and the second for bit 1. A negative
        // entry is a leaf, holding the value less the bias; others give the next node's index.
        const int entry = tree[2 * node + (bits[i] - '0')];
        if (entry < 0) {
            *used = i + 1;
            return entry + Fulgor::sbr::sbrHuffmanLeafBias;
        }
        node = entry;
    }
    *used = -1;
    return 0;
}

}  // namespace

// A few codewords taken from the standard's books (value: codeword).
TEST(SbrTables, HuffmanTreesDecodeKnownCodewords) {
    struct Case {
        const signed char* tree;
        const char* bits;
        int value;
        int length;
    };
    const Case cases[] = {
        {Fulgor::sbr::tHuffmanEnv1_5dB, "00", 0, 2},
        {Fulgor::sbr::tHuffmanEnv1_5dB, "01", -1, 2},
        {Fulgor::sbr::tHuffmanEnv1_5dB, "101", -2, 3},
        {Fulgor::sbr::fHuffmanEnv1_5dB, "100", 1, 3},
        {Fulgor::sbr::tHuffmanNoise3_0dB, "110", -1, 3},
        {Fulgor::sbr::tHuffmanNoise3_0dB, "0", 0, 1},
        {Fulgor::sbr::psHuffIidDf, "101", -1, 3},
        {Fulgor::sbr::psHuffIccDf, "10", 1, 2},
        {Fulgor::sbr::psHuffIpdDf, "000", 1, 3},
    };
    for (const Case& c : cases) {
        int used = 0;
        EXPECT_EQ(c.value, decode(c.tree, c.bits, &used)) << c.bits;
        // Also catches a codeword that ends before a leaf: decode then returns 0, a valid value
        // for "00", but sets used to -1.
        EXPECT_EQ(c.length, used) << c.bits;
    }
}

TEST(SbrTables, DequantisationRules) {
    EXPECT_FLOAT_EQ(64.0f, Fulgor::sbr::dequantTab[0]);
    EXPECT_FLOAT_EQ(64.0f * 1.41421356f, Fulgor::sbr::dequantTab[64]);
    // Index 6 stands for a ratio of 2^(6 - 6) = 1, and 1 / (1 + 1) = 0.5.
    EXPECT_FLOAT_EQ(0.5f, Fulgor::sbr::divTab[6]);
    EXPECT_FLOAT_EQ(0.5f, Fulgor::sbr::panTab[12]);
    EXPECT_FLOAT_EQ(1.0f / (1.0f + 2.0f / 2.0f), Fulgor::sbr::divTabCoupling[6][6]);
    EXPECT_FLOAT_EQ(0.0f, Fulgor::sbr::qmfWindow[640]);
    EXPECT_FLOAT_EQ(0.8537385600f, Fulgor::sbr::qmfWindow[320]);
}
