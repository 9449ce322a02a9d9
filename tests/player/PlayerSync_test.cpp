// Two players in step: a 120 BPM click track follows a 128 BPM one (both made with sox), the way
// a host runs two players on one audio thread. After a synchronised start the clicks land within
// 2 ms of each other, and they stay there for a minute; a follower that keeps the beat is pulled
// back onto it when it has been put a few ms off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "PlayerRenderHarness.h"
#include "player/playerState.h"
#include "stretch/TimeStretching.h"
#include "support/PcmCompare.h"
#include "support/TestData.h"
#include "support/Requirements.h"

using namespace Fulgor;
using playertest::renderHarness;

namespace {

constexpr uint32_t rate = 44100;
constexpr uint32_t blockFrames = 512;

// A 4 ms, 3 kHz click on every beat, 75 s long, without dither (so every run hears the same).
std::vector<int16_t> clickTrack(const std::string& dir, double bpm) {
    const double beat = 60.0 / bpm;
    const int beats = static_cast<int>(75.0 / beat);
    const std::string path = dir + "/click" + std::to_string(int(bpm)) + ".raw";
    char command[512];
    std::snprintf(command, sizeof(command),
                  "sox -D -n -r 44100 -c 2 -b 16 -t s16 %s synth 0.004 sine 3000 pad 0 %.6f repeat %d", path.c_str(),
                  beat - 0.004, beats - 1);
    if (fulgortest::runCommand(command) != 0) return {};
    return fulgortest::readPcm16(path);
}


// Signed distance in frames from each onset of `follower` at or after `from` to the nearest of `leader`.
std::vector<int64_t> offsets(const std::vector<int64_t>& follower, const std::vector<int64_t>& leader, int64_t from) {
    std::vector<int64_t> result;
    for (int64_t f : follower) {
        if (f < from) continue;
        const auto next = std::lower_bound(leader.begin(), leader.end(), f);
        int64_t best = next != leader.end() ? *next - f : std::numeric_limits<int64_t>::max();
        if (next != leader.begin() && f - *(next - 1) < std::abs(best)) best = *(next - 1) - f;
        result.push_back(-best);
    }
    return result;
}

struct syncCase {
    const char* name;
    bool timeStretching;
    bool passPhase;  // the follower gets the leader's phase and quantum, else only its ms since the beat
};

class PlayerSync : public ::testing::TestWithParam<syncCase> {};

// A 128 BPM click track leading a 120 BPM one that follows its tempo and beat (syncMode 2), the way
// a host runs two players on one audio thread: the follower renders first in each cycle, with the
// leader's state of the cycle's start.
struct clickPair {
    renderHarness leader, follower;
    bool passPhase = false;   // the follower gets the leader's phase and quantum too
    bool keepOnBeat = false;

    ::testing::AssertionResult open(const std::vector<int16_t>& fast, const std::vector<int16_t>& slow) {
        if (!leader.openPcm(fast, rate) || !follower.openPcm(slow, rate)) return ::testing::AssertionFailure() << "open";
        leader.player.originalBPM = 128.0;
        follower.player.originalBPM = 120.0;
        follower.player.syncMode = 2;
        return ::testing::AssertionSuccess();
    }
    void cycle() {
        follower.player.syncToBpm = leader.player.getCurrentBpm();
        follower.player.syncToMsElapsedSinceLastBeat = leader.player.getMsElapsedSinceLastBeat();
        if (passPhase) {
            follower.player.syncToPhase = leader.player.getPhase();
            follower.player.syncToQuantum = leader.player.getQuantum();
        }
        follower.player.syncKeepOnBeat = keepOnBeat;
        follower.block(blockFrames);
        leader.block(blockFrames);
    }
};

}  // namespace

TEST_P(PlayerSync, ClicksStayWithinTwoMillisecondsForAMinute) {
    FULGOR_REQUIRE_TOOLS("sox");
    const syncCase c = GetParam();
    const std::string dir = fulgortest::makeTempDir("sync");
    const std::vector<int16_t> fast = clickTrack(dir, 128.0), slow = clickTrack(dir, 120.0);
    ASSERT_FALSE(fast.empty());
    ASSERT_FALSE(slow.empty());

    clickPair pair;
    renderHarness &leader = pair.leader, &follower = pair.follower;
    ASSERT_TRUE(pair.open(fast, slow));
    pair.passPhase = c.passPhase;
    follower.player.timeStretching = c.timeStretching;
    leader.rendered.clear();
    follower.rendered.clear();
    leader.player.play();
    auto cycle = [&] { pair.cycle(); };
    for (int i = 0; i < 100; i++) cycle();  // the leader plays alone for about a second
    const int64_t start = leader.renderedFrames();
    follower.player.playSynchronized();
    while (leader.renderedFrames() < start + 62 * int64_t(rate)) cycle();

    EXPECT_NEAR(follower.player.playbackRate.load(), 128.0 / 120.0, 1e-12);
    const std::vector<int64_t> lead = playertest::clickOnsets(leader.rendered, rate), follow = playertest::clickOnsets(follower.rendered, rate);
    ASSERT_GT(follow.size(), 120u);
    const std::vector<int64_t> distance = offsets(follow, lead, start);
    ASSERT_GT(distance.size(), 120u);
    const int64_t twoMs = rate / 500;
    int64_t worst = 0;
    for (int64_t d : distance) worst = std::max(worst, std::abs(d));
    EXPECT_LE(worst, twoMs) << "first " << distance.front() << " last " << distance.back();
    // No drift: the last clicks sit where the first ones did.
    EXPECT_LE(std::abs(distance.back() - distance.front()), rate / 1000) << "first " << distance.front()
                                                                            << " last " << distance.back();
}

INSTANTIATE_TEST_SUITE_P(Modes, PlayerSync,
                         ::testing::Values(syncCase{"stretched", true, true}, syncCase{"stretchedMsOnly", true, false},
                                           syncCase{"resampled", false, false}),
                         [](const ::testing::TestParamInfo<syncCase>& p) { return std::string(p.param.name); });

// A follower that keeps its beat on the followed one (syncKeepOnBeat before every block) is pulled
// back when it has been put a few ms off it; an offset of tens of ms is a choice (here a jump) and
// stays, as everything stays without the flag. With time-stretching the pull moves the stretcher's
// tempo and leaves the resamplers (the pitch) alone; without it, it moves the resamplers, by at
// most 0.8 %.
TEST(PlayerSync, AFollowerThatKeepsTheBeatIsPulledBackOntoIt) {
    FULGOR_REQUIRE_TOOLS("sox");
    const std::string dir = fulgortest::makeTempDir("sync_keep");
    const std::vector<int16_t> fast = clickTrack(dir, 128.0), slow = clickTrack(dir, 120.0);
    ASSERT_FALSE(fast.empty());
    ASSERT_FALSE(slow.empty());
    struct keepCase {
        double offMs;     // the follower's jump away from the beat
        bool keep;
        bool timeStretching;
        bool pulledBack;
    };
    for (const keepCase c : {keepCase{3.0, true, true, true}, keepCase{-3.0, true, true, true},
                             keepCase{15.0, true, true, true}, keepCase{3.0, true, false, true},
                             keepCase{-15.0, true, false, true}, keepCase{3.0, false, true, false},
                             keepCase{40.0, true, true, false}}) {
        SCOPED_TRACE(c.offMs);
        SCOPED_TRACE(c.keep);
        SCOPED_TRACE(c.timeStretching);
        clickPair pair;
        renderHarness &leader = pair.leader, &follower = pair.follower;
        ASSERT_TRUE(pair.open(fast, slow));
        pair.keepOnBeat = c.keep;
        follower.player.timeStretching = c.timeStretching;
        leader.player.play();
        auto cycle = [&] { pair.cycle(); };
        for (int i = 0; i < 100; i++) cycle();
        follower.player.playSynchronized();
        for (int i = 0; i < 400; i++) cycle();
        follower.player.setPosition(follower.player.getPositionMs() - c.offMs * 128.0 / 120.0, false, false);
        leader.rendered.clear();
        follower.rendered.clear();
        // How far the pull moves the resamplers' rate and the stretcher's from where the tempo puts them.
        const Fulgor::processorInternals* in = follower.internals();
        double resampleNudge = 0, stretchNudge = 0;
        while (leader.renderedFrames() < 10 * int64_t(rate)) {
            cycle();
            resampleNudge = std::max(resampleNudge, std::fabs(in->resampleRateTarget / in->resampleRate - 1.0));
            stretchNudge = std::max(stretchNudge, std::fabs(double(in->stretcher->rate.load()) / in->stretchRate - 1.0));
        }
        const std::vector<int64_t> lead = playertest::clickOnsets(leader.rendered, rate),
                                   follow = playertest::clickOnsets(follower.rendered, rate);
        const std::vector<int64_t> late = offsets(follow, lead, 5 * int64_t(rate));
        ASSERT_GT(late.size(), 8u);
        double mean = 0;
        for (int64_t d : late) mean += double(d);
        mean = mean / double(late.size()) * 1000.0 / rate;
        std::printf("jumped %+.1f ms %s, %s: %+.2f ms off the beat after 5 s; nudged the resampling by %.2f %%, the "
                    "stretch by %.2f %%\n",
                    c.offMs, c.keep ? "keeping the beat" : "alone", c.timeStretching ? "stretched" : "resampled", mean,
                    100 * resampleNudge, 100 * stretchNudge);
        if (c.pulledBack) {
            EXPECT_LT(std::fabs(mean), 0.5) << "ms off the beat 5 s after the jump";
        } else {
            EXPECT_GT(std::fabs(mean), 0.8 * std::fabs(c.offMs)) << "ms off the beat 5 s after the jump";
        }
        if (c.timeStretching) {
            EXPECT_LT(resampleNudge, 1e-6) << "the pitch moved";
            EXPECT_LE(stretchNudge, 0.015 + 1e-6);
        } else {
            EXPECT_LE(resampleNudge, 0.008 + 1e-6);
        }
    }
}
