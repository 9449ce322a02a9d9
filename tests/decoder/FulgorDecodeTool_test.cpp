// tools/fulgor-decode: its report line, its raw output against ffmpeg's decode of the same WAV,
// seeking, frame limits, tags, and the status line of a failed open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "DecoderTestUtil.h"
#include "support/PcmCompare.h"
#include "support/TestData.h"

namespace {

std::string tool() {
    const char* build = std::getenv("FULGOR_BUILD_DIR");
    return std::string(build != nullptr ? build : ".") + "/tools/fulgor-decode/fulgor-decode";
}

}  // namespace

TEST(FulgorDecodeTool, DecodesReportsAndFails) {
    const std::string dir = dectest::scratchDir("tool");
    const std::string wav = dir + "/in.wav";
    ASSERT_TRUE(dectest::run("sox -n -r 48000 -c 2 -b 24 " + wav + " synth 0.3 sine 500 sine 700 vol 0.5"));
    const std::string reference = dir + "/ref.raw";
    ASSERT_TRUE(dectest::run("ffmpeg -nostdin -y -i " + wav + " -f s16le -ac 2 " + reference));
    const std::vector<int16_t> ref = fulgortest::readPcm16(reference);

    ASSERT_EQ(fulgortest::runCommand(tool() + " " + wav + " " + dir + "/out.raw > " + dir + "/report.txt"), 0);
    EXPECT_EQ(fulgortest::readFile(dir + "/report.txt"), "samplerate=48000 duration_frames=14400 frames_per_chunk=1024\n");
    const std::vector<int16_t> ours = fulgortest::readPcm16(dir + "/out.raw");
    ASSERT_EQ(ours.size(), ref.size());
    // ffmpeg rounds s / 256; the decoder truncates s * 256 * 32767 / 2147483392 toward zero, a
    // scale 3e-5 below unity: at half scale the two differ by at most two steps. (Bit-exact
    // checks of the formula itself are in decoder_pcm_test.)
    const fulgortest::PcmComparison cmp = fulgortest::comparePcm16AtLag(ours, ref, 2, 0);
    EXPECT_LE(cmp.maxAbsLsb, 2.0);

    ASSERT_EQ(fulgortest::runCommand(tool() + " --seek 1000 --precise --frames 500 " + wav + " " + dir + "/part.raw >/dev/null"), 0);
    const std::vector<int16_t> part = fulgortest::readPcm16(dir + "/part.raw");
    ASSERT_EQ(part.size(), 1000u);
    EXPECT_EQ(part, std::vector<int16_t>(ours.begin() + 2000, ours.begin() + 3000));

    ASSERT_TRUE(dectest::run("cp " + wav + " " + dir + "/tagged.wav"));
    ASSERT_EQ(fulgortest::runCommand(tool() + " --tags " + wav + " " + dir + "/t.raw > " + dir + "/tags.txt"), 0);
    EXPECT_NE(fulgortest::readFile(dir + "/tags.txt").find("artist=\ntitle=\nalbum=\nbpm=0\ntrack=0\nimage_bytes=0\n"),
              std::string::npos);

    EXPECT_EQ(fulgortest::runCommand(tool() + " " + dir + "/missing.wav " + dir + "/x.raw > " + dir + "/fail.txt"), 1);
    EXPECT_EQ(fulgortest::readFile(dir + "/fail.txt"), "status=1006 text=File open error.\n");
    EXPECT_EQ(fulgortest::runCommand(tool() + " --bogus " + wav + " " + dir + "/x.raw 2>/dev/null"), 2);
}
