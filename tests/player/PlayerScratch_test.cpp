// Scratching, braking, the jog wheel and slip on the player's audio thread.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "PlayerRenderHarness.h"
#include "PlayerTestSupport.h"
#include "foundation/Resampler.h"
#include "player/playerState.h"
#include "stretch/TimeStretching.h"

using namespace Fulgor;
using playertest::renderHarness;

namespace {

constexpr uint32_t rate = 44100;
constexpr int32_t fade = 64;

const std::vector<int16_t>& fixture() {
    static const std::vector<int16_t> pcm = playertest::positionPcm(rate * 20);
    return pcm;
}

struct playing {
    renderHarness h;
    processorInternals* in;
    playing() : in(h.internals()) {
        EXPECT_TRUE(h.openPcm(fixture(), rate));
        h.player.play();
        h.run(512 * 20);
    }
    // The source frame the player's published position points at.
    int32_t positionFrame() const { return static_cast<int32_t>(std::lrint(h.player.getPositionMs() * rate / 1000.0)); }
};

}  // namespace

TEST(PlayerScratch, VelocitiesAreClampedAndZeroStops) {
    struct velocityCase {
        double pitch;
        double speed;
        bool reverse;
    };
    for (const velocityCase c : {velocityCase{25.0, 20.0, false}, velocityCase{-0.01, 0.05, true},
                                  velocityCase{-2.0, 2.0, true}, velocityCase{0.5, 0.5, false}}) {
        SCOPED_TRACE(c.pitch);
        playing p;
        p.h.player.startScratch(0, false);
        p.h.player.scratch(c.pitch, 1.0f);
        EXPECT_EQ(p.h.player.isReverse(), c.reverse);
        p.h.run(512 * 2);
        EXPECT_DOUBLE_EQ(p.in->scratchVelocity, c.speed);
        // The scratch of startScratch keeps the pitch: the stretcher takes what its limits allow.
        const double stretch = double(p.in->stretcher->rate.load()), resample = double(p.in->resamplers[0]->rate.load());
        EXPECT_NEAR(stretch * resample, c.speed, 1e-5);
        EXPECT_EQ(c.speed > 0.1 && c.speed <= 2.0 && c.speed >= 0.501, resample == 1.0);
        EXPECT_EQ(p.in->reverseInternal, c.reverse);
        p.h.run(512 * 10);
        const int32_t before = p.positionFrame();
        p.h.run(512 * 20);
        const double moved = double(p.positionFrame() - before) / (512 * 20);
        EXPECT_NEAR(moved, c.reverse ? -c.speed : c.speed, 0.01 + c.speed * 0.01);
    }
    playing p;
    p.h.player.scratch(0.0, 1.0f);
    EXPECT_FALSE(p.h.player.isPlaying());
    p.h.block();
    EXPECT_FALSE(p.in->playingInternal);
}

TEST(PlayerScratch, APauseWithDecelerationBrakesToAStop) {
    playing p;
    p.h.player.pause(0.5f, 0);
    EXPECT_FALSE(p.h.player.isPlaying());
    const int32_t start = p.positionFrame();
    // Half a second of output: the position moves about a quarter second (the area under the ramp).
    p.h.run(rate / 2 + 512 * 4);
    EXPECT_FALSE(p.in->playingInternal);
    EXPECT_FALSE(p.h.player.isScratching());
    EXPECT_NEAR(p.positionFrame() - start, rate / 4, rate / 50);
    // The brake ends in silence, and later blocks write nothing.
    const int64_t n = p.h.renderedFrames();
    EXPECT_LT(playertest::largestStep(p.h.rendered, n - rate / 2, n), 0.02f);
    p.h.block();
    EXPECT_FALSE(p.h.blockWritten.back());

    // Play during a brake ends it at once: full speed again.
    playing q;
    q.h.player.pause(2.0f, 0);
    q.h.run(512 * 20);
    q.h.player.play();
    q.h.run(512 * 2);
    EXPECT_FALSE(q.h.player.isScratching());
    EXPECT_TRUE(q.h.player.isPlaying());
    const int32_t from = q.positionFrame();
    q.h.run(512 * 10);
    EXPECT_EQ(q.positionFrame() - from, 512 * 10);
}

TEST(PlayerScratch, ScratchWithSlipReturnsWhereItWouldHaveBeen) {
    struct slipCase {
        int scratchBlocks;  // 500 ms is 43 blocks
        bool returns;
    };
    for (const slipCase c : {slipCase{20, true}, slipCase{60, false}}) {
        SCOPED_TRACE(c.scratchBlocks);
        playing p;
        p.h.player.setPosition(5000.0, false, false);
        p.h.run(512 * 10);
        const int32_t start = p.positionFrame();
        p.h.player.startScratch(500, false);
        p.h.player.scratch(-1.0, 1.0f);
        p.h.run(512 * c.scratchBlocks);
        const int32_t scratched = p.positionFrame();
        p.h.player.endScratch(true);
        p.h.run(512 * 4);
        EXPECT_FALSE(p.h.player.isScratching());
        EXPECT_FALSE(p.h.player.isPerformingSlip());
        EXPECT_TRUE(p.h.player.isPlaying());
        EXPECT_FALSE(p.h.player.isReverse());
        const int32_t expected = c.returns ? start + 512 * (c.scratchBlocks + 4) : scratched + 512 * 4;
        EXPECT_NEAR(p.positionFrame(), expected, 2);
        // After the dip of the block that ended the scratch, every frame is in place.
        const int64_t n = p.h.renderedFrames();
        const int32_t last = playertest::decodedFrame(&p.h.rendered[size_t(n - 1) * 2]);
        EXPECT_NEAR(last, expected - 1, 2);
        for (int64_t i = n - 512 * 2; i < n; i++)
            ASSERT_EQ(playertest::decodedFrame(&p.h.rendered[size_t(i) * 2]), last - (n - 1 - i));
    }
}

TEST(PlayerScratch, JogTicksScratchRestartFarTargetsAndIgnoreTheRelease) {
    playing p;
    p.h.player.jogTouchBegin(360, JogMode_Scratch, 0);  // 5 ms of audio per tick
    p.h.block();
    EXPECT_TRUE(p.h.player.isScratching());
    EXPECT_FALSE(p.in->playingInternal);
    const int32_t held = p.positionFrame();
    // Ticks forward: the position follows them.
    for (int i = 0; i < 20; i++) {
        p.h.player.jogTick(4, false, 0.1f, 0, false);
        p.h.block();
    }
    const int32_t moved = p.positionFrame() - held;
    EXPECT_GT(moved, int32_t(0.2 * 400 * 44.1));
    EXPECT_LT(moved, int32_t(1.2 * 400 * 44.1));
    // A target more than 900 ms away restarts the jog at the position instead of jumping there.
    const int32_t before = p.positionFrame();
    p.h.player.jogTick(200, false, 0.1f, 0, false);
    p.h.block();
    EXPECT_EQ(p.in->jogScratchTicks, 0);
    EXPECT_NEAR(p.positionFrame(), before, 512 * 2);
    // Release: ticks within 1/32 s after it are ignored.
    p.h.player.jogTouchEnd(0.0f, false);
    p.h.block();
    const int32_t ticks = p.in->jogParameterTicks + p.in->jogBendTicks;
    p.h.player.jogTick(3, false, 0.1f, 0, false);
    p.h.block();
    EXPECT_EQ(p.in->jogBendTicks + p.in->jogParameterTicks, ticks);
}

TEST(PlayerScratch, JogInParameterModeReportsItsTicks) {
    playing p;
    p.h.player.jogTouchBegin(180, JogMode_Parameter, 0);  // 10 ms per tick
    p.h.player.jogTick(3, false, 0.1f, 0, true);
    p.h.player.jogTick(2, false, 0.1f, 0, true);
    p.h.block();
    EXPECT_DOUBLE_EQ(p.h.player.getJogParameter(), 50.0);
    p.h.block();
    EXPECT_DOUBLE_EQ(p.h.player.getJogParameter(), 2000000.0) << "no ticks in the last block";
    EXPECT_TRUE(p.h.player.isPlaying()) << "parameter mode does not scratch";
}

TEST(PlayerScratch, PauseWithSlipPausesAndPlayReturnsToTheShadowPosition) {
    playing p;
    const int32_t start = p.positionFrame();
    p.h.player.pause(0.0f, 4294967295u);
    p.h.run(512 * 10);
    EXPECT_FALSE(p.h.player.isPlaying());
    EXPECT_FALSE(p.in->playingInternal);
    // Paused: nothing but the fade-out block is written.
    for (size_t b = p.h.blockWritten.size() - 9; b < p.h.blockWritten.size(); b++) EXPECT_FALSE(p.h.blockWritten[b]);
    p.h.player.play();
    p.h.run(512 * 4);
    EXPECT_NEAR(p.positionFrame(), start + 512 * 14, 2) << "the slip ran on while paused";
    EXPECT_FALSE(p.h.player.isPerformingSlip());
}
