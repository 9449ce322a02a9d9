// The player nodes through the tonweave-host tool and the built library, loaded the way a host
// loads it: an MP3 played at another rate, the default job, and the errors a chain can meet.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/FloatSignals.h"
#include "support/PcmCompare.h"
#include "support/TestData.h"
#include "support/Requirements.h"

namespace {

std::string host() { return std::string(TONWEAVE_HOST_PATH) + " --library " + FULGOR_LIBRARY_PATH + " "; }

std::vector<float> readWavAsFloat(const std::string& dir, const std::string& wav) {
    if (fulgortest::runCommand("sox " + dir + "/" + wav + " -t f32 " + dir + "/read.f32") != 0) return {};
    return fulgortest::readFloat32(dir + "/read.f32");
}

}  // namespace

TEST(HostPlayer, PlaysAnMp3AtAnotherRateKeepingItsPitch) {
    FULGOR_REQUIRE_TOOLS("sox", "lame");
    const std::string dir = fulgortest::makeTempDir("host_player");
    ASSERT_EQ(fulgortest::runCommand("sox -D -n -r 44100 -c 2 -b 16 " + dir + "/song.wav synth 6 sine 440 gain -6"), 0);
    ASSERT_EQ(fulgortest::runCommand("lame --silent -b 192 " + dir + "/song.wav " + dir + "/song.mp3"), 0);
    ASSERT_EQ(fulgortest::runCommand(host() + "process --seconds 4 - " + dir + "/out.wav AdvancedAudioPlayer:path=" + dir +
                                     "/song.mp3,playbackRate=1.1 >/dev/null"),
              0);
    const std::vector<float> out = readWavAsFloat(dir, "out.wav");
    ASSERT_EQ(out.size(), size_t(4 * 44100 * 2));
    // After the open (well under a second) the tone plays on, at its own pitch.
    const double level = fulgortest::goertzelAmplitude(out, 2, 0, 440.0, 44100, 44100, 2 * 44100);
    EXPECT_NEAR(level, 0.5, 0.05);
    for (size_t frame = 44100; frame < 4 * 44100; frame += 4410) {
        double sum = 0;
        for (size_t i = frame; i < frame + 441; i++) sum += double(out[2 * i]) * out[2 * i];
        ASSERT_GT(std::sqrt(sum / 441), 0.3) << "no gap at frame " << frame;
    }
}

TEST(HostPlayer, TheDefaultJobPlaysThroughAPlayerAndEffects) {
    FULGOR_REQUIRE_TOOLS("sox");
    const std::string dir = fulgortest::makeTempDir("host_default");
    ASSERT_EQ(fulgortest::runCommand(host() + "default " + dir + "/default.wav >/dev/null"), 0);
    const std::vector<float> out = readWavAsFloat(dir, "default.wav");
    ASSERT_EQ(out.size(), size_t(2.5 * 44100 * 2));
    double sum = 0;
    for (size_t i = 44100; i < 2 * 44100; i++) sum += double(out[2 * i]) * out[2 * i];
    EXPECT_GT(std::sqrt(sum / 44100), 0.05);
}

TEST(HostPlayer, ChainErrors) {
    FULGOR_REQUIRE_TOOLS("sox");
    const std::string dir = fulgortest::makeTempDir("host_player_errors");
    ASSERT_EQ(fulgortest::runCommand("sox -D -n -r 44100 -c 1 -b 16 " + dir + "/mono.wav synth 0.1 sine 440"), 0);
    ASSERT_EQ(fulgortest::runCommand("sox -D -n -r 44100 -c 2 -b 16 " + dir + "/stereo.wav synth 0.1 sine 440"), 0);
    struct errorCase {
        std::string arguments;
        std::string message;
    };
    const errorCase cases[] = {
        {"process --seconds 1 - " + dir + "/o.wav AdvancedAudioPlayer:isPlaying=true", "is read-only"},
        {"process " + dir + "/mono.wav " + dir + "/o.wav AdvancedAudioPlayer", "refused the bus format"},
        {"process " + dir + "/stereo.wav " + dir + "/o.wav Echo AdvancedAudioPlayer", "can only start a chain"},
        {"process --seconds 1 - " + dir + "/o.wav QuantizedAudioPlayer:quantization=x", "not a valid float"},
    };
    for (const errorCase& c : cases) {
        const std::string err = dir + "/err.txt";
        EXPECT_NE(fulgortest::runCommand(host() + c.arguments + " >/dev/null 2>" + err), 0) << c.arguments;
        EXPECT_NE(fulgortest::readFile(err).find(c.message), std::string::npos) << fulgortest::readFile(err);
    }
    // A path that does not open plays silence: the node reports the failure as its event.
    ASSERT_EQ(fulgortest::runCommand(host() + "process --seconds 1 - " + dir + "/o.wav AdvancedAudioPlayer:path=" + dir +
                                     "/missing.mp3 >/dev/null"),
              0);
}
