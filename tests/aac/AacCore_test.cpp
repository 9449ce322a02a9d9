#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "decoder/aac/aacDecoder.h"
#include "support/PcmCompare.h"
#include "support/TestData.h"

using namespace fulgortest;

namespace {

std::vector<int16_t> decodeAdts(const std::string& path) {
    std::string bytes = readFile(path);
    Fulgor::aacDecoder decoder(false);
    std::vector<int16_t> pcm;
    std::vector<short> out(2048 * 2);
    auto* cursor = reinterpret_cast<unsigned char*>(bytes.data());
    auto* end = cursor + bytes.size();
    while (cursor < end) {
        int skipped = 0;
        const int r = decoder.decodeFrame(&skipped, &cursor, int(end - cursor), out.data());
        if (r == 2) break;
        if (r == 0) pcm.insert(pcm.end(), out.begin(), out.begin() + 2 * decoder.lastFrameCount());
        if (r == 1 && skipped == 0) break;
    }
    return pcm;
}

}  // namespace

TEST(AacCore, AdtsStereoMatchesFfmpeg) {
    const std::string dir = makeTempDir("aaccore");
    const std::string wav = dir + "/in.wav", aac = dir + "/in.aac";
    ASSERT_EQ(0, runCommand("sox -n -r 44100 -c 2 " + wav + " synth 2 sine 440 sine 1000 gain -6"));
    ASSERT_EQ(0, runCommand("ffmpeg -v error -y -i " + wav + " -c:a aac -b:a 128k -aac_pns 0 -f adts " + aac));
    const auto ours = decodeAdts(aac);
    const auto ref = ffmpegDecode(aac);
    ASSERT_FALSE(ours.empty());
    const auto cmp = comparePcm16(ours, ref, 2, 4096);
    printf("lag %ld frames %zu snr %.1f max %.1f\n", cmp.lagFrames, cmp.comparedFrames, cmp.snrDb, cmp.maxAbsLsb);
    EXPECT_GE(cmp.snrDb, 80.0);
}
