/*
 * Checks the SBR decoder's MSB-first bit reader against hand-worked values and against a plain
 * model that takes one bit at a time. initBitStream sets up a bitfile, and each getBits call then
 * moves the position that getAdvanceBits reports, so successive reads depend on each other. Reads
 * beyond the data are expected to give zeros.
 */
#include "decoder/sbr/sbrBitReader.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Fulgor::sbr;

TEST(SbrBitReader, ReadsMostSignificantBitFirstAcrossWords) {
    const uint8_t data[] = {0xA5, 0x0F, 0xF0, 0x3C, 0x81, 0x7E, 0x55, 0xAA, 0xC3, 0x12};
    bitfile bf;
    initBitStream(&bf, data, sizeof data);
    EXPECT_EQ(1u, get1Bit(&bf));
    // 0xA5 is 1010 0101: once the leading 1 is taken, 010 0101 remains, which is 0x25.
    EXPECT_EQ(0x25u, getBits(&bf, 7));
    EXPECT_EQ(0x0FF03u, getBits(&bf, 20));
    EXPECT_EQ(28, getAdvanceBits(&bf));
    // 4 bits left in the first word, 28 from the second.
    EXPECT_EQ(0xC817E55Au, getBits(&bf, 32));
    EXPECT_EQ(60, getAdvanceBits(&bf));
    EXPECT_EQ(0xAC3120u, getBits(&bf, 24));  // the tail, then zero fill
}

TEST(SbrBitReader, MatchesABitByBitReadingForEveryWidth) {
    std::vector<uint8_t> data(37);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 73 + 19);
    auto bitAt = [&](size_t pos) -> unsigned {
        return pos / 8 < data.size() ? (data[pos / 8] >> (7 - pos % 8)) & 1u : 0u;
    };
    // Each width starts again at bit 0, so reads straddle word borders at different offsets; 37
    // bytes also leave the last word partly filled.
    for (unsigned width = 1; width <= 32; ++width) {
        bitfile bf;
        initBitStream(&bf, data.data(), static_cast<unsigned>(data.size()));
        size_t pos = 0;
        // Reads past the end to check the zero fill.
        while (pos < data.size() * 8 + 64) {
            uint64_t expect = 0;
            for (unsigned b = 0; b < width; ++b) expect = (expect << 1) | bitAt(pos + b);
            ASSERT_EQ(expect, getBits(&bf, width)) << "width " << width << " at " << pos;
            pos += width;
            ASSERT_EQ(static_cast<int>(pos), getAdvanceBits(&bf));
        }
    }
}

TEST(SbrBitReader, ShortPayloadsAndNullInputsAreSafe) {
    const uint8_t one[] = {0xC0};
    bitfile bf;
    initBitStream(&bf, one, 1);
    EXPECT_EQ(3u, getBits(&bf, 2));
    EXPECT_EQ(0u, getBits(&bf, 32));
    EXPECT_EQ(0u, getBits(&bf, 0));
    EXPECT_EQ(0u, getBits(&bf, 33));

    bitfile untouched;
    // Null data or a zero length gives an empty stream, whose position stays 0 even after 8 bits
    // are requested.
    initBitStream(&untouched, nullptr, 4);
    initBitStream(&untouched, one, 0);
    initBitStream(nullptr, one, 1);
    EXPECT_EQ(0u, getBits(&untouched, 8));
    EXPECT_EQ(0, getAdvanceBits(&untouched));
}
