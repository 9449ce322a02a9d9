// The voice nodes through the tonweave-host tool and the built library, over WAV files: the echo
// canceller with its far-end reference from a second file, and the pitch corrector.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/FloatSignals.h"
#include "support/TestData.h"
#include "support/Requirements.h"

namespace {

std::string host() { return std::string(TONWEAVE_HOST_PATH) + " --library " + FULGOR_LIBRARY_PATH + " "; }

// Converts through a raw file named after the WAV, so reading several files of one directory does
// not overwrite an earlier one. A failed sox run gives an empty vector.
std::vector<float> readWavAsFloat(const std::string& wav) {
    const std::string raw = wav + ".f32";
    if (fulgortest::runCommand("sox " + wav + " -t f32 " + raw) != 0) return {};
    return fulgortest::readFloat32(raw);
}

// A sum of squares and not a mean, so compare only ranges of equal count. Indices past the end are
// left out of the sum.
double power(const std::vector<float>& x, size_t first, size_t count) {
    double sum = 0.0;
    for (size_t i = first; i < first + count && i < x.size(); ++i) sum += double(x[i]) * x[i];
    return sum;
}

class HostVoice : public ::testing::Test {
protected:
    void SetUp() override {
        FULGOR_REQUIRE_TOOLS("sox");
        dir = fulgortest::makeTempDir("host_voice");
        ASSERT_FALSE(dir.empty());
    }
    // googletest calls this even when SetUp stopped early and dir is still empty; the check keeps
    // rm from running without a path.
    void TearDown() override {
        if (!dir.empty()) fulgortest::runCommand("rm -rf " + dir);
    }
    std::string dir;
};

// A room made with sox: white noise played, heard through a 10 ms decaying impulse response.
// sox's fir centres its filter (a lead of half its length), so the response is written after as
// many zeros as it has taps: what remains is causal.
TEST_F(HostVoice, EchoCancellerTakesItsReferenceFromTheSecondFile) {
    {
        // The inner block closes the stream at its end, so the taps are on disk before sox reads
        // them.
        std::ofstream ir(dir + "/ir.txt");
        for (int n = 0; n < 480; ++n) ir << "0\n";
        // A fixed seed gives the same room on every run; the unsigned arithmetic wraps at 32 bits.
        uint32_t seed = 11;
        for (int n = 0; n < 480; ++n) {
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits over 2 to the 23rd, minus 1, give a value from -1 up to but not
            // including 1.
            const double noise = double(seed >> 8) / 8388608.0 - 1.0;
            // The 48 zero taps are 1 ms of delay at 48 kHz. The noise then fades over the other
            // 432 taps (9 ms) towards exp(-6.9), about 0.001 or -60 dB.
            ir << (n < 48 ? 0.0 : 0.3 * noise * std::exp(-6.9 * (n - 48) / 432.0)) << "\n";
        }
    }
    ASSERT_EQ(fulgortest::runCommand("sox -D -n -r 48000 -c 1 -e floating-point -b 32 " + dir +
                                     "/ref.wav synth 6 whitenoise gain -12"),
              0);
    // The microphone file holds nothing but the echo, so what remains in the output is echo that
    // was not cancelled.
    ASSERT_EQ(fulgortest::runCommand("sox -D " + dir + "/ref.wav -e floating-point -b 32 " + dir + "/mic.wav fir " + dir + "/ir.txt"), 0);
    ASSERT_EQ(fulgortest::runCommand(host() + "process --block 480 --reference " + dir + "/ref.wav " + dir +
                                     "/mic.wav " + dir + "/out.wav AEC:distance=0"),
              0);
    ASSERT_EQ(fulgortest::runCommand(host() + "process --block 480 " + dir + "/mic.wav " + dir +
                                     "/silent.wav AEC:distance=0"),
              0);
    const std::vector<float> mic = readWavAsFloat(dir + "/mic.wav"), out = readWavAsFloat(dir + "/out.wav"),
                             alone = readWavAsFloat(dir + "/silent.wav");
    ASSERT_EQ(out.size(), mic.size());
    ASSERT_EQ(alone.size(), mic.size());
    // The first 4 s are left for the canceller to adapt. The count is 64 samples short of 2 s so
    // that the window shifted by 32 still fits: 192000 + 32 + 95936 = 287968 of 288000.
    const size_t first = 4 * 48000, count = 2 * 48000 - 64;
    // The output is read 32 samples later to line up with the microphone. The 40 dB asked for
    // below is a power ratio of 10000.
    const double erle = 10.0 * std::log10(power(mic, first, count) / power(out, first + 32, count));
    std::printf("through the host: ERLE %.1f dB over the last 2 s\n", erle);
    EXPECT_GT(erle, 40.0);
    // Without a reference the far end is silence: the microphone passes, 32 samples late.
    EXPECT_NEAR(10.0 * std::log10(power(mic, first, count) / power(alone, first + 32, count)), 0.0, 0.1);
}

TEST_F(HostVoice, ReferenceErrors) {
    ASSERT_EQ(fulgortest::runCommand("sox -D -n -r 48000 -c 1 -b 16 " + dir + "/a.wav synth 0.1 sine 300"), 0);
    ASSERT_EQ(fulgortest::runCommand("sox -D -n -r 44100 -c 1 -b 16 " + dir + "/b.wav synth 0.1 sine 300"), 0);
    const std::string err = dir + "/err.txt";
    // The input is at 48 kHz and this reference at 44.1 kHz. Each run rewrites err.txt, so its
    // text is checked before the next run.
    EXPECT_NE(fulgortest::runCommand(host() + "process --reference " + dir + "/b.wav " + dir + "/a.wav " + dir +
                                     "/o.wav AEC 2>" + err),
              0);
    EXPECT_NE(fulgortest::readFile(err).find("the reference must have the input's sample rate"), std::string::npos)
        << fulgortest::readFile(err);
    EXPECT_NE(fulgortest::runCommand(host() + "process --reference " + dir + "/none.wav " + dir + "/a.wav " + dir +
                                     "/o.wav AEC 2>" + err),
              0);
    EXPECT_NE(fulgortest::readFile(err).find("none.wav"), std::string::npos) << fulgortest::readFile(err);
    // The option comes last with no file after it; here the exit status alone is checked.
    EXPECT_NE(fulgortest::runCommand(host() + "process " + dir + "/a.wav " + dir + "/o.wav --reference 2>" + err), 0);
}

TEST_F(HostVoice, PitchCorrectorPullsA452HzToneTo440Hz) {
    ASSERT_EQ(fulgortest::runCommand("sox -D -n -r 48000 -c 2 -e floating-point -b 32 " + dir +
                                     "/in.wav synth 3 sine 452 gain -6"),
              0);
    ASSERT_EQ(fulgortest::runCommand(host() + "process " + dir + "/in.wav " + dir +
                                     "/out.wav AutomaticVocalPitchCorrection:speed=2"),
              0);
    const std::vector<float> out = readWavAsFloat(dir + "/out.wav");
    ASSERT_EQ(out.size(), 2u * 3 * 48000);
    double best = 0.0, bestHz = 0.0;
    // Scans channel 1 over the third second (frames 96000 to 144000), after the corrector has had
    // two seconds to settle. A step of 0.05 Hz is about 0.2 cents here.
    for (double hz = 430.0; hz <= 460.0; hz += 0.05) {
        const double a = fulgortest::goertzelAmplitude(out, 2, 1, hz, 48000, 2 * 48000, 48000);
        // A silent output never beats 0, so bestHz stays 0, the cents become minus infinity and
        // the test fails.
        if (a > best) best = a, bestHz = hz;
    }
    const double cents = 1200.0 * std::log2(bestHz / 440.0);
    std::printf("through the host: 452 Hz comes out at %.2f Hz (%.1f cents from 440)\n", bestHz, cents);
    // Left uncorrected, 452 Hz lies about 46.6 cents above 440 and fails; 5 cents allow about 1.3
    // Hz either way.
    EXPECT_LT(std::fabs(cents), 5.0);
}

}  // namespace
