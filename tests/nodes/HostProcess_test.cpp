// The effect nodes through the tonweave-host tool over WAV files, loaded the way a host loads
// the library: a high-pass filter node against sox's cookbook high-pass, and a chain of every
// built effect node running to the end.
#include <gtest/gtest.h>

#include <string>

#include "support/PcmCompare.h"
#include "support/TestData.h"
#include "support/Requirements.h"

namespace {

std::string host() { return std::string(TONWEAVE_HOST_PATH) + " --library " + FULGOR_LIBRARY_PATH + " "; }

}  // namespace

TEST(HostProcess, FilterNodeMatchesSoxHighpass) {
    FULGOR_REQUIRE_TOOLS("sox");
    const std::string dir = fulgortest::makeTempDir("host_filter");
    ASSERT_EQ(fulgortest::runCommand("sox -D -n -r 44100 -c 2 -b 16 " + dir +
                                     "/in.wav synth 1 sine 440 sine 3000 gain -8"), 0);
    ASSERT_EQ(fulgortest::runCommand(host() + "process " + dir + "/in.wav " + dir +
                                     "/out.wav Filter:enabled=true,type=1,frequency=2000 >/dev/null"), 0);
    // The node's resonance 0.5 is Q 5. The first 64 frames hold the node's start fade.
    ASSERT_EQ(fulgortest::runCommand("sox -D " + dir + "/in.wav -t s16 " + dir +
                                     "/ref.raw highpass -2 2000 5q trim 64s"), 0);
    ASSERT_EQ(fulgortest::runCommand("sox -D " + dir + "/out.wav -t s16 " + dir + "/ours.raw trim 64s"), 0);
    const auto ours = fulgortest::readPcm16(dir + "/ours.raw");
    const auto reference = fulgortest::readPcm16(dir + "/ref.raw");
    ASSERT_EQ(ours.size(), reference.size());
    const auto c = fulgortest::comparePcm16AtLag(ours, reference, 2, 0);
    // Both round to 16 bits their own way (and read 16-bit input with 1/32767 against 1/32768):
    // a few LSB at most.
    EXPECT_LE(c.maxAbsLsb, 3.0);
    EXPECT_GT(c.snrDb, 60.0);
}

TEST(HostProcess, EveryToneNodeRunsInAChain) {
    FULGOR_REQUIRE_TOOLS("sox");
    const std::string dir = fulgortest::makeTempDir("host_chain");
    ASSERT_EQ(fulgortest::runCommand("sox -D -n -r 48000 -c 2 -b 16 " + dir + "/in.wav synth 0.5 pluck 110 gain -3"), 0);
    ASSERT_EQ(fulgortest::runCommand(host() + "process --block 480 " + dir + "/in.wav " + dir + "/out.wav " +
                                     "Filter:enabled=true,type=5,decibel=3 "
                                     "ThreeBandEQ:low=1.5,high=0.5 "
                                     "Compressor:enabled=true,threshold=-18,ratio=4 "
                                     "GuitarDistortion:enabled=true,distortion-sound-1=true,vtwin-cabinet-simulation=true "
                                     "Bitcrusher:enabled=true,bits=6 >/dev/null"),
              0);
    ASSERT_EQ(fulgortest::runCommand("sox " + dir + "/out.wav -t s16 " + dir + "/out.raw"), 0);
    const auto out = fulgortest::readPcm16(dir + "/out.raw");
    EXPECT_EQ(out.size(), 48000u);
    int peak = 0;
    for (int16_t v : out) peak = std::max(peak, std::abs(int(v)));
    EXPECT_GT(peak, 100);
}
