// see playerTransport.h
#include "player/playerTransport.h"

#include <algorithm>
#include <cmath>

#include "foundation/Resampler.h"
#include "player/AdvancedAudioPlayer.h"
#include "player/AudiopointerList.h"
#include "player/playerReadList.h"
#include "player/playerScratch.h"
#include "player/playerTempo.h"
#include "stretch/TimeStretching.h"

namespace Fulgor {

namespace {

double framesPerMs(const processorInternals* in) { return in->status->framesPerMs.load(std::memory_order_relaxed); }

// Drops a jump or loop that waits for its quantum boundary.
void dropStoredCommand(processorInternals* in) {
    in->storedCommandWaiting = false;
    in->status->msUntilSyncJump.store(0.0, std::memory_order_relaxed);
}

// Only the flags are cleared. The target and loop fields keep their values, which
// performPendingJumpAUTHREADLCK relies on: it calls this first and reads pendingJumpFrame and the
// pendingLoop fields afterwards.
void dropWaitingJumpsAndLoops(processorInternals* in) {
    in->pendingJumpActive = false;
    in->laterLoopPending = false;
    dropStoredCommand(in);
}

// Setting pendingLoopEnd to endlessFrame marks a plain jump without a loop. A caller that wants a
// loop with the jump must fill in the pendingLoop fields after this call, or they are lost.
void waitForJumpTarget(processorInternals* in, int32_t frame, bool synchronisedStart) {
    in->pendingJumpActive = true;
    in->pendingJumpFrame = frame;
    in->pendingLoopEnd = endlessFrame;
    in->pendingJumpSynchronised = synchronisedStart;
    cachePositionAUTHREADLCK(in, frame, noCachePoint, true);
}

// Lets pendingJumpAUTHREADLCK, which looks again every block, avoid queueing a second request for
// the same target.
bool jumpRequestQueued(const processorInternals* in, int32_t frame) {
    for (int32_t i = 0; i < in->cacheRequestCount; i++) {
        const cachePositionRequest& request = in->cacheRequests[i];
        if (request.inUse && request.jumpFrame == frame) return true;
    }
    return false;
}

// A brake has no flag of its own: it is an internal scratch with a positive brakeStep, as
// pauseAUTHREADLCK sets it up.
bool brakeRunning(const processorInternals* in) { return in->scratchingInternal && in->brakeStep > 0.0f; }

// A brake ends at play or pause: the scratch that carries it ends as if released.
void endBrake(processorInternals* in) {
    if (!brakeRunning(in)) return;
    in->stretcher->alignedStart.store(true, std::memory_order_relaxed);
    endScratchAUTHREADLCK(true, false, in);
}

void cacheLoopPoints(processorInternals* in, int32_t start, int32_t end, uint8_t pointId) {
    cachePositionAUTHREADLCK(in, start, pointId, false);
    cachePositionAUTHREADLCK(in, end, noCachePoint, false);
}

// Whether the read list holds the loop start (so that playback reaches the loop by itself).
bool readListReaches(processorInternals* in, int32_t frame) {
    // The list covers a half-open range: with positions 1000 to 2000, frame 1000 is held and frame
    // 2000 is not. An empty list holds nothing.
    AudiopointerList* list = in->readList;
    return list->getLengthFrames() > 0 && list->getPositionFrames() <= frame && list->getNextPositionFrames() > frame;
}

// A loop applied without a jump: at once, or, when its start lies less than half a beat ahead of
// a playing position, when the position reaches it.
void loopWithoutJump(processorInternals* in, const loopArguments& a, int32_t start, int32_t end, bool exiting) {
    const double bpm = in->appliedBpm;
    if (!exiting && in->playingInternal && std::isfinite(bpm) && bpm > 10.0) {
        const double ahead = frameToMsAUTHREAD(in, start) - in->status->positionMs.load(std::memory_order_relaxed);
        // 30000 / bpm is half a beat in ms, 250 ms at 120 bpm. A start 200 ms ahead is stored for
        // later and the present range stays in force; one 300 ms ahead, or already passed, is
        // applied at once.
        if (ahead > 0.0 && ahead < 30000.0 / bpm) {
            in->laterLoopStart = start;
            in->laterLoopEnd = end;
            in->laterLoopPasses = a.numLoops;
            in->laterLoopPending = true;
            return;
        }
    }
    if (!exiting) cacheLoopPoints(in, start, end, a.pointID);
    // When a loop is exited, the range is still stored but marked inactive, with the end already
    // clamped to the duration by loopAUTHREADLCK.
    setLoopRangeAUTHREADLCK(in, start, end, a.numLoops, !exiting);
    if (!in->playingInternal) {
        // A stopped player will not run into the loop by itself, so its position is moved to the
        // loop start even though no jump was asked for.
        if (!exiting) (void)jumpNowAUTHREADLCK(in, start, false, false);
    } else if (a.synchronisedStart) {
        in->syncStartState = 1;
        in->syncStartDefaultQuantum = a.forceDefaultQuantum;
    }
}

void loopWithJump(processorInternals* in, const playerCommand& command, int32_t start, int32_t end) {
    const auto a = command.get<loopArguments>();
    if (a.preferWaitingForSynchronisedStart && a.marker == 0 && canDeferToQuantumAUTHREAD(in)) {
        // The whole command is stored, not just the frame, so the loop's range and passes wait
        // along with the jump.
        deferToQuantumAUTHREADLCK(in, command, start);
        return;
    }
    int32_t target = start;
    if (beatSyncUsableAUTHREAD(in)) {
        double offset = 0.0;
        // The beat length is passed in ms: 60000 / 120 bpm gives 500. The result may land inside
        // the loop instead of on its start; noSyncFrame means no aligned position was found and
        // the loop start stays the target.
        const int32_t aligned = syncAUTHREAD(in, in->followedMsElapsedSinceLastBeat, 60000.0 / in->appliedBpm,
                                             in->followedQuantum, in->followedPhase, &offset, start, end,
                                             a.forceDefaultQuantum ? start : noSyncFrame, a.forceDefaultQuantum);
        if (aligned != noSyncFrame) target = aligned;
    }
    cacheLoopPoints(in, start, end, a.pointID);
    // A stopped player has no sound to interrupt, so it jumps even when the target is not
    // buffered. A playing one jumps only to buffered audio; otherwise the old range stays in force
    // until the pending jump is performed.
    if (!in->playingInternal || positionBufferedAUTHREAD(in, target) != nullptr) {
        setLoopRangeAUTHREADLCK(in, start, end, a.numLoops, true);
        (void)jumpNowAUTHREADLCK(in, target, a.synchronisedStart, a.forceDefaultQuantum);
        return;
    }
    waitForJumpTarget(in, target, a.synchronisedStart);
    // These writes must follow waitForJumpTarget, which has just set pendingLoopEnd to
    // endlessFrame.
    in->pendingLoopStart = start;
    in->pendingLoopEnd = end;
    in->pendingLoopPasses = a.numLoops;
}

}  // namespace

int32_t msToFrameAUTHREAD(const processorInternals* in, double ms) {
    const double frame = ms * framesPerMs(in);
    // The comparisons are negated so that NaN is caught here too and gives INT32_MIN; casting NaN
    // or an out-of-range double to int32_t is undefined. Values in range are cut towards zero: 10
    // ms at 44.1 frames per ms is 441, and 441.9 would also give 441.
    if (!(frame > -2147483648.0)) return INT32_MIN;
    if (!(frame < 2147483647.0)) return INT32_MAX;
    return static_cast<int32_t>(frame);
}

double frameToMsAUTHREAD(const processorInternals* in, double frame) {
    return frame * in->status->msPerFrame.load(std::memory_order_relaxed);
}

void resetEnginesAUTHREAD(processorInternals* in) {
    in->stretcher->reset();
    for (int i = 0; i < in->stereoPairs; i++) in->resamplers[i]->reset();
}

void startPlaybackAUTHREAD(processorInternals* in) {
    setPlayingAUTHREAD(in, true);
}

void clearSyncStartCountdownAUTHREAD(processorInternals* in) {
    in->framesUntilSyncStart = 0;
    in->status->msUntilSyncStart.store(0.0, std::memory_order_relaxed);
}

// Waiting jumps, later loops and stored commands are left alone here; dropWaitingStartsAUTHREAD
// clears those.
void stopPlaybackAUTHREAD(processorInternals* in) {
    setPlayingAUTHREAD(in, false);
    dropBendAUTHREAD(in);
    in->syncStartState = 0;
    clearSyncStartCountdownAUTHREAD(in);
}

void dropWaitingStartsAUTHREAD(processorInternals* in) {
    in->syncStartState = 0;
    clearSyncStartCountdownAUTHREAD(in);
    dropWaitingJumpsAndLoops(in);
}

// The engines are reset even when the read list cannot land on the frame and the result is false.
// Without synchronisedStart, a synchronised start that is already waiting stays as it is and
// forceDefaultQuantum is ignored.
bool jumpNowAUTHREADLCK(processorInternals* in, int32_t frame, bool synchronisedStart, bool forceDefaultQuantum) {
    resetEnginesAUTHREAD(in);
    in->jumped = false;
    in->jumpedInBlock = true;
    if (synchronisedStart) {
        in->syncStartState = 1;
        in->syncStartDefaultQuantum = forceDefaultQuantum;
    }
    return repositionReadListAUTHREADLCK(in, frame);
}

void setLoopRangeAUTHREADLCK(processorInternals* in, int32_t start, int32_t end, uint32_t passes, bool active) {
    in->status->loopStartFrame.store(start, std::memory_order_relaxed);
    in->status->loopEndFrame.store(end, std::memory_order_relaxed);
    in->loopPassesLeft = passes;
    in->loopActive = active;
    setFlag(in->shared->looping, active);
    setBeatPhaseAUTHREAD(in);
}

void resetLoopRangeAUTHREADLCK(processorInternals* in) {
    const double negativeSeconds = in->status->negativeSeconds.load(std::memory_order_relaxed);
    // With 44100 Hz and 0.5 negative seconds the range starts at frame -22050; with 0 it starts at
    // frame 0.
    const auto start = static_cast<int32_t>(-(in->sourceSamplerate * negativeSeconds));
    setLoopRangeAUTHREADLCK(in, start, in->status->durationFrames.load(std::memory_order_relaxed), 0, false);
}

void seekAUTHREADLCK(processorInternals* in, const setPositionArguments& arguments) {
    // A new seek replaces a waiting jump and a stored command, but a loop waiting for the position
    // to reach its start stays pending.
    in->pendingJumpActive = false;
    dropStoredCommand(in);
    const int32_t frame = msToFrameAUTHREAD(in, arguments.ms);
    if (arguments.andStop) {
        stopPlaybackAUTHREAD(in);
        resetEnginesAUTHREAD(in);
        (void)repositionReadListAUTHREADLCK(in, frame);
        in->fadeOutPending = true;
        return;
    }
    if (arguments.synchronisedStart && arguments.preferWaitingForSynchronisedStart && arguments.marker == 0 &&
        canDeferToQuantumAUTHREAD(in)) {
        // Deferring needs a complete command, and only the arguments arrive here, so an equal
        // setPosition command is built again.
        playerCommand command{};
        command.code = playerCommandCode::setPosition;
        command.set(arguments);
        deferToQuantumAUTHREADLCK(in, command, frame);
        return;
    }
    if (in->playingInternal && positionBufferedAUTHREAD(in, frame) == nullptr) {
        waitForJumpTarget(in, frame, arguments.synchronisedStart);
        return;
    }
    if (in->slipActive) in->slipRemainingFrames = -1;
    // During a scratch the jog's base moves along with the jump, so that it matches the new
    // position and not the one left behind.
    if (in->scratchingInternal) in->jogBaseMs = frameToMsAUTHREAD(in, frame);
    (void)jumpNowAUTHREADLCK(in, frame, arguments.synchronisedStart, arguments.forceDefaultQuantum);
}

void performPendingJumpAUTHREADLCK(processorInternals* in) {
    // While the player is stopped this returns before anything is dropped, so the jump goes on
    // waiting until playback runs.
    if (!in->pendingJumpActive || !in->playingInternal) return;
    dropWaitingJumpsAndLoops(in);
    if (in->slipActive) dropSlipAUTHREADLCK(in);
    // The loop that came with the jump takes effect only now, and before the read list is
    // repositioned. endlessFrame means a plain seek, which leaves the present range alone.
    if (in->pendingLoopEnd != endlessFrame)
        setLoopRangeAUTHREADLCK(in, in->pendingLoopStart, in->pendingLoopEnd, in->pendingLoopPasses, true);
    if (in->scratchingInternal) in->jogBaseMs = frameToMsAUTHREAD(in, in->pendingJumpFrame);
    (void)jumpNowAUTHREADLCK(in, in->pendingJumpFrame, in->pendingJumpSynchronised, false);
}

void pendingJumpAUTHREADLCK(processorInternals* in) {
    if (!in->pendingJumpActive || !in->playingInternal) return;
    if (positionBufferedAUTHREAD(in, in->pendingJumpFrame) != nullptr) {
        performPendingJumpAUTHREADLCK(in);
        return;
    }
    if (!jumpRequestQueued(in, in->pendingJumpFrame)) cachePositionAUTHREADLCK(in, in->pendingJumpFrame, noCachePoint, true);
}

void startAtPositionAUTHREADLCK(processorInternals* in) {
    if (in->syncStartState != 2 || in->scratchingInternal) return;
    clearSyncStartCountdownAUTHREAD(in);
    dropWaitingJumpsAndLoops(in);
    const bool landed = jumpNowAUTHREADLCK(in, in->syncTargetFrame, false, false);
    // If the target is not buffered, state 2 is kept and the next block tries again; until it
    // lands, the player is marked as not playing and not requested to play.
    in->syncStartState = landed ? 0 : 2;
    setPlayingAUTHREAD(in, landed);
    setFlag(in->shared->playRequested, landed);
}

void playAUTHREADLCK(processorInternals* in) {
    endBrake(in);
    if (in->pauseSlip && in->slipActive) endSlipAUTHREADLCK(in);
    in->pauseSlip = false;
    dropBendAUTHREAD(in);
    // Only a start to a position (state 2) is cancelled by play; a synchronised start in state 1
    // goes on waiting.
    if (in->syncStartState == 2) in->syncStartState = 0;
    // While the jog is touched, playback is not started here.
    if (!in->jogTouched) startPlaybackAUTHREAD(in);
}

void pauseAUTHREADLCK(processorInternals* in, const pauseArguments& arguments) {
    dropStoredCommand(in);
    if (in->syncStartState == 2) in->syncStartState = 0;
    endBrake(in);
    const float seconds = arguments.decelerateSeconds;
    // A NaN or zero duration fails the first test and stops at once, and the sample rate test
    // keeps the division below from dividing by zero.
    if (seconds > 0.0f && in->playingInternal && !in->reverseInternal && !in->scratchingInternal &&
        in->outputSamplerate > 0) {
        // A brake: a scratch (with the pause's slip) whose velocity falls from the applied rate
        // to 0, after which playback stays stopped.
        startScratchAUTHREADLCK(arguments.slipMs, false, in);
        setFlag(in->shared->playRequested, false);
        in->coastVelocity = static_cast<float>(in->appliedRate);
        // The velocity lost per output frame: a rate of 1.0 braked over 0.5 s at 48000 Hz gives 1
        // / 24000.
        in->brakeStep = static_cast<float>(in->appliedRate / (double(in->outputSamplerate) * double(seconds)));
        return;
    }
    stopPlaybackAUTHREAD(in);
    dropWaitingStartsAUTHREAD(in);
    if (arguments.slipMs != 0 && !in->scratchingInternal && !in->slipActive) {
        // Paused with slip: the position runs on in the background; play returns to it.
        startSlipAUTHREADLCK(arguments.slipMs, in);
        // Marks the slip as the pause's own, so that playAUTHREADLCK ends this one and leaves any
        // other slip running.
        in->pauseSlip = true;
    }
}

// Playback is not started here; state 1 only records the wish, and replaces a waiting start to a
// position.
void playSynchronizedAUTHREADLCK(processorInternals* in) {
    endBrake(in);
    dropBendAUTHREAD(in);
    in->syncStartState = 1;
    in->syncStartDefaultQuantum = false;
}

// Nothing moves yet: startAtPositionAUTHREADLCK jumps to the stored frame before a later block is
// rendered. A second call simply replaces the target.
void playSynchronizedToPositionAUTHREADLCK(processorInternals* in, const playToPositionArguments& arguments) {
    dropBendAUTHREAD(in);
    in->syncTargetFrame = msToFrameAUTHREAD(in, arguments.positionMs);
    in->syncStartState = 2;
}

void loopAUTHREADLCK(processorInternals* in, const playerCommand& command) {
    const auto a = command.get<loopArguments>();
    const bool exiting = a.endFrame == endlessFrame;
    const int32_t start = a.startFrame;
    const int32_t end = std::min(a.endFrame, in->status->durationFrames.load(std::memory_order_relaxed));
    in->pendingJumpActive = false;
    in->laterLoopPending = false;
    dropStoredCommand(in);
    // With a duration of 1000 frames, a loop from 1200 to 1500 has its end clamped to 1000 and is
    // refused here. The shared flag is set back to match the loop still in force, but whatever was
    // waiting has already been dropped.
    if (!(start < end)) {
        // An empty range (a loop of no length, or one that starts at or after the end).
        setFlag(in->shared->looping, in->loopActive);
        return;
    }
    const double position = in->playPositionFrames;
    // For a loop from 1000 to 2000, position 1500 needs no jump, while 2000 does because the end
    // is exclusive. Position 500 jumps only if the read list does not already hold frame 1000.
    const bool jumpNeeded = !exiting && (a.jumpToStart || position >= end || (position < start && !readListReaches(in, start)));
    if (jumpNeeded) loopWithJump(in, command, start, end);
    else loopWithoutJump(in, a, start, end, exiting);
}

}  // namespace Fulgor
