// The time and modulation nodes through the tonweave-host tool and the built library: a reverb
// alone, and a chain of every one of them that the factory offers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/PcmCompare.h"
#include "support/TestData.h"
#include "support/Requirements.h"

namespace {

std::string host() { return std::string(TONWEAVE_HOST_PATH) + " --library " + FULGOR_LIBRARY_PATH + " "; }

// Returns the largest absolute sample from index from on, counted in interleaved samples and not
// frames, so a stereo caller passes twice the frame number. Widening to int first lets -32768
// count as 32768. An empty vector, or a start past its end, gives 0.
int peakOf(const std::vector<int16_t>& samples, size_t from = 0) {
    int peak = 0;
    for (size_t i = from; i < samples.size(); ++i) peak = std::max(peak, std::abs(int(samples[i])));
    return peak;
}

}  // namespace

// The reverb's tail sounds after a short burst has ended.
TEST(HostTimeChain, ReverbMixHalfLeavesATail) {
    FULGOR_REQUIRE_TOOLS("sox");
    const std::string dir = fulgortest::makeTempDir("host_reverb");
    // A tenth of a second of noise, then 0.9 s of silence, so sound late in the output has to come
    // from the reverb.
    ASSERT_EQ(fulgortest::runCommand("sox -D -n -r 44100 -c 2 -b 16 " + dir +
                                     "/in.wav synth 0.1 pinknoise gain -6 pad 0 0.9"), 0);
    ASSERT_EQ(fulgortest::runCommand(host() + "process " + dir + "/in.wav " + dir +
                                     "/out.wav Fulgor.Reverb:enabled=true,mix=0.5 >/dev/null"), 0);
    ASSERT_EQ(fulgortest::runCommand("sox " + dir + "/out.wav -t s16 " + dir + "/out.raw"), 0);
    const auto out = fulgortest::readPcm16(dir + "/out.raw");
    // One second of stereo, 88200 samples: the output is as long as the input, so the tail has to
    // show within the padding.
    ASSERT_EQ(out.size(), 2u * 44100u);
    EXPECT_GT(peakOf(out, 2 * 13230), 30); // 0.3 s on, long after the burst
    // Without enabling it the node passes the file through.
    ASSERT_EQ(fulgortest::runCommand(host() + "process " + dir + "/in.wav " + dir +
                                     "/off.wav Fulgor.Reverb:mix=0.5 >/dev/null"), 0);
    // Both files go through the same sox conversion, so they can be compared sample for sample
    // with no tolerance.
    ASSERT_EQ(fulgortest::runCommand("sox " + dir + "/off.wav -t s16 " + dir + "/off.raw"), 0);
    ASSERT_EQ(fulgortest::runCommand("sox " + dir + "/in.wav -t s16 " + dir + "/in.raw"), 0);
    EXPECT_EQ(fulgortest::readPcm16(dir + "/off.raw"), fulgortest::readPcm16(dir + "/in.raw"));
}

TEST(HostTimeChain, EveryTimeNodeRunsInAChain) {
    FULGOR_REQUIRE_TOOLS("sox");
    const std::string dir = fulgortest::makeTempDir("host_time_chain");
    ASSERT_EQ(fulgortest::runCommand("sox -D -n -r 48000 -c 2 -b 16 " + dir + "/in.wav synth 0.5 pluck 220 gain -3"), 0);
    // Blocks of 480 frames are 10 ms at 48 kHz, so the half-second file goes through the chain in
    // 50 blocks.
    ASSERT_EQ(fulgortest::runCommand(host() + "process --block 480 " + dir + "/in.wav " + dir + "/out.wav " +
                                     "Echo:enabled=true,beats=0.25 "
                                     "Flanger:enabled=true,stereo=true "
                                     "Gate:enabled=true,bpm=120 "
                                     "Roll:enabled=true,bpm=120,beats=0.5 "
                                     "Whoosh:enabled=true "
                                     "Reverb:enabled=true,predelayMs=10 >/dev/null"),
              0);
    ASSERT_EQ(fulgortest::runCommand("sox " + dir + "/out.wav -t s16 " + dir + "/out.raw"), 0);
    const auto out = fulgortest::readPcm16(dir + "/out.raw");
    EXPECT_EQ(out.size(), 48000u);
    // This rules out a silent result: 100 is about 0.3 % of full scale. The sound of the single
    // effects is not checked.
    EXPECT_GT(peakOf(out), 100);
}
