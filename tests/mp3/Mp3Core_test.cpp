// Edge cases of the fixed-point core and the frame driver on crafted inputs.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "Mp3TestStreams.h"
#include "decoder/mp3/mp3DecodeContext.h"
#include "decoder/mp3/mp3FrameHeader.h"
#include "decoder/mp3/mp3Tables.h"
#include "support/TestData.h"

namespace {

// Feeds hand-made bytes to single stages of the fixed-point core (header, side information, scale
// factors, Huffman data, dequantisation), then runs the frame driver on real streams. The core
// tests fill a zeroed mp3DecodeContext themselves and call one stage directly, so the fields an
// earlier stage would have set must be written first. Positions pass between stages as a returned
// byte count plus a bit offset. The driver tests keep one decoder and a moving cursor, because the
// outcome of a frame depends on the frames decoded before it.
struct Header {
    unsigned char bytes[4];
    int expected;
    int modeExtension;
};

TEST(Mp3Core, FrameHeader) {
    // The expected value is the header length, or -1 on refusal. A clear low bit in the second
    // byte announces a CRC, so 0xFA gives 4 + 2 = 6. In the last byte the top two bits are the
    // mode and the next two the extension: 0x64 is 01 10, joint stereo with extension 2, while
    // 0xB4 is 10 11, where the set extension bits must still come out as 0.
    const Header cases[] = {
        {{0xFF, 0xFB, 0x90, 0x44}, 4, 0},  // stereo: mode extension bits ignored
        {{0xFF, 0xFA, 0x90, 0x64}, 6, 2},  // CRC, joint stereo with mid/side
        {{0xFF, 0xFB, 0x90, 0x54}, 4, 1},  // joint stereo with intensity
        {{0xFF, 0xFB, 0x90, 0xB4}, 4, 0},  // dual channel
        {{0xFE, 0xFB, 0x90, 0x44}, -1, 0},
        {{0xFF, 0xFB, 0x9C, 0x44}, -1, 0},  // sample-rate index 3
        {{0xFF, 0xFB, 0xF0, 0x44}, -1, 0},  // bit-rate index 15
        {{0xFF, 0xF9, 0x90, 0x44}, -1, 0},  // reserved layer
    };
    for (const Header& h : cases) {
        mp3DecodeContext c{};
        EXPECT_EQ(MP3UnpackFrameHeader(&c, h.bytes), h.expected);
        if (h.expected > 0) {
            EXPECT_EQ(c.mode_extension, h.modeExtension);
        }
    }
    mp3DecodeContext c{};
    const unsigned char mono[4] = {0xFF, 0xFB, 0x90, 0xC4};
    ASSERT_EQ(MP3UnpackFrameHeader(&c, mono), 4);
    EXPECT_EQ(c.channels, 1);
    EXPECT_EQ(c.granules, 2);
    // The unpacker and the driver's gate differ on purpose here: 0xF3 marks MPEG-2 Layer III,
    // which MP3UnpackFrameHeader parses as version 1 with a single granule, yet mp3AcceptHeader
    // turns it away.
    const unsigned char mpeg2[4] = {0xFF, 0xF3, 0x90, 0x44};
    ASSERT_EQ(MP3UnpackFrameHeader(&c, mpeg2), 4);
    EXPECT_EQ(c.version, 1);
    EXPECT_EQ(c.granules, 1);
    EXPECT_FALSE(Fulgor::mp3AcceptHeader(mpeg2));
    const unsigned char freeFormat[4] = {0xFF, 0xFB, 0x00, 0x44};
    EXPECT_FALSE(Fulgor::mp3AcceptHeader(freeFormat));
}

// MSB-first bit writer for crafted side information and main data.
class Bits {
public:
    // Appends the low `count` bits of value. A zero byte is added whenever `used` reaches a
    // multiple of 8, so just the 1 bits need setting and the last byte is padded with zeros.
    void put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (used % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() = static_cast<unsigned char>(bytes.back() | (0x80 >> (used % 8)));
            ++used;
        }
    }
    std::vector<unsigned char> bytes;
    int used = 0;
};

// The forbidden combination must not fail the parse: the side information is still consumed in
// full, and the granule is made silent by clearing its lengths. The non-zero 500, 100 and 9
// written below prove that the fields are cleared, not merely left at zero.
TEST(Mp3Core, WindowSwitchingWithBlockTypeZeroIsSilent) {
    mp3DecodeContext c{};
    c.channels = 1;
    Bits b;
    b.put(0, 9);  // main_data_begin
    b.put(0, 5);
    b.put(0, 4);  // scfsi
    for (int gr = 0; gr < 2; ++gr) {
        b.put(500, 12);  // part2_3_length
        b.put(100, 9);   // big_values
        b.put(150, 8);
        b.put(9, 4);
        b.put(1, 1);  // window switching
        b.put(0, 2);  // block type 0: forbidden
        b.put(0, 1);
        b.put(0, 10);
        b.put(0, 9);
        b.put(0, 3);
    }
    // Mono side information is 18 shared bits plus 59 per granule: 18 + 2 * 59 = 136 bits, exactly
    // 17 bytes.
    b.bytes.resize(17);
    ASSERT_EQ(MP3UnpackSideInfo(&c, b.bytes.data()), 17);
    for (int gr = 0; gr < 2; ++gr) {
        EXPECT_EQ(c.granuleInfo[gr][0].part2_3_length, 0);
        EXPECT_EQ(c.granuleInfo[gr][0].big_values, 0);
        EXPECT_EQ(c.granuleInfo[gr][0].scalefac_compress, 0);
    }
}

class Mp3Huffman : public testing::Test {
protected:
    void SetUp() override {
        // The fill value 77 makes untouched lines visible: a zero afterwards was written by the
        // decoder, and a 77 was not overwritten.
        spectrum.assign(2 * MP3SpectrumStride, 77);
        c.spectrum = spectrum.data();
        c.sfBandRow = MP3sfBandTable[0][0];
        c.channels = 1;
    }
    // Decodes granule 0 of channel 0, beginning `start` bits into the first byte. The result is
    // the number of whole bytes passed, and bitOffset then holds the remaining bits.
    int decode(const std::vector<unsigned char>& data, int bits, int start = 0) {
        bitOffset = start;
        return MP3DecodeHuffman(&c, data.data(), &bitOffset, bits, 0, 0);
    }
    mp3GranuleInfo& gi() { return c.granuleInfo[0][0]; }
    std::vector<int> spectrum;
    mp3DecodeContext c{};
    int bitOffset = 0;
};

TEST_F(Mp3Huffman, ReadPositionEndsExactlyAtBudget) {
    // Table 1 codes (0, 0) as the single bit 1: 288 pairs take 288 bits of a 403-bit budget.
    gi().big_values = 400;  // above 288: at most 576 lines
    gi().table_select[0] = gi().table_select[1] = gi().table_select[2] = 1;
    gi().region0_count = 3;
    gi().region1_count = 3;
    const std::vector<unsigned char> ones(64, 0xFF);
    // The codes themselves end after 3 + 288 = 291 bits, which would be 36 bytes + 3 bits. The
    // position must instead follow the budget, so that unused bits are skipped and the next
    // granule starts in the right place.
    EXPECT_EQ(decode(ones, 403, 3), 50);  // 3 + 403 = 406 bits = 50 bytes + 6 bits
    EXPECT_EQ(bitOffset, 6);
    // The bound follows the lines covered by codes, not their values: it is 576 although every
    // line decoded to zero.
    EXPECT_EQ(c.nonZeroBound[0], 576);
    for (int i = 0; i < 576; ++i) ASSERT_EQ(spectrum[i], 0) << i;
    EXPECT_EQ(spectrum[576], 77);  // nothing written past the granule
}

TEST_F(Mp3Huffman, Count1NeverStartsPastLine572) {
    gi().big_values = 287;  // big values end at line 574: no quadruple fits
    gi().table_select[0] = gi().table_select[1] = gi().table_select[2] = 1;
    gi().count1table_select = 1;
    const std::vector<unsigned char> ones(128, 0xFF);
    EXPECT_EQ(decode(ones, 800), 100);
    EXPECT_EQ(c.nonZeroBound[0], 574);
    EXPECT_EQ(spectrum[574], 0);
    EXPECT_EQ(spectrum[575], 0);

    gi().big_values = 0;  // table B: 1111 is the all-zero quadruple
    EXPECT_EQ(decode(ones, 1000), 125);
    EXPECT_EQ(c.nonZeroBound[0], 576);
}

TEST_F(Mp3Huffman, FailsOnOverrunNegativeBudgetAndUndefinedTables) {
    gi().big_values = 10;
    gi().table_select[0] = gi().table_select[1] = gi().table_select[2] = 1;
    gi().region0_count = 15;
    gi().region1_count = 7;  // region index past the table: clamped, not read out of bounds
    const std::vector<unsigned char> ones(16, 0xFF);
    EXPECT_EQ(decode(ones, 5), -1);   // ten pairs need ten bits
    EXPECT_EQ(decode(ones, -1), -1);  // scale factors took more than part2_3_length
    // Tables 4 and 14 are not defined by the standard. Ten pairs are 20 lines, which all lie in
    // region 0, so changing its table is enough to reach the failure.
    gi().table_select[0] = 4;
    EXPECT_EQ(decode(ones, 100), -1);
    gi().table_select[0] = 14;
    EXPECT_EQ(decode(ones, 100), -1);
}

TEST(Mp3Core, ScaleFactorSelectionCopiesWithoutReadingBits) {
    mp3DecodeContext c{};
    c.channels = 1;
    for (int gr = 0; gr < 2; ++gr) {
        c.granuleInfo[gr][0].scalefac_compress = 15;  // slen 4, 3
        c.granuleInfo[gr][0].part2_3_length = 200;
    }
    // Varied bytes matter because the context starts zeroed: with zero data, a copy that never
    // happened would compare equal.
    std::vector<unsigned char> data(64);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 37 + 11);
    int bitOffset = 0;
    const int bytes = MP3UnpackScaleFactors(&c, data.data(), &bitOffset, 512, 0, 0);
    // Compress value 15 spends 4 bits on each of 11 bands and 3 on each of 10: 44 + 30 = 74 bits,
    // returned as 9 bytes + 2 bits.
    EXPECT_EQ(bytes * 8 + bitOffset, 11 * 4 + 10 * 3);
    // With all four selection flags set, granule 1 reuses every band group of granule 0, so the
    // call must report 0 bytes and leave the bit offset alone.
    for (int g = 0; g < 4; ++g) c.scfsi[0][g] = 1;
    bitOffset = 2;
    EXPECT_EQ(MP3UnpackScaleFactors(&c, data.data() + 5, &bitOffset, 512, 1, 0), 0);
    EXPECT_EQ(bitOffset, 2);
    EXPECT_EQ(0, std::memcmp(c.scaleFactors[0][0] + MP3ScaleFactorsLong, c.scaleFactors[1][0] + MP3ScaleFactorsLong, 23));
    // Nothing was spent on scale factors, so the whole part2_3_length of 200 is left for the
    // Huffman data.
    EXPECT_EQ(c.part23Bits[1][0], 200);
}

TEST(Mp3Core, NegativeExponentsSaturateInsteadOfWrapping) {
    const int source[6] = {8206, -8206, 16, -63, 1, 0};
    int out[6];
    // Global gain 255 gives the exponent 210 - 255 = -45.
    fastDequantBlock(source, out, 6, -45);
    EXPECT_EQ(out[0], INT32_MAX);
    // The negative limit is -INT32_MAX rather than INT32_MIN, which keeps the range symmetric:
    // INT32_MIN has no positive counterpart in 32 bits.
    EXPECT_EQ(out[1], -INT32_MAX);
    EXPECT_EQ(out[2], INT32_MAX);
    EXPECT_EQ(out[3], -INT32_MAX);
    EXPECT_GT(out[4], 0);
    EXPECT_EQ(out[5], 0);
    // 1 at exponent 0 is 1.0 in Q25; 8 at exponent 0 is 16.0.
    const int unit[2] = {1, -8};
    fastDequantBlock(unit, out, 2, 0);
    // Magnitudes are raised to the power 4/3, so 8 becomes 16, and the sign is put back
    // afterwards.
    EXPECT_EQ(out[0], 1 << 25);
    EXPECT_EQ(out[1], -(16 << 25));
}

TEST(Mp3Driver, GateSearchAndShortInput) {
    const std::string stream = fulgortest::readFile(fulgortest::testDataPath("mp3-iso/l3-compl.bit"));
    ASSERT_GT(stream.size(), 2000u);
    std::string bytes = "garbage!" + stream;
    Fulgor::mp3Decoder decoder;
    short out[2 * 1152];
    auto* cursor = reinterpret_cast<unsigned char*>(bytes.data());
    EXPECT_EQ(decoder.decodeFrame(nullptr, &cursor, 5, out), Fulgor::musicFlowDecoder::FrameNeedMore);
    // Without a skip counter the driver does not search: a header must stand right at the cursor.
    // The cursor stays where it was, so the caller can try again.
    EXPECT_EQ(decoder.decodeFrame(nullptr, &cursor, 1000, out), Fulgor::musicFlowDecoder::FrameInvalid);
    EXPECT_EQ(cursor, reinterpret_cast<unsigned char*>(bytes.data()));
    int skipped = -1;
    // With a counter the search passes the 8 garbage bytes, but the 42 bytes left are less than a
    // frame. The skip is reported even though nothing was decoded.
    EXPECT_EQ(decoder.decodeFrame(&skipped, &cursor, 50, out), Fulgor::musicFlowDecoder::FrameNeedMore);
    EXPECT_EQ(skipped, 8);
    cursor = reinterpret_cast<unsigned char*>(bytes.data());
    EXPECT_EQ(decoder.decodeFrame(&skipped, &cursor, static_cast<int>(bytes.size()), out), Fulgor::musicFlowDecoder::FrameDecoded);
    EXPECT_EQ(skipped, 8);
    auto* first = reinterpret_cast<unsigned char*>(bytes.data()) + 8;
    EXPECT_EQ(cursor, first + Fulgor::mp3FrameBytes(first));
    EXPECT_EQ(decoder.samplerate(), Fulgor::mp3HeaderSamplerate(first));
}

TEST(Mp3Driver, BackReferenceAfterResetIsABadFrameAndDecodingGoesOn) {
    std::string stream = fulgortest::readFile(fulgortest::testDataPath("mp3-iso/l3-sin1k0db.bit"));
    auto* start = reinterpret_cast<unsigned char*>(stream.data());
    auto* end = start + stream.size();
    // Find a frame whose main data begins in an earlier frame.
    unsigned char* frame = start;
    int found = 0;
    for (unsigned char* p = start; p + 40 < end; ++p) {
        if (!Fulgor::mp3AcceptHeader(p)) continue;
        const unsigned char* side = p + ((p[1] & 1) ? 4 : 6);
        // main_data_begin is the first 9 bits of the side information: all of byte 0 and the top
        // bit of byte 1. It counts how many bytes before this frame the main data starts.
        const int mainDataBegin = (side[0] << 1) | (side[1] >> 7);
        // The first four accepted frames are passed over, so the chosen one lies well inside the
        // stream.
        if (found++ > 3 && mainDataBegin > 0) {
            frame = p;
            break;
        }
        // Together with the loop's ++p this lands on the next header.
        p += Fulgor::mp3FrameBytes(p) - 1;
    }
    ASSERT_NE(frame, start);
    Fulgor::mp3Decoder decoder;
    short out[2 * 1152];
    unsigned char* cursor = frame;
    // A new decoder holds no earlier main data, so the back reference cannot be met.
    EXPECT_EQ(decoder.decodeFrame(nullptr, &cursor, static_cast<int>(end - cursor), out), Fulgor::musicFlowDecoder::FrameInvalid);
    EXPECT_EQ(cursor, frame + Fulgor::mp3FrameBytes(frame));  // moved past the bad frame
    int decoded = 0;
    for (int i = 0; i < 10; ++i)
        if (decoder.decodeFrame(nullptr, &cursor, static_cast<int>(end - cursor), out) == Fulgor::musicFlowDecoder::FrameDecoded)
            ++decoded;
    // One further miss is allowed, since the next frame may also reach back to data from before
    // the starting point.
    EXPECT_GE(decoded, 9);
}

TEST(Mp3Driver, SingleChannelGivesIdenticalSides) {
    const std::vector<int16_t> pcm =
        mp3test::decodeWithDriver(fulgortest::readFile(fulgortest::testDataPath("mp3-iso/l3-compl.bit")));
    ASSERT_GT(pcm.size(), 100000u);
    bool loud = false;
    for (size_t i = 0; i < pcm.size(); i += 2) {
        ASSERT_EQ(pcm[i], pcm[i + 1]) << i;
        // Guards against an all-zero decode, which would satisfy the equality too.
        loud = loud || pcm[i] > 1000;
    }
    EXPECT_TRUE(loud);
}

TEST(Mp3Driver, ResetForgetsStateSoDecodingRepeatsExactly) {
    const std::string stream = fulgortest::readFile(fulgortest::testDataPath("mp3-iso/l3-hecommon.bit"));
    std::string bytes = stream;
    // Always starts from the first byte and takes the decoder by reference, so both passes run on
    // the same instance.
    auto decodeAll = [&](Fulgor::mp3Decoder& d) {
        std::vector<short> all;
        auto* cursor = reinterpret_cast<unsigned char*>(bytes.data());
        auto* end = cursor + bytes.size();
        short out[2 * 1152];
        int skipped = 0;
        while (end - cursor >= 6) {
            const int r = d.decodeFrame(&skipped, &cursor, static_cast<int>(end - cursor), out);
            if (r == 2) break;
            if (r == 0) all.insert(all.end(), out, out + 2 * 1152);
        }
        return all;
    };
    Fulgor::mp3Decoder decoder;
    const std::vector<short> first = decodeAll(decoder);
    decoder.reset();
    // The match is exact: overlap, filter history or main data surviving the reset would change
    // the first frames of the second pass.
    EXPECT_EQ(decodeAll(decoder), first);
}

}  // namespace
