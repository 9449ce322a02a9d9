// The player's public interface without an audio thread: each command's guard, immediate effect
// and queued record (drained here by the test, standing in for the audio thread), the getters,
// the beat-grid arithmetic, the open variants and the status texts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "player/AdvancedAudioPlayer.h"
#include "player/playerCommands.h"
#include "player/playerProcess.h"
#include "player/threadedPcmProvider.h"

using namespace Fulgor;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// A player with its shared block open to the test. The player must stay the first member: members
// are initialized in declaration order, and both references are taken from its shared block.
struct fixture {
    AdvancedAudioPlayer player{44100, 0, 0, 0, 0.501f, 2.0f, false};
    readwriteByPublicMethodsStruct& rw = player.shared->readwrite;
    readonlyByPublicMethodsStruct& st = player.shared->status;

    // A 10-second 44.1 kHz source as an open would publish it.
    fixture() {
        // The four values have to agree, because commands convert between time and frames with
        // them: 10000 ms x 44.1 frames per ms = 441000 frames.
        st.durationMs = 10000.0;
        st.durationFrames = 441000;
        st.framesPerMs = 44.1;
        st.msPerFrame = 1.0 / 44.1;
        st.loopStartFrame = -44100;
        // The end is the source's length and not 2147483647, the value exitLoop treats as the
        // whole range already. That is why exiting without a loop still queues a record.
        st.loopEndFrame = 441000;
    }
    // Takes records until the ring reports none left and returns copies of them, so a second call
    // straight after gives an empty list.
    std::vector<playerCommand> drain() {
        std::vector<playerCommand> all;
        playerCommand command;
        while (takeNextCommand(&rw.ring, &command)) all.push_back(command);
        return all;
    }
};

// The runner turns this into the two status flags: hls sets st.hls, live sets st.live, and plain
// leaves both false.
enum class source { plain, hls, live };

// One row of the command table. The runner sets the source flags, runs prepare, issues call,
// drains the ring, then runs check, so prepare can override what the fixture or the flags set.
struct commandCase {
    const char* name;
    source kind;
    std::function<void(fixture&)> prepare;  // may be empty
    std::function<void(AdvancedAudioPlayer&)> call;
    int32_t code;                           // 0: nothing queued
    // The record is null when code is 0, so those checks may look at the fixture only. Otherwise
    // it points into the runner's list and is valid just for the call.
    std::function<void(fixture&, const playerCommand*)> check;
};

// The runner tests prepare for being empty but calls check unconditionally, and calling an empty
// std::function throws. A row with nothing more to verify therefore needs this.
void noCheck(fixture&, const playerCommand*) {}

// The table is built on the first call and then shared. Its lambdas capture nothing and each row
// runs on a new fixture, so rows do not depend on their order.
const std::vector<commandCase>& commandCases() {
    static const std::vector<commandCase> cases = {
        {"mediaserver interrupt", source::plain, {}, [](auto& p) { p.onMediaserverInterrupt(); }, 1, noCheck},
        {"play", source::plain, {}, [](auto& p) { p.play(); }, 2,
         [](fixture& f, const playerCommand*) { EXPECT_TRUE(f.rw.playing); EXPECT_TRUE(f.rw.playRequested); }},
        {"pause", source::plain, [](fixture& f) { f.rw.playing = f.rw.playRequested = true; },
         [](auto& p) { p.pause(2.5f, 300); }, 3,
         [](fixture& f, const playerCommand* c) {
             EXPECT_FALSE(f.rw.playing);
             // prepare raised both flags, so this shows that pause withdraws the request too, not
             // just the playing state.
             EXPECT_FALSE(f.rw.playRequested);
             EXPECT_EQ(c->get<pauseArguments>().decelerateSeconds, 2.5f);
             EXPECT_EQ(c->get<pauseArguments>().slipMs, 300u);
         }},
        {"pause not finite", source::plain, {}, [](auto& p) { p.pause(float(infinity), 5); }, 3,
         [](fixture&, const playerCommand* c) { EXPECT_EQ(c->get<pauseArguments>().decelerateSeconds, 0.0f); }},
        {"pause on HLS", source::hls, {}, [](auto& p) { p.pause(1.0f, 40); }, 3,
         [](fixture&, const playerCommand* c) {
             // The call asked for 1 second and 40 ms. On HLS both are zeroed, yet the pause itself
             // is still queued.
             EXPECT_EQ(c->get<pauseArguments>().decelerateSeconds, 0.0f);
             EXPECT_EQ(c->get<pauseArguments>().slipMs, 0u);
         }},
        {"toggle while stopped", source::plain, {}, [](auto& p) { p.togglePlayback(); }, 2, noCheck},
        {"toggle while playing", source::plain, [](fixture& f) { f.rw.playing = true; },
         [](auto& p) { p.togglePlayback(); }, 3,
         [](fixture& f, const playerCommand* c) {
             // togglePlayback goes by the playing flag: set, it queues a pause (3) without slip;
             // clear, it queues a play (2), as in the row before.
             EXPECT_FALSE(f.rw.playing);
             EXPECT_EQ(c->get<pauseArguments>().slipMs, 0u);
         }},
        {"play synchronized", source::plain, {}, [](auto& p) { p.playSynchronized(); }, 4,
         [](fixture& f, const playerCommand*) { EXPECT_TRUE(f.rw.playRequested); EXPECT_FALSE(f.rw.playing); }},
        {"play synchronized on HLS", source::hls, {}, [](auto& p) { p.playSynchronized(); }, 2,
         [](fixture& f, const playerCommand*) { EXPECT_TRUE(f.rw.playing); }},
        {"play synchronized to position", source::plain, [](fixture& f) { f.rw.playing = true; },
         [](auto& p) { p.playSynchronizedToPosition(1234.5); }, 5,
         [](fixture& f, const playerCommand* c) {
             // Playing drops at once although a start was asked for.
             EXPECT_FALSE(f.rw.playing);
             EXPECT_EQ(c->get<playToPositionArguments>().positionMs, 1234.5);
         }},
        {"play synchronized to position on HLS", source::hls, {}, [](auto& p) { p.playSynchronizedToPosition(1); }, 0,
         noCheck},
        {"reset bend offset while playing", source::plain,
         [](fixture& f) { f.rw.playing = true; f.rw.bendOffsetMs = 12.0; }, [](auto& p) { p.resetBendMsOffset(); }, 4,
         [](fixture& f, const playerCommand*) { EXPECT_EQ(f.rw.bendOffsetMs.load(), 0.0); }},
        {"reset bend offset while stopped", source::plain, [](fixture& f) { f.rw.bendOffsetMs = 12.0; },
         [](auto& p) { p.resetBendMsOffset(); }, 0,
         [](fixture& f, const playerCommand*) { EXPECT_EQ(f.rw.bendOffsetMs.load(), 0.0); }},
        {"set position", source::plain, [](fixture& f) { f.rw.playing = true; },
         [](auto& p) { p.setPosition(2500.0, true, true, false, true); }, 7,
         [](fixture& f, const playerCommand* c) {
             const auto a = c->get<setPositionArguments>();
             EXPECT_EQ(a.ms, 2500.0);
             // The four flags arrive in the order of the call: true, true, false, true. The mixed
             // values would expose two of them being swapped, at least where they differ.
             EXPECT_TRUE(a.andStop && a.synchronisedStart && !a.forceDefaultQuantum && a.preferWaitingForSynchronisedStart);
             EXPECT_EQ(a.marker, 0);
             // Playing ends here because the call passed andStop as true.
             EXPECT_FALSE(f.rw.playing);
             EXPECT_EQ(f.rw.displayPositionMs.load(), 2500.0);
             EXPECT_EQ(f.rw.slipReturnPositionMs.load(), 2500.0);
             // A fraction, despite the name: 2500 of 10000 ms is 0.25. With a duration of 0 the
             // next row expects 0 and not the result of a division by zero.
             EXPECT_FLOAT_EQ(f.rw.displayPositionPercent.load(), 0.25f);
         }},
        {"set position, duration 0", source::plain, [](fixture& f) { f.st.durationMs = 0.0; },
         [](auto& p) { p.setPosition(2500.0, false, false); }, 7,
         [](fixture& f, const playerCommand*) { EXPECT_EQ(f.rw.displayPositionPercent.load(), 0.0f); }},
        {"set position not finite", source::plain, {}, [](auto& p) { p.setPosition(notANumber, false, false); }, 0, noCheck},
        {"set position on live", source::live, {}, [](auto& p) { p.setPosition(10.0, false, false); }, 0, noCheck},
        {"seek", source::plain, {}, [](auto& p) { p.seek(0.5); }, 7,
         [](fixture& f, const playerCommand* c) {
             // seek takes a fraction of the duration, 0.5 x 10000 ms = 5000 ms, and ends in the
             // same record as setPosition (7) with all its flags off.
             const auto a = c->get<setPositionArguments>();
             EXPECT_EQ(a.ms, 5000.0);
             EXPECT_FALSE(a.andStop || a.synchronisedStart || a.forceDefaultQuantum || a.preferWaitingForSynchronisedStart);
             EXPECT_EQ(f.rw.displayPositionMs.load(), 5000.0);
         }},
        {"seek not finite", source::plain, {}, [](auto& p) { p.seek(infinity); }, 0, noCheck},
        {"seek on live", source::live, {}, [](auto& p) { p.seek(0.1); }, 0, noCheck},
        {"set reverse with slip", source::plain, {}, [](auto& p) { p.setReverse(true, 200); }, 8,
         [](fixture& f, const playerCommand* c) {
             EXPECT_TRUE(f.rw.reverse);
             // A slip length of 200 ms marks the player as slipping immediately, before the record
             // has been taken from the ring.
             EXPECT_TRUE(f.rw.slipping);
             EXPECT_EQ(c->get<setReverseArguments>().slipMs, 200u);
             EXPECT_TRUE(c->get<setReverseArguments>().reverse);
         }},
        {"set reverse on HLS", source::hls, {}, [](auto& p) { p.setReverse(true, 0); }, 0,
         [](fixture& f, const playerCommand*) { EXPECT_FALSE(f.rw.reverse); }},
        {"pitch bend", source::plain, {}, [](auto& p) { p.pitchBend(0.08f, true, false, 250); }, 9,
         [](fixture&, const playerCommand* c) {
             const auto a = c->get<pitchBendArguments>();
             EXPECT_EQ(a.maxPercent, 0.08f);
             EXPECT_EQ(a.holdMs, 250u);
             EXPECT_TRUE(a.bendStretch);
             EXPECT_FALSE(a.faster);
         }},
        {"pitch bend not finite", source::plain, {}, [](auto& p) { p.pitchBend(float(notANumber), true, true, 1); }, 0, noCheck},
        {"end continuous bend", source::plain, {}, [](auto& p) { p.endContinuousPitchBend(); }, 10, noCheck},
        {"start scratch", source::plain, [](fixture& f) { f.rw.playing = true; },
         [](auto& p) { p.startScratch(150, true); }, 11,
         [](fixture& f, const playerCommand* c) {
             EXPECT_TRUE(f.rw.scratching);
             // Playing is cleared for the length of the scratch. The endScratch row below expects
             // it back when playRequested is set.
             EXPECT_FALSE(f.rw.playing);
             EXPECT_TRUE(f.rw.slipping);
             EXPECT_EQ(c->get<startScratchArguments>().slipMs, 150u);
         }},
        {"start scratch on HLS", source::hls, {}, [](auto& p) { p.startScratch(0, false); }, 0, noCheck},
        {"end scratch, back to before", source::plain,
         [](fixture& f) { f.rw.scratching = f.rw.slipping = f.rw.reverse = true; f.rw.playRequested = true; },
         [](auto& p) { p.endScratch(true); }, 12,
         [](fixture& f, const playerCommand* c) {
             EXPECT_FALSE(f.rw.scratching || f.rw.slipping || f.rw.reverse);
             // prepare raised playRequested but not playing, so the call itself has to turn
             // playing on. Going back to the earlier state also drops reverse.
             EXPECT_TRUE(f.rw.playing);
             EXPECT_TRUE(c->get<endScratchArguments>().returnToStateBeforeScratch);
         }},
        {"scratch forward", source::plain, {}, [](auto& p) { p.scratch(1.5, 0.2f); }, 13,
         [](fixture& f, const playerCommand* c) {
             // The sign of the pitch sets the flags: 1.5 plays forward, -0.5 in the next row plays
             // in reverse, and 0 in the row after that clears playing, as for a held record.
             EXPECT_TRUE(f.rw.playing);
             EXPECT_FALSE(f.rw.reverse);
             EXPECT_EQ(c->get<scratchArguments>().pitch, 1.5);
         }},
        {"scratch backwards", source::plain, {}, [](auto& p) { p.scratch(-0.5, 0.2f); }, 13,
         [](fixture& f, const playerCommand*) { EXPECT_TRUE(f.rw.playing && f.rw.reverse); }},
        {"scratch held", source::plain, [](fixture& f) { f.rw.playing = true; }, [](auto& p) { p.scratch(0, 0); }, 13,
         [](fixture& f, const playerCommand*) { EXPECT_FALSE(f.rw.playing); }},
        {"scratch not finite", source::plain, {}, [](auto& p) { p.scratch(1.0, float(infinity)); }, 0, noCheck},
        {"jog touch, scratch mode", source::plain, [](fixture& f) { f.rw.playing = true; },
         [](auto& p) { p.jogTouchBegin(300, JogMode_Scratch, 100); }, 14,
         [](fixture& f, const playerCommand* c) {
             // In scratch mode a touch has the same immediate effects as startScratch. In bend
             // mode, the next row, playing goes on and scratching stays off.
             EXPECT_TRUE(f.rw.scratching && f.rw.slipping);
             EXPECT_FALSE(f.rw.playing);
             const auto a = c->get<jogTouchBeginArguments>();
             EXPECT_EQ(a.ticksPerTurn, 300);
             EXPECT_EQ(a.scratchSlipMs, 100u);
             // The mode travels as a plain number, and JogMode_Scratch is 0.
             EXPECT_EQ(a.mode, 0);
         }},
        {"jog touch, bend mode", source::plain, [](fixture& f) { f.rw.playing = true; },
         [](auto& p) { p.jogTouchBegin(300, JogMode_PitchBend, 100); }, 14,
         [](fixture& f, const playerCommand*) { EXPECT_TRUE(f.rw.playing); EXPECT_FALSE(f.rw.scratching); }},
        {"jog release after scratch", source::plain,
         [](fixture& f) { f.rw.scratching = f.rw.reverse = true; f.rw.playRequested = true; },
         [](auto& p) { p.jogTouchEnd(0.3f, true); }, 15,
         [](fixture& f, const playerCommand* c) {
             EXPECT_FALSE(f.rw.scratching || f.rw.reverse);
             EXPECT_TRUE(f.rw.playing);
             EXPECT_TRUE(c->get<jogTouchEndArguments>().synchronisedStart);
         }},
        {"jog release not finite", source::plain, {}, [](auto& p) { p.jogTouchEnd(float(notANumber), false); }, 0, noCheck},
        {"jog tick", source::plain, {}, [](auto& p) { p.jogTick(-3, true, 0.1f, 500, true); }, 16,
         [](fixture&, const playerCommand* c) {
             const auto a = c->get<jogTickArguments>();
             EXPECT_EQ(a.value, -3);
             EXPECT_EQ(a.bendHoldMs, 500u);
             EXPECT_TRUE(a.bendStretch && a.parameterMode);
         }},
        {"jog tick on HLS", source::hls, {}, [](auto& p) { p.jogTick(1, true, 0.1f, 1, false); }, 0, noCheck},
        {"cache position", source::plain, {}, [](auto& p) { p.cachePosition(777.0, 3); }, 17,
         [](fixture&, const playerCommand* c) {
             EXPECT_EQ(c->get<cachePositionArguments>().ms, 777.0);
             EXPECT_EQ(c->get<cachePositionArguments>().pointID, 3);
         }},
        {"cache position on HLS", source::hls, {}, [](auto& p) { p.cachePosition(1, 1); }, 0, noCheck},
        {"loop", source::plain, {}, [](auto& p) { p.loop(1000.0, 500.0, true, 2, false, 3, true, false); }, 18,
         [](fixture& f, const playerCommand* c) {
             const auto a = c->get<loopArguments>();
             EXPECT_EQ(a.startFrame, 44100);
             // The second argument is a length: 1000 ms is frame 44100, and 500 ms more is 22050
             // frames, so 66150. The next row asks for 9000 + 5000 ms and is cut to the source's
             // 441000 frames.
             EXPECT_EQ(a.endFrame, 66150);
             EXPECT_EQ(a.numLoops, 3u);
             EXPECT_EQ(a.pointID, 2);
             EXPECT_TRUE(a.jumpToStart && a.forceDefaultQuantum);
             EXPECT_FALSE(a.synchronisedStart || a.preferWaitingForSynchronisedStart);
             EXPECT_EQ(a.marker, 0);
             EXPECT_TRUE(f.rw.looping);
         }},
        {"loop past the end", source::plain, {}, [](auto& p) { p.loop(9000.0, 5000.0); }, 18,
         [](fixture&, const playerCommand* c) { EXPECT_EQ(c->get<loopArguments>().endFrame, 441000); }},
        {"same loop again with jump", source::plain,
         [](fixture& f) { f.rw.looping = true; f.st.loopStartFrame = 44100; f.st.loopEndFrame = 66150; },
         [](auto& p) { p.loop(1000.0, 500.0, true, 255, true); }, 7,
         [](fixture&, const playerCommand* c) {
             // The requested range equals the loop already running, so no loop record (18) is
             // queued. With a jump it becomes a setPosition (7) to the loop start that keeps the
             // synchronised flag; without one, the next row expects nothing at all.
             const auto a = c->get<setPositionArguments>();
             EXPECT_EQ(a.ms, 1000.0);
             EXPECT_FALSE(a.andStop);
             EXPECT_TRUE(a.synchronisedStart);
         }},
        {"same loop again without jump", source::plain,
         [](fixture& f) { f.rw.looping = true; f.st.loopStartFrame = 44100; f.st.loopEndFrame = 66150; },
         [](auto& p) { p.loop(1000.0, 500.0, false); }, 0, noCheck},
        {"loop on HLS", source::hls, {}, [](auto& p) { p.loop(0, 100); }, 0, noCheck},
        {"loop not finite", source::plain, {}, [](auto& p) { p.loop(0, notANumber); }, 0,
         [](fixture& f, const playerCommand*) { EXPECT_FALSE(f.rw.looping); }},
        {"loop between", source::plain, {}, [](auto& p) { p.loopBetween(1000.0, 3000.0); }, 18,
         [](fixture&, const playerCommand* c) {
             EXPECT_EQ(c->get<loopArguments>().startFrame, 44100);
             // Here the second argument is an end, not a length: 3000 ms x 44.1 = 132300. An end
             // equal to the start, or a start at the 10000 ms duration, leaves no range and queues
             // nothing.
             EXPECT_EQ(c->get<loopArguments>().endFrame, 132300);
         }},
        {"loop between, end before start", source::plain, {}, [](auto& p) { p.loopBetween(3000.0, 3000.0); }, 0,
         noCheck},
        {"loop between, start after the duration", source::plain, {},
         [](auto& p) { p.loopBetween(10000.0, 12000.0); }, 0, noCheck},
        {"exit loop", source::plain,
         [](fixture& f) { f.rw.looping = true; f.st.loopStartFrame = 44100; f.st.loopEndFrame = 66150; },
         [](auto& p) { p.exitLoop(true); }, 18,
         [](fixture& f, const playerCommand* c) {
             const auto a = c->get<loopArguments>();
             EXPECT_EQ(a.startFrame, -44100);
             // Leaving a loop is queued as a loop over the whole range. The end is the largest
             // 32-bit value, which lies beyond the source's frames.
             EXPECT_EQ(a.endFrame, 2147483647);
             EXPECT_EQ(a.numLoops, 0u);
             EXPECT_EQ(a.pointID, 255);
             EXPECT_TRUE(a.synchronisedStart);
             EXPECT_FALSE(a.jumpToStart || a.forceDefaultQuantum || a.preferWaitingForSynchronisedStart);
             EXPECT_FALSE(f.rw.looping);
         }},
        {"exit loop without a loop", source::plain, {}, [](auto& p) { p.exitLoop(false); }, 18,
         [](fixture& f, const playerCommand*) { EXPECT_FALSE(f.rw.looping); }},
        {"exit loop, already the whole range", source::plain,
         [](fixture& f) { f.rw.looping = true; f.st.loopEndFrame = 2147483647; },
         [](auto& p) { p.exitLoop(false); }, 0, noCheck},
    };
    return cases;
}

}  // namespace

TEST(PlayerCommands, GuardsImmediateEffectsAndRecords) {
    for (const commandCase& c : commandCases()) {
        SCOPED_TRACE(c.name);
        // A new player for each row, so that flags and queued records from one command cannot
        // reach the next.
        fixture f;
        f.st.hls = c.kind == source::hls;
        f.st.live = c.kind == source::live;
        if (c.prepare) c.prepare(f);
        c.call(f.player);
        // Draining comes before check because check needs the record. It empties the ring but
        // leaves the flags the command set as they are.
        const std::vector<playerCommand> queued = f.drain();
        if (c.code == 0) {
            // The message is evaluated only when the expectation fails, that is when the list has
            // an element, so front() is not reached on an empty list.
            EXPECT_TRUE(queued.empty()) << "queued code " << queued.front().code;
            c.check(f, nullptr);
            continue;
        }
        // An ASSERT because the lines below index the list. A failure here ends the whole test,
        // and the remaining rows do not run.
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued[0].code, c.code);
        c.check(f, &queued[0]);
    }
}

TEST(PlayerGetters, AnswerFromTheSharedBlock) {
    fixture f;
    f.st.durationMs = -1.0;
    // A negative duration is reported as the largest unsigned 32-bit value, which callers have to
    // tell apart from 0.
    EXPECT_EQ(f.player.getDurationSeconds(), 4294967295u);
    f.st.durationMs = 0.0;
    EXPECT_EQ(f.player.getDurationSeconds(), 0u);
    f.st.durationMs = 123999.0;
    // Seconds are cut, not rounded: 123.999 s gives 123.
    EXPECT_EQ(f.player.getDurationSeconds(), 123u);
    f.rw.displayPositionMs = 59999.0;
    EXPECT_EQ(f.player.getDisplayPositionSeconds(), 59);
    f.rw.displayPositionMs = -1500.0;
    // The cut is towards zero, so -1.5 s gives -1 and not -2.
    EXPECT_EQ(f.player.getDisplayPositionSeconds(), -1);
    f.st.msUntilSyncStart = 0.0;
    f.st.msUntilSyncJump = 42.0;
    // A value of 0 counts as no event: with start 0 and jump 42 the answer is 42. Once the start
    // is 7, the answer is 7.
    EXPECT_EQ(f.player.getMsRemainingToSyncEvent(), 42.0);
    f.st.msUntilSyncStart = 7.0;
    EXPECT_EQ(f.player.getMsRemainingToSyncEvent(), 7.0);
    f.player.originalBPM = 120.0;
    f.player.playbackRate = 1.25;
    EXPECT_EQ(f.player.getCurrentBpm(), 150.0);
    std::snprintf(f.st.stemNames[3], stemNameBytes, "vocals");
    EXPECT_STREQ(f.player.getStemName(3), "vocals");
    // The answer is null and not an empty string, so a caller must test it before use.
    EXPECT_EQ(f.player.getStemName(4), nullptr);
    EXPECT_EQ(f.player.getStemColor(200), nullptr);
    // Events are returned once each.
    f.st.latestEvent = 10;
    EXPECT_EQ(f.player.getLatestEvent(), 10);
    EXPECT_EQ(f.player.getLatestEvent(), 0);
    f.rw.eofRecently = true;
    EXPECT_TRUE(f.player.eofRecently());
    EXPECT_FALSE(f.player.eofRecently());
    // The loop range in ms, inclusive at both ends; never on HLS.
    f.st.loopStartFrame = 44100;
    // Frames 44100 and 88200 are 1000 and 2000 ms; 2000.1 ms is about 4 frames past the end. This
    // test does not set looping, so the answer rests on the range alone.
    f.st.loopEndFrame = 88200;
    EXPECT_TRUE(f.player.msInLoop(1000.0));
    EXPECT_TRUE(f.player.msInLoop(2000.0));
    EXPECT_FALSE(f.player.msInLoop(2000.1));
    f.st.hls = true;
    EXPECT_FALSE(f.player.msInLoop(1500.0));
}

TEST(PlayerBeatGrid, ClosestBeatsAndPhaseDifference) {
    fixture f;
    struct beatCase {
        double bpm, firstBeat, ms;
        // 0 accepts whichever beat is closest; 1 to 4 accept only that beat of a four-beat bar. At
        // 120 BPM and 2600 ms, beat 3 falls on 1000 and 3000, so the answer is 3000.
        uint8_t beatIndex;
        double closest;     // closestBeatMs(ms, beatIndex)
        // This is the beat under way, not the nearest one: 1900 ms is 3.8 beats of 500 ms, so
        // three have passed and the index is 4, although the closest beat is the next bar's first
        // at 2000. Without a grid it is 0.
        uint8_t index;      // closestBeatIndex(ms)
    };
    const beatCase cases[] = {
        {120, 0, 1000, 0, 1000, 3},      // on a beat
        {120, 0, 1250, 0, 1500, 3},      // a tie goes to the later beat
        {120, 0, 1249, 0, 1000, 3},
        {120, 0, 1900, 1, 2000, 4},      // the next bar's first beat is closer
        {120, 0, 900, 1, 0, 2},          // the bar start at 0 is closer than 2000
        {120, 0, 1100, 1, 2000, 3},      // the next bar start is closer than 0
        {120, 0, 2600, 3, 3000, 2},
        {120, 100, 150, 2, 600, 1},      // candidate before the first beat is not taken
        {120, -5, 10, 0, 0, 1},          // first beat below -1 counts as 0
        {128, 250, 250, 0, 250, 1},
        {5, 0, 1234, 0, 1234, 0},        // below 10 BPM: no grid
        {120, 0, -300, 0, 0, 4},         // negative result raised by whole beats; beat -1 is the 4th
        {120, 0, -600, 0, 0, 3},         // beat -2 is the third
    };
    for (const beatCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.bpm) + " " + std::to_string(c.ms) + " " + std::to_string(c.beatIndex));
        f.player.originalBPM = c.bpm;
        f.player.firstBeatMs = c.firstBeat;
        EXPECT_DOUBLE_EQ(f.player.closestBeatMs(c.ms, c.beatIndex), c.closest);
        EXPECT_EQ(f.player.closestBeatIndex(c.ms), c.index);
    }

    f.player.originalBPM = 120.0;  // 500 ms a beat
    struct phaseCase {
        // The expected value is the phase difference, wrapped to at most half a quantum, x the
        // quantum in beats x 500 ms. For the first row that is 0.25 x 4 x 500 = 500; positive
        // means the other side is ahead. With unequal quantums the larger is folded into the
        // smaller first.
        double ownPhase, ownQuantum, phase, quantum, expected;
    };
    const phaseCase phases[] = {
        {0.25, 4, 0.5, 4, 500.0},       // a quarter of 4 beats ahead
        {0.5, 4, 0.25, 4, -500.0},
        {0.1, 4, 0.9, 4, -400.0},       // wraps: the other is 0.2 behind
        {0.3, 4, notANumber, 4, -100.0},       // bad phase: 0 in quantum 1; own 0.3 of 4 beats is 0.2 of one
        {0.25, 1, 0.75, 4, -125.0},     // quantum 4 folds into quantum 1: 0.75*4 mod 1 = 0
        {-1, 4, 0.5, 4, 0.0},           // own phase unknown
        {0.5, 0, 0.5, 4, 0.0},          // own quantum unknown
    };
    for (const phaseCase& c : phases) {
        f.st.phase = c.ownPhase;
        f.st.quantum = c.ownQuantum;
        // The tolerance is needed because differences such as 0.9 - 0.1 are not exact in binary.
        EXPECT_NEAR(f.player.getMsDifference(c.phase, c.quantum), c.expected, 1e-9)
            << c.ownPhase << " " << c.phase << " " << c.quantum;
    }
}

TEST(PlayerOpen, EventsPathsAndStatusReset) {
    AdvancedAudioPlayer player(44100, 0, 0, 0, 0.501f, 2.0f, false);
    readonlyByPublicMethodsStruct& st = player.shared->status;
    readwriteByPublicMethodsStruct& rw = player.shared->readwrite;
    // These values differ from what the checks below expect, so each check shows that the open did
    // the resetting. It has to happen even though the path is null.
    st.durationMs = 5000.0;
    rw.playing = true;
    rw.looping = true;
    player.originalBPM = 128.0;
    player.firstBeatMs = 40.0;
    player.play();  // issued before the open: must not survive it
    // The cast gives the null the type of a path, since open has more than one form.
    player.open(static_cast<const char*>(nullptr));
    EXPECT_EQ(player.getDurationMs(), 0.0);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_FALSE(player.isLooping());
    EXPECT_EQ(player.originalBPM.load(), 0.0);
    EXPECT_EQ(player.firstBeatMs.load(), 0.0);
    // -1 stands for an unknown phase, the same value the phase table above uses. The pitch bend on
    // the next line is a factor, so 1 means no bend.
    EXPECT_EQ(player.getPhase(), -1.0);
    EXPECT_EQ(player.getCurrentPitchBendPercent(), 1.0f);
    EXPECT_EQ(st.loopEndFrame.load(), 2147483647);
    EXPECT_FALSE(st.hls);
    EXPECT_EQ(player.getLatestEvent(), 1);
    EXPECT_EQ(player.getLatestEvent(), 0);
    playerCommand command;
    // The play() issued earlier had queued a record; the ring being empty shows that the open
    // discarded it.
    EXPECT_FALSE(takeNextCommand(&rw.ring, &command));

    // "hls://" is stripped as often as it repeats, in any case.
    player.open("HLS://hls://127.0.0.1:9/live.m3u8", 100, 200, nullptr, true, true);
    EXPECT_TRUE(st.hls);
    // This is the request handed to the reading side, so it shows the path and options after open
    // has worked on them.
    const readThreadOpenInput& input = st.process->internals->threadedPair->openInput;
    EXPECT_STREQ(input.path, "127.0.0.1:9/live.m3u8");
    EXPECT_TRUE(input.isHLS);
    // The call passed 100, 200 and two true flags. For a stream the length comes out as 0 and both
    // silence options are off.
    EXPECT_EQ(input.length, 0);
    EXPECT_FALSE(input.detectSilenceAtStart || input.detectSilenceAtEnd);
    player.openHLS("https://127.0.0.1:9/x.m3u8");
    EXPECT_TRUE(st.hls);
    player.open("/nonexistent/plain.wav");
    // The flag must not linger from the stream opened before, because many commands are refused or
    // altered while it is set.
    EXPECT_FALSE(st.hls);
    EXPECT_STREQ(st.process->internals->threadedPair->openInput.path, "/nonexistent/plain.wav");
}

// The table mixes player codes, an HTTP status and a code with no text of its own, 123456, which
// falls back to the general decoder message.
TEST(PlayerStatus, Texts) {
    struct textCase {
        int32_t code;
        const char* text;
    };
    const textCase cases[] = {
        {0, "OK"},
        {2000, "File is too short."},
        {2001, "Invalid HLS stream."},
        {2002, "Empty HLS stream."},
        {1001, "Path is NULL."},
        {1015, "Call AdvancedAudioPlayer::setTempFolder first."},
        {404, "Not found."},
        {123456, "Decoder Error"},
    };
    for (const textCase& c : cases) EXPECT_STREQ(AdvancedAudioPlayer::statusCodeToString(c.code), c.text) << c.code;
}
