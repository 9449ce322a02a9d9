// Streams made at test time with lame, decoded through the codec and compared with mpg123's
// decode (or ffmpeg's where mpg123 departs from the standard): RMS <= 1 LSB, max <= 4 LSB.
#include <gtest/gtest.h>

#include <string>

#include "Mp3TestStreams.h"
#include "support/PcmCompare.h"
#include "support/TestData.h"
#include "support/Requirements.h"

namespace {

class Mp3Lame : public testing::Test {
protected:
    void SetUp() override {
        FULGOR_REQUIRE_TOOLS("lame", "mpg123", "sox");
        dir = fulgortest::makeTempDir("mp3lame");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        if (!dir.empty()) fulgortest::runCommand("rm -rf '" + dir + "'");
    }

    // A sweep on the left and plucked notes on the right (transients give short blocks).
    std::string signal(int rate, int channels) {
        const std::string path = dir + "/signal" + std::to_string(rate) + "_" + std::to_string(channels) + ".wav";
        const std::string cmd = "sox -n -r " + std::to_string(rate) + " -c 2 '" + path +
                                "' synth 1 sine 110-6000 pluck 220 pluck 880 remix 1 2,3 gain -3" +
                                (channels == 1 ? " remix 1,2" : "") + " 2>/dev/null";
        EXPECT_EQ(fulgortest::runCommand(cmd), 0);
        return path;
    }

    std::string encode(const std::string& wav, const std::string& name, const std::string& options) {
        const std::string mp3 = dir + "/" + name + ".mp3";
        EXPECT_EQ(fulgortest::runCommand("lame --quiet " + options + " '" + wav + "' '" + mp3 + "'"), 0) << options;
        return mp3;
    }

    std::vector<int16_t> mpg123(const std::string& mp3) {
        const std::string pcm = mp3 + ".mpg123.pcm";
        EXPECT_EQ(fulgortest::runCommand("mpg123 -q --no-gapless --stereo -s -e s16 '" + mp3 + "' > '" + pcm + "' 2>/dev/null"), 0);
        return fulgortest::readPcm16(pcm);
    }

    std::string dir;
};

struct LameCase {
    const char* name;
    int rate;
    int channels;
    const char* options;
};

TEST_F(Mp3Lame, CorpusMatchesMpg123) {
    const LameCase cases[] = {
        {"cbr320_stereo", 44100, 2, "-b 320 -m s"},
        {"cbr128_joint", 44100, 2, "-b 128 -m j"},
        {"cbr32_mono", 44100, 1, "-b 32 -m m"},
        {"cbr192_dual", 48000, 2, "-b 192 -m d"},
        {"cbr160_crc", 48000, 2, "-b 160 -m j -p"},
        {"cbr128_nores", 48000, 2, "-b 128 --nores"},
        {"cbr64_mono32k", 32000, 1, "-b 64 -m m"},
        {"cbr256_32k", 32000, 2, "-b 256 -m s"},
        {"vbr0", 44100, 2, "-V 0"},
        {"vbr4", 48000, 2, "-V 4"},
        {"vbr9", 44100, 2, "-V 9"},
        {"vbr5_32k", 32000, 2, "-V 5"},
    };
    for (const LameCase& c : cases) {
        const std::string wav = signal(c.rate, c.channels);
        const std::string options = std::string(c.options) + " --resample " + std::to_string(c.rate / 1000.0).substr(0, 4);
        const std::string mp3 = encode(wav, c.name, options);
        bool opened = false;
        unsigned rate = 0;
        std::vector<int16_t> ours = mp3test::decodeWithCodec(fulgortest::readFile(mp3), &opened, &rate);
        ASSERT_TRUE(opened) << c.name;
        EXPECT_EQ(rate, static_cast<unsigned>(c.rate)) << c.name;
        std::vector<int16_t> reference = mpg123(mp3);
        ASSERT_GT(reference.size(), 2u * 1152 * 10) << c.name;
        // The codec silences the first granule of the stream (the filter bank's start-up): leave
        // the first frame out of both.
        reference.erase(reference.begin(), reference.begin() + 2 * 1152);
        ours.erase(ours.begin(), ours.begin() + std::min<size_t>(ours.size(), 2 * 1152));
        // mpg123 drops the Info frame that the codec decodes as silence: align first.
        const fulgortest::PcmComparison r = mp3test::compareAllowingInfoFrame(ours, reference);
        EXPECT_GE(r.comparedFrames + 2400, reference.size() / 2) << c.name;
        EXPECT_LE(r.rmsLsb, 1.0) << c.name;
        EXPECT_LE(r.maxAbsLsb, 4.0) << c.name;
    }
}

// lame never sets the intensity bit: forge it into every joint-stereo frame of a stream whose
// channels are nearly alike, so the upper bands of the (near-silent) side channel become
// intensity-coded with the side channel's scale factors as positions. mpg123 departs from
// ISO/IEC 11172-3 on positions outside 0 ... 7; ffmpeg follows it, as the codec does.
TEST_F(Mp3Lame, ForgedIntensityStereoMatchesStandardDecode) {
    FULGOR_REQUIRE_TOOLS("ffmpeg");
    const std::string wav = dir + "/near.wav";
    ASSERT_EQ(fulgortest::runCommand("sox -n -r 44100 -c 2 '" + wav + "' synth 1 sine 300-8000 sine 310-8100 gain -3 2>/dev/null"), 0);
    std::string stream = fulgortest::readFile(encode(wav, "joint", "-m j -b 128"));
    int forged = 0;
    for (size_t i = 0; i + 4 <= stream.size();) {
        const auto* h = reinterpret_cast<const unsigned char*>(stream.data() + i);
        if (!Fulgor::mp3AcceptHeader(h)) {
            ++i;
            continue;
        }
        if ((h[3] >> 6) == 1) {
            stream[i + 3] = static_cast<char>(h[3] | 0x10);
            ++forged;
        }
        i += static_cast<size_t>(Fulgor::mp3FrameBytes(h));
    }
    ASSERT_GT(forged, 25);
    const std::string path = dir + "/forged.mp3";
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(stream.data(), 1, stream.size(), f);
        std::fclose(f);
    }
    const std::vector<int16_t> ours = mp3test::decodeWithCodec(stream);
    const std::vector<int16_t> reference = fulgortest::ffmpegDecode(path, 2);
    ASSERT_FALSE(reference.empty());
    const fulgortest::PcmComparison r = mp3test::compareAllowingInfoFrame(ours, reference);
    EXPECT_GE(r.comparedFrames + 2400, reference.size() / 2);
    EXPECT_LE(r.rmsLsb, 1.0);
    EXPECT_LE(r.maxAbsLsb, 4.0);
}

}  // namespace
