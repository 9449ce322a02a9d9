// The processing core on the position fixture (every source frame holds its own index) at rate 1
// and equal rates, so that every rendered frame outside the documented fades says exactly which
// source frame it is: plain play, jumps, loops, reverse, the end of the source, looping at the end
// and slip. A sine source then shows that starts, stops, jumps and loop points do not click.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PlayerRenderHarness.h"
#include "PlayerTestSupport.h"
#include "decoder/Decoder.h"
#include "decoder/DecoderTestUtil.h"
#include "player/playerState.h"
#include "player/threadedPcmProvider.h"
#include "support/PcmCompare.h"
#include "support/Requirements.h"
#include "support/TestData.h"
#include "support/TestDataCache.h"

using namespace Fulgor;
using playertest::renderHarness;

namespace {

constexpr uint32_t rate = 44100;
constexpr int32_t sourceFrames = rate * 10;
constexpr int32_t fade = 64;  // the click-removal fades

const std::vector<int16_t>& fixture() {
    static const std::vector<int16_t> pcm = playertest::positionPcm(sourceFrames);
    return pcm;
}

// Rendered frames [from, from + count) hold first, first + step, ...
::testing::AssertionResult runsFrom(const renderHarness& h, int64_t from, int64_t count, int32_t first, int step = 1) {
    if (from < 0 || from + count > h.renderedFrames())
        return ::testing::AssertionFailure() << "frames " << from << "+" << count << " not rendered";
    for (int64_t i = 0; i < count; i++) {
        const int32_t got = playertest::decodedFrame(&h.rendered[size_t(from + i) * 2]);
        const int32_t want = first + int32_t(i) * step;
        if (got != want)
            return ::testing::AssertionFailure() << "rendered frame " << from + i << " holds " << got << ", not " << want;
    }
    return ::testing::AssertionSuccess();
}

// The first rendered frame at or after `from` that holds `frame`, or -1.
int64_t findFrame(const renderHarness& h, int64_t from, int32_t frame) {
    for (int64_t i = std::max<int64_t>(from, 0); i < h.renderedFrames(); i++)
        if (playertest::decodedFrame(&h.rendered[size_t(i) * 2]) == frame) return i;
    return -1;
}

// The first written frame (after the silence before playback starts).
int64_t firstWritten(const renderHarness& h) {
    for (size_t b = 0; b < h.blockWritten.size(); b++)
        if (h.blockWritten[b]) return int64_t(b) * 512;
    return -1;
}

struct playing {
    renderHarness h;
    explicit playing(const playertest::harnessOptions& options = {}) : h(options) {
        EXPECT_TRUE(h.openPcm(fixture(), rate));
        h.rendered.clear();
        h.blockWritten.clear();
        h.player.play();
    }
};

}  // namespace

TEST(PlayerPosition, PlaysEveryFrameOnceFromTheStart) {
    playing p;
    p.h.run(512 * 40);
    const int64_t start = firstWritten(p.h);
    ASSERT_GE(start, 0);
    EXPECT_LE(start, 512) << "playback starts in the block after the audio arrives";
    // The first 64 frames fade in from silence; every frame after them is in place.
    EXPECT_TRUE(runsFrom(p.h, start + fade, p.h.renderedFrames() - start - fade, fade));
    const int64_t played = p.h.renderedFrames() - start;
    EXPECT_NEAR(p.h.player.getPositionMs(), played * 1000.0 / rate, 1e-6);
    EXPECT_TRUE(p.h.player.isPlaying());
}

TEST(PlayerPosition, JumpsLandOnTheirFrame) {
    playing p;
    p.h.run(512 * 10);
    // Held nowhere: the jump waits for its audio, playback goes on meanwhile.
    p.h.player.setPosition(5000.0, false, false);
    p.h.run(512 * 20);
    const int32_t target = 220500;
    const int64_t landed = findFrame(p.h, 0, target + fade);
    ASSERT_GT(landed, fade);
    const int64_t jumpAt = landed - fade;
    EXPECT_EQ(jumpAt % 512, 0) << "a jump lands at the start of a block";
    // Up to the jump the old run continues, then the target follows after a 64-frame crossfade.
    const int64_t start = firstWritten(p.h);
    EXPECT_TRUE(runsFrom(p.h, start + fade, jumpAt - start - fade, fade));
    EXPECT_TRUE(runsFrom(p.h, landed, p.h.renderedFrames() - landed, target + fade));

    // Held in the read list: lands in the next block.
    const int64_t before = p.h.renderedFrames();
    p.h.player.setPosition(5100.0, false, false);
    p.h.run(512 * 4);
    EXPECT_TRUE(runsFrom(p.h, before + fade, 512 * 4 - fade, 224910 + fade));
}

namespace {

// Noise, so that every frame of the decoded file differs from its neighbours and a misplaced
// block shows; 12 s of stereo at 44.1 kHz, as MP3.
std::string noiseMp3() {
    return fulgortest::cachedTestFile("jump-noise.mp3", "12 s stereo uniform noise 0.3 seed 7, lame -b 192", [](const std::string& path) {
        std::mt19937 random(7);
        std::uniform_real_distribution<double> noise(-0.3, 0.3);
        std::vector<int16_t> pcm(size_t(rate) * 12 * 2);
        for (int16_t& s : pcm) s = static_cast<int16_t>(std::lrint(32767.0 * noise(random)));
        const std::string wav = path + ".wav";
        if (!fulgortest::writeWav16(wav, pcm, 2, rate)) return false;
        const bool made = fulgortest::runCommand("lame --quiet -b 192 '" + wav + "' '" + path + "'") == 0;
        std::remove(wav.c_str());
        return made;
    });
}

// The reading side has answered every request sent to it (a threaded source; 10 s at most), so
// that what a block renders depends on the player's requests only, not on the threads' timing.
void waitForTheReadingSide(renderHarness& h) {
    Fulgor::processorInternals* in = h.internals();
    if (in->currentPair != in->threadedPair) return;
    auto inFlight = [](Fulgor::pcmProvider* p) {
        const int32_t state = static_cast<Fulgor::threadedPcmProvider*>(p)->internals->state.load();
        return state == Fulgor::requestState::sent || state == Fulgor::requestState::serving;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((inFlight(in->currentPair->readProvider) || inFlight(in->currentPair->shadowProvider)) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Rendered frames [at, at + count) are the source's frames from `first` on, counting up (step 1)
// or down (step -1), each sample within a rounding of the source's.
bool holdsRun(const renderHarness& h, const std::vector<int16_t>& source, int64_t at, int64_t count, int64_t first, int step) {
    for (int64_t i = 0; i < count; i++) {
        const int64_t frame = first + i * step;
        if (frame < 0 || size_t(frame) * 2 + 1 >= source.size() || size_t(at + i) * 2 + 1 >= h.rendered.size()) return false;
        for (size_t c = 0; c < 2; c++)
            if (std::fabs(h.rendered[size_t(at + i) * 2 + c] - source[size_t(frame) * 2 + c] / 32767.0f) > 0.5f / 32767.0f)
                return false;
    }
    return true;
}

}  // namespace

// A jump to a far position that nothing holds waits for the shadow reader; once it lands, the
// player plays on from the target in its direction with no gap, silence or wrong sample: forward
// the frames after the target, in reverse the ones before it. In memory (the position fixture)
// and from an MP3 file on the reading threads, block by block against the decoded source.
TEST(PlayerPosition, AWaitingJumpPlaysOnFromItsTargetInEitherDirection) {
    FULGOR_REQUIRE_TOOLS("lame");
    const std::string mp3 = noiseMp3();
    ASSERT_FALSE(mp3.empty());
    std::vector<int16_t> decodedMp3;
    {
        Fulgor::Decoder decoder;
        ASSERT_EQ(decoder.open(mp3.c_str()), 0);
        decodedMp3 = dectest::decodeRest(decoder);
    }
    ASSERT_GE(decodedMp3.size(), size_t(rate) * 11 * 2);
    constexpr double startMs = 3000.0, targetMs = 6500.0;
    constexpr int64_t start = int64_t(startMs * rate / 1000.0), target = int64_t(targetMs * rate / 1000.0);
    constexpr int blocksAfter = 200;  // 2.3 s: past the look-ahead and two read windows
    // Each case in a function of its own, so that a failed assertion ends that case only.
    auto playCase = [&](bool fromFile, bool reverse) {
        renderHarness h;
        const std::vector<int16_t>& source = fromFile ? decodedMp3 : fixture();
        ASSERT_TRUE(fromFile ? h.openPath(mp3) : h.openPcm(fixture(), rate));
        auto block = [&] {
            waitForTheReadingSide(h);
            h.block();
        };
        h.player.setPosition(startMs, false, false);
        h.player.setReverse(reverse);
        h.player.play();
        for (int b = 0; b < 40; b++) block();
        // Held neither by the read list nor by a cache slot: the jump waits for its audio.
        ASSERT_EQ(h.internals()->pendingJumpActive, false);
        const int64_t commandBlock = int64_t(h.blockWritten.size());
        h.player.setPosition(targetMs, false, false);
        // Once the jump has landed, the look-ahead from the target in the playing direction is
        // buffered: the player plays the next 0.46 s (the look-ahead is 0.5 s) without waiting
        // for the reading threads, as fast as the blocks render.
        int after = 0;
        for (; after < 8 && (after == 0 || h.internals()->pendingJumpActive); after++) block();
        for (const int unaided = after + 40; after < unaided; after++) h.block();
        for (; after < blocksAfter; after++) block();
        ASSERT_EQ(h.player.isReverse(), reverse);

        // A run that starts at source frame X in rendered block b holds X + step x i at frame
        // b x 512 + i, after the 64-frame fade or crossfade that begins it.
        const int step = reverse ? -1 : 1;
        auto holdsFrom = [&](int64_t firstBlock, int64_t at, int64_t count, int64_t x) {
            return holdsRun(h, source, at, count, x + step * (at - firstBlock * 512), step);
        };
        const int64_t started = firstWritten(h) / 512;
        ASSERT_GE(started, 0);
        ASSERT_TRUE(holdsFrom(started, started * 512 + fade, 512 - fade, start)) << "playback starts at its position";
        // The first block that sounds the target after the crossfade.
        int64_t landed = -1;
        for (int64_t b = commandBlock; b < commandBlock + 8 && landed < 0; b++)
            if (holdsFrom(b, b * 512 + fade, 512 - fade, target)) landed = b;
        ASSERT_GE(landed, 0) << "no block of the 8 after the command sounds the target";
        EXPECT_LE(landed - commandBlock, 2) << "the jump lands once the shadow reader has answered";
        std::printf("%s, %s: the jump landed %d blocks after the command\n", fromFile ? "MP3 file" : "in memory",
                    reverse ? "reverse" : "forward", int(landed - commandBlock));
        // Up to the landing the player plays on from its position; from the landing on every
        // block holds the next frames from the target in the playing direction.
        for (int64_t b = started + 1; b < landed; b++)
            ASSERT_TRUE(holdsFrom(started, b * 512, 512, start))
                << "block " << b - commandBlock << " after the command, before the jump lands, does not play on";
        for (int64_t b = landed + 1; b < commandBlock + blocksAfter; b++)
            ASSERT_TRUE(holdsFrom(landed, b * 512, 512, target))
                << "block " << b - landed << " after the landing does not hold the source's frames from the target";
    };
    for (const bool fromFile : {false, true}) {
        for (const bool reverse : {false, true}) {
            SCOPED_TRACE(std::string(fromFile ? "MP3 file" : "in memory") + (reverse ? ", reverse" : ", forward"));
            playCase(fromFile, reverse);
        }
    }
}

TEST(PlayerPosition, AJumpWhoseCacheRequestFindsNoRecordStillLands) {
    playing p({rate, 0});  // no cache points: 3 slots, 12 request records
    p.h.run(512 * 4);
    processorInternals* in = p.h.internals();
    // Every request record in use by cache points far from the position, all in one block.
    for (int32_t i = 0; i < in->cacheRequestCount; i++) p.h.player.cachePosition(3000.0 + 400.0 * i, 255);
    p.h.player.setPosition(8500.0, false, false);
    p.h.block();
    int32_t inUse = 0;
    bool jumpQueued = false;
    for (int32_t i = 0; i < in->cacheRequestCount; i++) {
        inUse += in->cacheRequests[i].inUse ? 1 : 0;
        jumpQueued |= in->cacheRequests[i].inUse && in->cacheRequests[i].jumpFrame != endlessFrame;
    }
    EXPECT_EQ(inUse, in->cacheRequestCount);
    EXPECT_FALSE(jumpQueued) << "no record was free for the jump";
    EXPECT_TRUE(in->pendingJumpActive);
    // The shadow reader serves one request a block; the jump's request is queued once a record frees.
    const int64_t before = p.h.renderedFrames();
    p.h.run(512 * 40);
    EXPECT_FALSE(in->pendingJumpActive);
    const int64_t landed = findFrame(p.h, before, 374850 + fade);
    ASSERT_GT(landed, 0);
    EXPECT_TRUE(runsFrom(p.h, landed, p.h.renderedFrames() - landed, 374850 + fade));
}

TEST(PlayerPosition, LoopsRepeatTheirRangeAndCountedLoopsPlayOn) {
    struct loopCase {
        uint32_t passes;
        int wrapsExpected;  // in the rendered stretch
    };
    for (const loopCase c : {loopCase{0, 6}, loopCase{3, 2}}) {
        SCOPED_TRACE(c.passes);
        playing p;
        p.h.run(512 * 4);
        const int32_t a = 44100, b = 44100 + 10000;  // 1 s to about 1.23 s
        p.h.player.loopBetween(1000.0, b * 1000.0 / rate, true, 255, false, c.passes);
        p.h.run(512 * 140);
        const int64_t first = findFrame(p.h, 0, a + fade);
        ASSERT_GT(first, 0);
        // Pass after pass: a ... b - 1, the first 8 frames after each wrap crossfaded.
        int64_t at = first;
        int32_t expected = a + fade;
        int wraps = 0;
        while (at + (b - expected) <= p.h.renderedFrames() && wraps < 6) {
            ASSERT_TRUE(runsFrom(p.h, at, b - expected, expected)) << "pass " << wraps;
            at += b - expected;
            if (playertest::decodedFrame(&p.h.rendered[size_t(at + 8) * 2]) != a + 8) break;
            ASSERT_TRUE(runsFrom(p.h, at + 8, 1000, a + 8)) << "after wrap " << wraps;
            wraps++;
            at += 8;
            expected = a + 8;
        }
        EXPECT_EQ(wraps, c.wrapsExpected);
        if (c.passes != 0) {
            // After the last pass playback goes on past the loop end, and the loop is gone.
            EXPECT_TRUE(runsFrom(p.h, at, 5000, b));
            EXPECT_FALSE(p.h.player.isLooping());
            EXPECT_TRUE(p.h.player.isPlaying());
        } else {
            EXPECT_TRUE(p.h.player.isLooping());
        }
    }
}

TEST(PlayerPosition, ALoopJustAheadBeginsWhenThePositionReachesIt) {
    playing p;
    p.h.player.originalBPM = 120.0;  // half a beat is 250 ms
    p.h.run(512 * 40);
    const auto here = static_cast<int32_t>(std::lrint(p.h.player.getPositionMs() * rate / 1000.0));
    const int32_t a = here + 4410, b = a + 13230;  // 100 ms ahead, 300 ms long
    const int64_t before = p.h.renderedFrames();
    p.h.player.loopBetween(a * 1000.0 / rate, b * 1000.0 / rate, false, 255, false);
    p.h.block();
    EXPECT_TRUE(p.h.internals()->laterLoopPending) << "the loop waits for its start";
    EXPECT_NE(p.h.player.shared->status.loopStartFrame.load(), a);
    p.h.run(512 * 60);
    // No jump: the frames run on into the loop up to its end, then wrap (8 crossfaded frames).
    const int64_t start = findFrame(p.h, before, a);
    ASSERT_GT(start, 0);
    EXPECT_TRUE(runsFrom(p.h, before, b - playertest::decodedFrame(&p.h.rendered[size_t(before) * 2]),
                         playertest::decodedFrame(&p.h.rendered[size_t(before) * 2])));
    const int64_t wrap = start + (b - a);
    EXPECT_TRUE(runsFrom(p.h, wrap + 8, 5000, a + 8));
    EXPECT_TRUE(p.h.player.isLooping());
}

TEST(PlayerPosition, ReversePlaysBackwardsFromThePositionThatSounds) {
    playing p;
    p.h.run(512 * 40);
    const double positionMs = p.h.player.getPositionMs();
    const auto turn = static_cast<int32_t>(std::lrint(positionMs * rate / 1000.0));
    const int64_t before = p.h.renderedFrames();
    p.h.player.setReverse(true);
    p.h.run(512 * 20);
    // The block that turns crossfades; from then on the frames count down.
    const int64_t from = before + fade;
    const int32_t first = playertest::decodedFrame(&p.h.rendered[size_t(from) * 2]);
    EXPECT_NEAR(first, turn - fade, 2);
    EXPECT_TRUE(runsFrom(p.h, from, 512 * 20 - fade, first, -1));
    EXPECT_TRUE(p.h.player.isReverse());
    EXPECT_NEAR(p.h.player.getPositionMs(), (first - (512 * 20 - fade)) * 1000.0 / rate, 0.1);
}

TEST(PlayerPosition, TheEndStopsOrLoopsToTheStart) {
    for (const bool loopOnEnd : {false, true}) {
        SCOPED_TRACE(loopOnEnd);
        playing p;
        p.h.player.loopOnEOF = loopOnEnd;
        p.h.run(512 * 2);
        p.h.player.setPosition(9900.0, false, false);
        p.h.run(512 * 30);
        const int32_t last = sourceFrames - 1;
        const int64_t end = findFrame(p.h, 0, last - fade);
        ASSERT_GT(end, 0);
        if (!loopOnEnd) {
            // The last 64 frames fade out, then silence; playback has stopped.
            for (int64_t i = end + fade; i < p.h.renderedFrames(); i++) ASSERT_EQ(p.h.rendered[size_t(i) * 2], 0.0f);
            EXPECT_FALSE(p.h.player.isPlaying());
            EXPECT_TRUE(p.h.player.eofRecently());
            EXPECT_FALSE(p.h.player.eofRecently()) << "reading the flag clears it";
        } else {
            // The last frame is followed by the first, without a gap.
            EXPECT_TRUE(runsFrom(p.h, end, fade + 1, last - fade));
            EXPECT_TRUE(runsFrom(p.h, end + fade + 1, 5000, 0));
            EXPECT_TRUE(p.h.player.isPlaying());
        }
    }
}

TEST(PlayerPosition, SlipReturnsToWherePlaybackWouldHaveBeen) {
    playing p;
    p.h.run(512 * 40);
    const int64_t startedAt = firstWritten(p.h);
    // Playing backwards with slip for 30 blocks, then forwards again: the shadow position ran on.
    p.h.player.setReverse(true, 4294967295u);
    EXPECT_TRUE(p.h.player.isPerformingSlip());
    p.h.run(512 * 30);
    const int64_t back = p.h.renderedFrames();
    p.h.player.setReverse(false, 0);
    p.h.run(512 * 10);
    EXPECT_FALSE(p.h.player.isPerformingSlip());
    const int32_t expected = static_cast<int32_t>(back - startedAt);  // as if never reversed
    EXPECT_TRUE(runsFrom(p.h, back + fade, 512 * 10 - fade, expected + fade));
    EXPECT_NEAR(p.h.player.getPositionMs(), (expected + 512 * 10) * 1000.0 / rate, 0.1);
}

TEST(PlayerPosition, PauseAndPlayResumeWithoutLosingFrames) {
    playing p;
    p.h.run(512 * 10);
    p.h.player.pause();
    p.h.run(512 * 5);
    EXPECT_FALSE(p.h.player.isPlaying());
    const int64_t stoppedAt = firstWritten(p.h);
    // The block after the pause renders 64 more frames, faded out; then nothing.
    const int64_t pauseBlock = 512 * 10;
    EXPECT_TRUE(p.h.blockWritten[10]);
    for (size_t b = 11; b < 15; b++) EXPECT_FALSE(p.h.blockWritten[b]);
    const int64_t resumeFrame = pauseBlock - stoppedAt + fade;
    p.h.player.play();
    p.h.run(512 * 5);
    EXPECT_TRUE(runsFrom(p.h, 512 * 15 + fade, 512 * 5 - fade, static_cast<int32_t>(resumeFrame + fade)));
}

// ---- clicks ----------------------------------------------------------------------------------

namespace {

// A 100 Hz sine at half scale: its own largest step is 0.5 x 2 pi x 100 / 44100 = 0.0071.
const std::vector<int16_t>& sine() {
    static const std::vector<int16_t> pcm = playertest::sinePcm(100.0, 0.5, rate, 10.0);
    return pcm;
}

constexpr float smoothStep = 0.03f;  // a 64-frame raised-cosine fade of a half-scale signal stays below

struct sinePlaying {
    renderHarness h;
    sinePlaying() {
        EXPECT_TRUE(h.openPcm(sine(), rate));
        h.rendered.clear();
        h.blockWritten.clear();
    }
};

}  // namespace

TEST(PlayerClicks, StartsStopsAndJumpsFade) {
    sinePlaying s;
    s.h.player.play();
    s.h.run(512 * 20);
    s.h.player.setPosition(3333.0, false, false);  // lands on another phase of the sine
    s.h.run(512 * 20);
    s.h.player.setPosition(3400.0, false, false);  // in the read list
    s.h.run(512 * 20);
    s.h.player.pause();
    s.h.run(512 * 5);
    s.h.player.play();
    s.h.run(512 * 10);
    s.h.player.setPosition(1000.0, true, false);  // jump and stop: the last samples fade across the block
    s.h.run(512 * 5);
    EXPECT_LT(playertest::largestStep(s.h.rendered, 0, s.h.renderedFrames()), smoothStep);
}

TEST(PlayerClicks, EndOfSourceFades) {
    sinePlaying s;
    s.h.player.play();
    s.h.player.setPosition(9950.0, false, false);
    s.h.run(512 * 20);
    EXPECT_FALSE(s.h.player.isPlaying());
    EXPECT_LT(playertest::largestStep(s.h.rendered, 0, s.h.renderedFrames()), smoothStep);
}

TEST(PlayerClicks, LoopPointsCrossfade) {
    sinePlaying s;
    s.h.player.play();
    s.h.run(512 * 4);
    // 50.25 periods: without the crossfade every wrap would step by about 0.7.
    s.h.player.loopBetween(1000.0, 1502.5, true, 255, false);
    s.h.run(512 * 200);
    // An 8-frame linear crossfade leaves at most a ninth of the jump per frame.
    EXPECT_LT(playertest::largestStep(s.h.rendered, 0, s.h.renderedFrames()), 0.1f);
    EXPECT_TRUE(s.h.player.isLooping());
}
