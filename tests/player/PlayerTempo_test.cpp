// The player's tempo on the audio thread: the split of the playback rate between stretcher and
// resamplers, following another player's tempo, the published beat phase, phase matching,
// synchronised starts, bends, and the checks of the rendering call.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "PlayerRenderHarness.h"
#include "PlayerTestSupport.h"
#include "foundation/Resampler.h"
#include "player/playerState.h"
#include "player/playerTempo.h"

using namespace Fulgor;
using playertest::renderHarness;

namespace {

constexpr uint32_t rate = 44100;

const std::vector<int16_t>& tone() {
    static const std::vector<int16_t> pcm = playertest::sinePcm(440.0, 0.5, rate, 20.0);
    return pcm;
}

struct opened {
    renderHarness h;
    processorInternals* in;
    explicit opened(const playertest::harnessOptions& options = {}) : h(options), in(h.internals()) {
        EXPECT_TRUE(h.openPcm(tone(), rate));
    }
};

}  // namespace

TEST(PlayerTempo, TheRateIsSplitBetweenStretcherAndResamplers) {
    struct splitCase {
        double rate;
        bool timeStretching;
        double stretch, resample, applied;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const splitCase cases[] = {
        {3.0, true, 2.0, 1.5, 3.0},      {3.0, false, 1.0, 3.0, 3.0},       {1.25, true, 1.25, 1.0, 1.25},
        {0.6, true, 0.6, 1.0, 0.6},      {0.3, true, 0.501, 0.3 / 0.501, 0.3},
        {0.0, false, 1.0, 0.05, 0.00001}, {50.0, false, 1.0, 20.0, 50.0},
    };
    for (const splitCase& c : cases) {
        SCOPED_TRACE(c.rate);
        opened o;
        o.h.player.timeStretching = c.timeStretching;
        o.h.player.playbackRate = c.rate;
        o.h.block();
        EXPECT_NEAR(o.in->stretchRate, c.stretch, 1e-6);
        EXPECT_NEAR(o.in->resampleRate, c.resample, 1e-6);
        EXPECT_DOUBLE_EQ(o.in->appliedRate, c.applied);
        EXPECT_DOUBLE_EQ(o.h.player.playbackRate.load(), c.applied) << "the applied rate is written back";
        // A rate that is not finite keeps the applied one.
        o.h.player.playbackRate = nan;
        o.h.block();
        EXPECT_DOUBLE_EQ(o.in->appliedRate, c.applied);
        EXPECT_DOUBLE_EQ(o.h.player.playbackRate.load(), c.applied);
    }
}

TEST(PlayerTempo, FollowsTheTempoOfAnotherPlayer) {
    struct followCase {
        int32_t mode;
        bool fixDoubleOrHalf;
        double followedBpm, expectedRate;
    };
    const followCase cases[] = {
        {1, false, 128.0, 128.0 / 120.0}, {2, false, 128.0, 128.0 / 120.0}, {0, false, 128.0, 1.0},
        {1, true, 64.0, 64.0 / 120.0 * 2.0}, {1, true, 250.0, 250.0 / 120.0 / 2.0},
        {1, true, 700.0, 700.0 / 120.0},  // a ratio of 5 or more stays
    };
    for (const followCase& c : cases) {
        SCOPED_TRACE(c.followedBpm);
        opened o;
        o.h.player.originalBPM = 120.0;
        o.h.player.syncMode = c.mode;
        o.h.player.fixDoubleOrHalfTempo = c.fixDoubleOrHalf;
        o.h.player.syncToBpm = c.followedBpm;
        o.h.block();
        o.h.block();
        EXPECT_NEAR(o.in->appliedRate, c.expectedRate, 1e-12);
        EXPECT_NEAR(o.h.player.getCurrentBpm(), 120.0 * c.expectedRate, 1e-9);
    }
}

// The tempo source of a pair is handed a copy of its own tempo, which may date from before a rate
// its caller just set (the host rendered the partner in between). The rate set holds, there and
// when the next exchange brings the new tempo; a follower whose rate a caller sets takes the
// followed tempo again from the next block on.
TEST(PlayerTempo, ARateSetByACallerIsNotUndoneByAStaleCopyOfTheOwnTempo) {
    opened o;
    o.h.player.originalBPM = 120.0;
    o.h.player.syncMode = 2;
    o.h.player.syncToBpm = 120.0;
    o.h.block();
    o.h.player.playbackRate = 1.05;
    o.h.block();
    EXPECT_DOUBLE_EQ(o.in->appliedRate, 1.05);
    EXPECT_DOUBLE_EQ(o.h.player.playbackRate.load(), 1.05);
    o.h.player.syncToBpm = o.h.player.getCurrentBpm();
    for (int i = 0; i < 3; i++) o.h.block();
    EXPECT_DOUBLE_EQ(o.in->appliedRate, 1.05);
    EXPECT_DOUBLE_EQ(o.h.player.playbackRate.load(), 1.05);

    o.h.player.syncToBpm = 132.0;
    o.h.player.playbackRate = 0.8;
    o.h.block();
    EXPECT_DOUBLE_EQ(o.in->appliedRate, 0.8);
    o.h.block();
    EXPECT_NEAR(o.in->appliedRate, 1.1, 1e-12);
    EXPECT_NEAR(o.h.player.playbackRate.load(), 1.1, 1e-12);
}

TEST(PlayerTempo, PublishesTheBeatPhase) {
    struct phaseCase {
        double bpm, firstBeat, position, quantum;
        double phase, beatIndex, msElapsed;
    };
    const phaseCase cases[] = {
        {120.0, 0.0, 1250.0, 1.0, 0.5, 3.5, 250.0},
        {120.0, 0.0, 1250.0, 4.0, 0.625, 3.5, 250.0},
        {120.0, 100.0, 2350.0, 4.0, 0.125, 1.5, 250.0},
        // Before the first beat: the bar before it counts back from beat 4.
        {120.0, 2000.0, 1750.0, 1.0, 0.5, 4.5, 250.0},
    };
    for (const phaseCase& c : cases) {
        SCOPED_TRACE(c.position);
        opened o;
        o.h.player.originalBPM = c.bpm;
        o.h.player.firstBeatMs = c.firstBeat;
        o.h.player.defaultQuantum = c.quantum;
        o.h.player.setPosition(c.position, false, false);
        o.h.block();
        EXPECT_NEAR(o.h.player.getPhase(), c.phase, 1e-9);
        EXPECT_NEAR(o.h.player.getQuantum(), c.quantum, 1e-12);
        EXPECT_NEAR(o.h.player.getBeatIndex(), c.beatIndex, 1e-5);
        EXPECT_NEAR(o.h.player.getMsElapsedSinceLastBeat(), c.msElapsed, 1e-6);
    }
    // Without a beat grid nothing is known.
    opened o;
    o.h.block();
    EXPECT_EQ(o.h.player.getPhase(), -1.0);
    EXPECT_EQ(o.h.player.getMsElapsedSinceLastBeat(), -1.0);
    EXPECT_EQ(o.h.player.getMsDifference(0.5, 1.0), 0.0);
}

TEST(PlayerTempo, ALoopSetsTheQuantumAndMsElapsedIsRealTime) {
    opened o;
    o.h.player.originalBPM = 120.0;
    o.h.player.loopBetween(0.0, 2000.0, true, 255, false);  // four beats
    o.h.block();
    EXPECT_EQ(o.h.player.getQuantum(), 4.0);
    o.h.player.exitLoop();
    o.h.player.playbackRate = 2.0;
    o.h.player.setPosition(1250.0, false, false);
    o.h.block();
    EXPECT_EQ(o.h.player.getQuantum(), 1.0);
    // 250 ms of source after the beat at twice the speed sound for 125 ms.
    EXPECT_NEAR(o.h.player.getMsElapsedSinceLastBeat(), 125.0, 1e-9);
}

TEST(PlayerTempo, PhaseMatchingFindsTheFrameToContinueAt) {
    opened o;
    o.h.player.originalBPM = 120.0;
    o.h.player.setPosition(1100.0, false, false);  // own phase 0.2 of a beat
    o.h.block();
    processorInternals* in = o.in;
    double offset = 0;
    // The followed player is at 0.5: continue 0.3 beats (150 ms) later.
    int32_t frame = syncAUTHREAD(in, -1.0, 500.0, 1.0, 0.5, &offset, noSyncFrame, noSyncFrame, noSyncFrame, false);
    EXPECT_NEAR(offset, 150.0, 1e-9);
    EXPECT_NEAR(frame, 1250.0 * 44.1, 1.0);
    // At 0.9 the nearer way is 0.3 beats back.
    frame = syncAUTHREAD(in, -1.0, 500.0, 1.0, 0.9, &offset, noSyncFrame, noSyncFrame, noSyncFrame, false);
    EXPECT_NEAR(offset, -150.0, 1e-9);
    EXPECT_NEAR(frame, 950.0 * 44.1, 1.0);
    // Only the time since the followed beat: 250 ms of a 500 ms beat.
    frame = syncAUTHREAD(in, 250.0, 500.0, -1.0, -1.0, &offset, noSyncFrame, noSyncFrame, noSyncFrame, false);
    EXPECT_NEAR(offset, 150.0, 1e-9);
    // Not before and not after: whole own quanta move the target into [1000 ms, 1200 ms].
    frame = syncAUTHREAD(in, -1.0, 500.0, 1.0, 0.0, &offset, 44100, 52920, noSyncFrame, false);
    EXPECT_NEAR(frame, 1000.0 * 44.1, 1.0);
    // Nothing to follow.
    EXPECT_EQ(syncAUTHREAD(in, -1.0, 500.0, -1.0, -1.0, &offset, noSyncFrame, noSyncFrame, noSyncFrame, false), noSyncFrame);
}

TEST(PlayerTempo, AnEarlySynchronisedStartWaitsInSilence) {
    opened o;
    o.h.player.originalBPM = 120.0;
    o.h.player.syncMode = 2;
    o.h.player.syncToBpm = 120.0;
    o.h.player.setPosition(1200.0, false, false);  // own phase 0.4
    o.h.block();
    // The followed player is at phase 0.3: this one is 50 ms early.
    o.h.player.syncToPhase = 0.3;
    o.h.player.syncToQuantum = 1.0;
    o.h.rendered.clear();
    o.h.blockWritten.clear();
    o.h.player.playSynchronized();
    o.h.block();
    EXPECT_NEAR(o.h.player.getMsRemainingToSyncEvent(), 50.0 - 512 / 44.1, 0.05);
    o.h.run(512 * 10);
    EXPECT_TRUE(o.h.player.isPlaying());
    // The first sound comes 50 ms (2205 frames) after the start command.
    int64_t first = -1;
    for (int64_t i = 0; i < o.h.renderedFrames() && first < 0; i++)
        if (o.h.rendered[size_t(i) * 2] != 0.0f) first = i;
    EXPECT_NEAR(first, 2205, 2);
    EXPECT_EQ(o.h.player.getMsRemainingToSyncEvent(), 0.0);
}

TEST(PlayerTempo, BendsReturnToTheAppliedRate) {
    opened o;
    o.h.player.play();
    o.h.run(512 * 4);
    // A 200 ms bend holds for 200 ms after its last call.
    o.h.player.pitchBend(0.1f, true, true, 30);  // below 40 ms of hold: straight to the target
    o.h.block();
    EXPECT_NEAR(o.in->bentRate, 1.1, 1e-6);
    EXPECT_NEAR(o.h.player.getCurrentPitchBendPercent(), 1.1, 1e-6);
    o.h.run(512 * 4);
    EXPECT_NEAR(o.in->bentRate, 1.0, 1e-12) << "a 30 ms bend is over after 4 blocks";
    o.h.player.pitchBend(0.1f, true, false, 200);
    o.h.block();
    EXPECT_LT(o.in->bentRate, 1.0);
    const int blocksFor200ms = int(200 * 44.1 / 512) + 1;
    o.h.run(512 * (blocksFor200ms - 2));
    EXPECT_LT(o.in->bentRate, 1.0);
    o.h.run(512 * 3);
    EXPECT_DOUBLE_EQ(o.in->bentRate, 1.0);
    EXPECT_DOUBLE_EQ(o.in->stretchRate, 1.0);

    // A continuous bend keeps bending until it is ended.
    o.h.player.pitchBend(0.2f, false, true, 1000);
    o.h.run(512 * 200);
    EXPECT_GT(o.in->bentRate, 1.1);
    EXPECT_NEAR(o.in->resampleRate * o.in->stretchRate, o.in->bentRate, 1e-9) << "the bend goes to the resamplers";
    o.h.player.endContinuousPitchBend();
    o.h.block();
    EXPECT_DOUBLE_EQ(o.in->bentRate, 1.0);
    EXPECT_DOUBLE_EQ(o.in->resampleRate, 1.0);
}

TEST(PlayerTempo, ChangingTheOutputRateTakesEffectAtTheNextBlock) {
    opened o;
    o.h.player.play();
    o.h.run(512 * 4);
    EXPECT_FLOAT_EQ(o.in->resamplers[0]->rate.load(), 1.0f);
    o.h.player.outputSamplerate = 48000;
    o.h.block();
    EXPECT_FLOAT_EQ(o.in->resamplers[0]->rate.load(), 44100.0f / 48000.0f);
    const double before = o.h.player.getPositionMs();
    o.h.run(512 * 94);
    EXPECT_NEAR(o.h.player.getPositionMs() - before, 512 * 94 / 48.0, 0.05);
}

TEST(PlayerTempo, RenderingCallsAreChecked) {
    opened o;
    o.h.player.play();
    o.h.run(512 * 2);
    std::vector<float> a(1024, 7.0f), b(1024, 7.0f), c(1024, 7.0f), d(1024, 7.0f);
    // A stereo source does not render through the stems entry, a volume must be finite, and a
    // block must hold at least 64 frames: the outputs stay untouched.
    EXPECT_FALSE(o.h.player.process8Channels(a.data(), b.data(), c.data(), d.data(), false, 512, 1, 1, 1, 1));
    EXPECT_FALSE(o.h.player.processStereo(a.data(), false, 512, std::numeric_limits<float>::infinity()));
    EXPECT_FALSE(o.h.player.processStereo(a.data(), false, 63, 1.0f));
    EXPECT_FALSE(o.h.player.processStereo(nullptr, false, 512, 1.0f));
    for (float v : a) ASSERT_EQ(v, 7.0f);
}

TEST(PlayerTempo, MixingAddsTheSameContributionThatReplacingWrites) {
    opened mixing, replacing;
    for (opened* o : {&mixing, &replacing}) {
        o->h.player.play();
        o->h.run(512 * 3);
    }
    // Playing, then the fade-out block after a pause.
    for (int step = 0; step < 2; step++) {
        std::vector<float> mixed(1024, 0.25f), replaced(1024, 0.25f);
        ASSERT_TRUE(mixing.h.player.processStereo(mixed.data(), true, 512, 0.5f));
        ASSERT_TRUE(replacing.h.player.processStereo(replaced.data(), false, 512, 0.5f));
        for (size_t i = 0; i < mixed.size(); i++) ASSERT_FLOAT_EQ(mixed[i], replaced[i] + 0.25f) << i;
        mixing.h.player.pause();
        replacing.h.player.pause();
    }
}
