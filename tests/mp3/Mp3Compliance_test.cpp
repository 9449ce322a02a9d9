// The ISO/IEC 11172-4 Layer III compliance streams against their reference decodes, and the
// malformed "nonstandard" streams, which must decode to their references or fail cleanly.
#include <gtest/gtest.h>

#include "Mp3TestStreams.h"
#include "support/PcmCompare.h"
#include "support/TestData.h"

namespace {

struct ComplianceCase {
    const char* name;
    int channels;
};

class Mp3Compliance : public testing::TestWithParam<ComplianceCase> {};

TEST_P(Mp3Compliance, MatchesReferenceWithinLimitedAccuracy) {
    const ComplianceCase& c = GetParam();
    const std::string stream = fulgortest::readFile(fulgortest::testDataPath(std::string("mp3-iso/") + c.name + ".bit"));
    ASSERT_FALSE(stream.empty()) << c.name;
    std::vector<int16_t> reference = fulgortest::readPcm16(fulgortest::testDataPath(std::string("mp3-iso/") + c.name + ".pcm"));
    if (c.channels == 1) reference = mp3test::monoToStereo(reference);
    const std::vector<int16_t> ours = mp3test::decodeWithDriver(stream);
    // Each reference holds one frame fewer than its stream; compare what both have, unshifted.
    ASSERT_GE(ours.size(), reference.size()) << c.name;
    const fulgortest::PcmComparison r = fulgortest::comparePcm16AtLag(ours, reference, 2, 0);
    EXPECT_EQ(r.comparedFrames, reference.size() / 2) << c.name;
    EXPECT_LE(r.rmsLsb, mp3test::IsoLimitedAccuracyRmsLsb) << c.name;
    EXPECT_LE(r.maxAbsLsb, 4.0) << c.name;
    // In practice the fixed-point chain is far better than the bound.
    EXPECT_LE(r.rmsLsb, 0.5) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Iso, Mp3Compliance,
                         testing::Values(ComplianceCase{"l3-compl", 1}, ComplianceCase{"l3-he_32khz", 1},
                                         ComplianceCase{"l3-he_44khz", 1}, ComplianceCase{"l3-he_48khz", 1},
                                         ComplianceCase{"l3-hecommon", 2}, ComplianceCase{"l3-si", 1},
                                         ComplianceCase{"l3-si_block", 1}, ComplianceCase{"l3-si_huff", 1},
                                         ComplianceCase{"l3-sin1k0db", 2}),
                         [](const auto& param) {
                             std::string n = param.param.name;
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

// Through the codec: each malformed stream either fails to open or decodes to its reference
// (after alignment: the references skip a Xing frame, ours decodes it as the silence it is).
TEST(Mp3Nonstandard, DecodeToReferenceOrFailCleanly) {
    const char* names[] = {"l3-nonstandard-apetag", "l3-nonstandard-id3v1-apetag", "l3-nonstandard-id3v1",
                           "l3-nonstandard-id3v2-only", "l3-nonstandard-id3v2", "l3-nonstandard-sideinfo-size",
                           "l3-nonstandard-sin1k0db_lame_vbrtag", "l3-nonstandard-small",
                           "l3-nonstandard-vbrtag-corrupted", "l3-nonstandard-vbrtag-empty",
                           "l3-nonstandard-vbrtag-noframes", "l3-nonstandard-vbrtag-only",
                           "l3-nonstandard-vbrtag-oob-read"};
    for (const char* name : names) {
        const std::string stream = fulgortest::readFile(fulgortest::testDataPath(std::string("mp3-iso/") + name + ".bit"));
        const std::vector<int16_t> reference =
            fulgortest::readPcm16(fulgortest::testDataPath(std::string("mp3-iso/") + name + ".pcm"));
        bool opened = false;
        const std::vector<int16_t> ours = mp3test::decodeWithCodec(stream, &opened);
        if (!opened) {
            EXPECT_TRUE(ours.empty()) << name;
            continue;
        }
        ASSERT_FALSE(reference.empty()) << name << " opened but its reference holds no audio";
        const fulgortest::PcmComparison r = mp3test::compareAllowingInfoFrame(ours, reference);
        EXPECT_GE(r.comparedFrames, reference.size() / 2 - 1152) << name;
        EXPECT_LE(r.rmsLsb, 1.0) << name;
        EXPECT_LE(r.maxAbsLsb, 4.0) << name;
    }
}

TEST(Mp3Nonstandard, Mpeg2StreamAndTruncatedCutAreRefused) {
    for (const char* name : {"M2L3_compl24.bit", "l3-compl-cut.mp3"}) {
        bool opened = true;
        const std::vector<int16_t> ours =
            mp3test::decodeWithCodec(fulgortest::readFile(fulgortest::testDataPath(std::string("mp3-iso/") + name)), &opened);
        EXPECT_FALSE(opened) << name;
        EXPECT_TRUE(ours.empty()) << name;
    }
}

}  // namespace
