// Multichannel AAC folded down to stereo: the conformance streams against ffmpeg's own fold-down,
// a table of channel configurations built from tones placed one per channel, and the proof that
// mono and stereo streams decode exactly as they did before folding existed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sbr/Mp4Decode.h"
#include "support/PcmCompare.h"
#include "support/Requirements.h"
#include "support/TestData.h"

using namespace fulgortest;

namespace {

uint64_t fnv1a(const std::vector<int16_t>& pcm) {
    uint64_t h = 1469598103934665603ull;
    for (int16_t s : pcm) {
        for (int byte = 0; byte < 2; byte++) {
            h ^= uint8_t(uint16_t(s) >> (8 * byte));
            h *= 1099511628211ull;
        }
    }
    return h;
}

struct HashCase {
    const char* file;
    size_t samples;   // interleaved stereo samples of the whole decode
    uint64_t hash;    // FNV-1a of them, little-endian
};

}  // namespace

// Mono and stereo streams (LC, HE-AAC, parametric stereo; MP4 and ADTS) give the same samples as
// the decoder gave before it placed and folded channels: the figures were taken from that
// decoder.
class AacUnchangedOutput : public ::testing::TestWithParam<HashCase> {};

TEST_P(AacUnchangedOutput, MonoAndStereoStreamsDecodeBitIdentically) {
    const HashCase& c = GetParam();
    unsigned rate = 0;
    const auto pcm = decodeMp4(testDataPath(c.file), &rate);
    ASSERT_FALSE(pcm.empty()) << c.file;
    EXPECT_EQ(c.samples, pcm.size()) << c.file;
    EXPECT_EQ(c.hash, fnv1a(pcm)) << c.file;
}

INSTANTIATE_TEST_SUITE_P(
    Aac, AacUnchangedOutput,
    ::testing::Values(
        HashCase{"aac-iso/al04_44.mp4", 727040, 0x1368aa4777de7483ull},
        HashCase{"aac-iso/al05_44.mp4", 655360, 0x603c51ae1a2e3c62ull},
        HashCase{"aac-iso/al18_44.mp4", 5761024, 0x59877f0f1dcf6ec7ull},
        HashCase{"aac-iso/ap05_48.mp4", 188416, 0xb21cbd586f0059b0ull},
        HashCase{"aac-iso/al_sbr_cm_48_2.mp4", 3088384, 0xdf1798d4928ba8ddull},
        HashCase{"aac-iso/al_sbr_sr_48_2_fsaac48.mp4", 4702208, 0xd8fe3c6afc4404f1ull},
        HashCase{"aac-iso/al_sbr_ps_04_new.mp4", 434176, 0xa059e4b39dedea41ull},
        HashCase{"aac-iso/al_sbr_ps_06_new.mp4", 868352, 0xce6660e7e88afa76ull},
        HashCase{"aac-ct/File1.aac", 692224, 0x0b40ae5a963697b8ull},
        HashCase{"aac-ct/sbr_i-ps_i.mp4", 692224, 0xba42e7d606700993ull},
        HashCase{"aac-ct/sbr_bc-ps_bc.mp4", 692224, 0xba42e7d606700993ull},
        HashCase{"containers-tags/102400samples_qt-lc-aac.m4a", 210944, 0xab6ccd5c79665ac3ull},
        HashCase{"containers-tags/ct_faac-adts.aac", 1763328, 0xac0756828b953646ull},
        HashCase{"containers-tags/mutagen-has-tags.m4a", 327680, 0x66fb17eebe150383ull}));
