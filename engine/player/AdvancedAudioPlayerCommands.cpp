// The player's command operations: each checks its guard, changes the flags the getters answer
// from at once, and queues one command for the audio thread (see AdvancedAudioPlayer.h).
#include <algorithm>
#include <cmath>

#include "player/AdvancedAudioPlayer.h"
#include "player/playerProcess.h"

namespace Fulgor {

namespace {

// Turns control calls into argument records on the ring in rw() and then tells st().process that
// one is waiting. The methods write flags and the displayed position in rw(), while from st() they
// read facts such as hls, live, the duration and the current loop frames. The playRequested flag
// outlasts scratching: scratch and jog calls change playing alone, and endScratch and jogTouchEnd
// copy playRequested back into it. Both loop methods convert milliseconds to frames and meet in
// loopRequest, which chooses between a new loop and a jump inside the current one.
bool finite(double value) { return std::isfinite(value); }

// (int32)(value), saturating instead of overflowing for values beyond the int32 range.
int32_t toFrame(double value) {
    // The negated comparison also catches NaN, so the cast below sees only values it can
    // represent; casting any other would be undefined behaviour. For example, 3e9 gives INT32_MAX
    // and NaN gives INT32_MIN.
    if (!(value > -2147483648.0)) return INT32_MIN;
    if (!(value < 2147483647.0)) return INT32_MAX;
    return static_cast<int32_t>(value);
}

}  // namespace

bool AdvancedAudioPlayer::queue(int32_t code) { return queue(code, noArguments{}); }

template <typename Arguments>
bool AdvancedAudioPlayer::queue(int32_t code, const Arguments& arguments) {
    // The process is notified only after the command is in the ring; when tryQueueCommand fails,
    // commandQueued is skipped and the caller gets false.
    if (!tryQueueCommand(&rw().ring, code, arguments)) return false;
    st().process->commandQueued();
    return true;
}

// Shows the target of a jump without waiting for the audio thread to carry it out. The percent
// value is a fraction: 30000 ms of a 120000 ms track stores 0.25, and a zero duration stores 0
// instead of dividing by it.
void AdvancedAudioPlayer::setDisplayPosition(double ms) {
    rw().displayPositionMs.store(ms, std::memory_order_relaxed);
    rw().slipReturnPositionMs.store(ms, std::memory_order_relaxed);
    const double duration = st().durationMs.load(std::memory_order_relaxed);
    rw().displayPositionPercent.store(duration != 0.0 ? static_cast<float>(ms / duration) : 0.0f,
                                      std::memory_order_relaxed);
}

void AdvancedAudioPlayer::onMediaserverInterrupt() { queue(playerCommandCode::mediaserverInterrupt); }

void AdvancedAudioPlayer::play() {
    setFlag(rw().playing, true);
    // Kept apart from playing so that endScratch and jogTouchEnd can tell whether playback should
    // resume.
    setFlag(rw().playRequested, true);
    queue(playerCommandCode::play);
}

void AdvancedAudioPlayer::pause(float decelerateSeconds, uint32_t slipMs) {
    setFlag(rw().playing, false);
    setFlag(rw().playRequested, false);
    // A non-finite deceleration becomes 0 instead of rejecting the call, because the flags above
    // already say paused and the command must follow.
    if (!std::isfinite(decelerateSeconds)) decelerateSeconds = 0;
    // HLS pauses at once: the deceleration and the slip are dropped, but the command is still
    // queued.
    if (st().hls.load(std::memory_order_relaxed)) {
        decelerateSeconds = 0;
        slipMs = 0;
    }
    queue(playerCommandCode::pause, pauseArguments{decelerateSeconds, slipMs});
}

void AdvancedAudioPlayer::togglePlayback() {
    // The choice rests on playing, not playRequested. After playSynchronized on a stopped non-HLS
    // track, playing is still false unless something else has set it, so a toggle then calls
    // play().
    if (rw().playing.load(std::memory_order_relaxed)) pause(0, 0);
    else play();
}

void AdvancedAudioPlayer::playSynchronized() {
    setFlag(rw().playRequested, true);
    // HLS falls back to a plain start. Otherwise playing is left as it is here, and only the
    // request is recorded.
    if (st().hls.load(std::memory_order_relaxed)) {
        setFlag(rw().playing, true);
        queue(playerCommandCode::play);
        return;
    }
    queue(playerCommandCode::playSynchronized);
}

void AdvancedAudioPlayer::playSynchronizedToPosition(double positionMs) {
    if (st().hls.load(std::memory_order_relaxed)) return;
    setFlag(rw().playing, false);
    queue(playerCommandCode::playSynchronizedToPosition, playToPositionArguments{positionMs});
}

void AdvancedAudioPlayer::resetBendMsOffset() {
    // The offset is cleared even when stopped; the synchronised restart is queued only if the
    // player is playing.
    rw().bendOffsetMs.store(0.0, std::memory_order_relaxed);
    if (rw().playing.load(std::memory_order_relaxed)) queue(playerCommandCode::playSynchronized);
}

void AdvancedAudioPlayer::setPosition(double ms, bool andStop, bool synchronisedStart, bool forceDefaultQuantum,
                                      bool preferWaitingForSynchronisedStart) {
    // Checked before anything changes, since a NaN or infinity would otherwise reach both the
    // command and the displayed position.
    if (!finite(ms) || st().live.load(std::memory_order_relaxed)) return;
    if (andStop) setFlag(rw().playing, false);
    queue(playerCommandCode::setPosition, setPositionArguments{ms, andStop, synchronisedStart, forceDefaultQuantum,
                                                               preferWaitingForSynchronisedStart, 0});
    setDisplayPosition(ms);
}

void AdvancedAudioPlayer::seek(double percent) {
    if (!finite(percent) || st().live.load(std::memory_order_relaxed)) return;
    // Despite its name, percent is a fraction: 0.5 of a 200000 ms track seeks to 100000 ms. The
    // command is the one setPosition queues, with every option off.
    const double ms = percent * st().durationMs.load(std::memory_order_relaxed);
    queue(playerCommandCode::setPosition, setPositionArguments{ms, false, false, false, false, 0});
    setDisplayPosition(ms);
}

void AdvancedAudioPlayer::setReverse(bool reverse, uint32_t slipMs) {
    if (st().hls.load(std::memory_order_relaxed)) return;
    setFlag(rw().reverse, reverse);
    // A slipMs of 0 clears the slipping flag here, whereas startScratch and jogTouchBegin leave it
    // unchanged for 0.
    setFlag(rw().slipping, slipMs != 0);
    queue(playerCommandCode::setReverse, setReverseArguments{slipMs, reverse});
}

void AdvancedAudioPlayer::pitchBend(float maxPercent, bool bendStretch, bool faster, uint32_t holdMs) {
    if (!std::isfinite(maxPercent)) return;
    queue(playerCommandCode::pitchBend, pitchBendArguments{maxPercent, holdMs, bendStretch, faster});
}

void AdvancedAudioPlayer::endContinuousPitchBend() { queue(playerCommandCode::endContinuousPitchBend); }

void AdvancedAudioPlayer::startScratch(uint32_t slipMs, bool stopImmediately) {
    if (st().hls.load(std::memory_order_relaxed)) return;
    setFlag(rw().scratching, true);
    if (stopImmediately) setFlag(rw().playing, false);
    if (slipMs != 0) setFlag(rw().slipping, true);
    queue(playerCommandCode::startScratch, startScratchArguments{slipMs, stopImmediately});
}

void AdvancedAudioPlayer::endScratch(bool returnToStateBeforeScratch) {
    if (st().hls.load(std::memory_order_relaxed)) return;
    setFlag(rw().slipping, false);
    setFlag(rw().scratching, false);
    // Without this option, playing and reverse stay as the last scratch call left them.
    if (returnToStateBeforeScratch) {
        setFlag(rw().playing, rw().playRequested.load(std::memory_order_relaxed));
        setFlag(rw().reverse, false);
    }
    queue(playerCommandCode::endScratch, endScratchArguments{returnToStateBeforeScratch});
}

void AdvancedAudioPlayer::scratch(double pitch, float smoothing) {
    if (!finite(pitch) || !std::isfinite(smoothing) || st().hls.load(std::memory_order_relaxed)) return;
    // The sign of the pitch gives the direction and zero means standing still: -1.5 sets both
    // reverse and playing, while 0 clears playing and keeps the last direction.
    if (pitch == 0) {
        setFlag(rw().playing, false);
    } else {
        setFlag(rw().reverse, pitch < 0);
        setFlag(rw().playing, true);
    }
    queue(playerCommandCode::scratch, scratchArguments{pitch, smoothing});
}

void AdvancedAudioPlayer::jogTouchBegin(int32_t ticksPerTurn, JogMode mode, uint32_t scratchSlipMs) {
    if (st().hls.load(std::memory_order_relaxed)) return;
    // Only scratch mode changes flags; for other modes the touch shows up in the queued command
    // alone.
    if (mode == JogMode_Scratch) {
        setFlag(rw().scratching, true);
        setFlag(rw().playing, false);
        if (scratchSlipMs != 0) setFlag(rw().slipping, true);
    }
    queue(playerCommandCode::jogTouchBegin, jogTouchBeginArguments{ticksPerTurn, scratchSlipMs, mode});
}

void AdvancedAudioPlayer::jogTouchEnd(float decelerate, bool synchronisedStart) {
    if (!std::isfinite(decelerate) || st().hls.load(std::memory_order_relaxed)) return;
    // No mode is passed in, so the scratching flag decides whether there is playback state to
    // restore.
    if (rw().scratching.load(std::memory_order_relaxed)) {
        setFlag(rw().scratching, false);
        setFlag(rw().reverse, false);
        setFlag(rw().playing, rw().playRequested.load(std::memory_order_relaxed));
    }
    queue(playerCommandCode::jogTouchEnd, jogTouchEndArguments{decelerate, synchronisedStart});
}

void AdvancedAudioPlayer::jogTick(int32_t value, bool bendStretch, float bendMaxPercent, uint32_t bendHoldMs,
                                  bool parameterMode) {
    if (!std::isfinite(bendMaxPercent) || st().hls.load(std::memory_order_relaxed)) return;
    queue(playerCommandCode::jogTick, jogTickArguments{bendMaxPercent, bendHoldMs, value, bendStretch, parameterMode});
}

void AdvancedAudioPlayer::cachePosition(double ms, uint8_t pointID) {
    if (!finite(ms) || st().hls.load(std::memory_order_relaxed)) return;
    queue(playerCommandCode::cachePosition, cachePositionArguments{ms, pointID});
}

// The loop request of loop and loopBetween: the start and end frames computed by the caller.
void AdvancedAudioPlayer::loopRequest(int32_t startFrame, int32_t endFrame, double startMs, bool jumpToStart,
                                      uint8_t pointID, bool synchronisedStart, uint32_t numLoops,
                                      bool forceDefaultQuantum, bool preferWaitingForSynchronisedStart) {
    // Limited before the comparison and the command, so both use the same end: with 441000 frames,
    // a requested end of 500000 becomes 441000.
    endFrame = std::min(endFrame, st().durationFrames.load(std::memory_order_relaxed));
    // The exchange sets the flag and yields its earlier value in one step. The stored loop frames
    // count as a match only if looping was already on.
    const bool wasLooping = rw().looping.exchange(true, std::memory_order_relaxed);
    if (wasLooping && startFrame == st().loopStartFrame.load(std::memory_order_relaxed) &&
        endFrame == st().loopEndFrame.load(std::memory_order_relaxed)) {
        // The same loop again: at most a jump to its start.
        if (jumpToStart)
            queue(playerCommandCode::setPosition, setPositionArguments{startMs, false, synchronisedStart, forceDefaultQuantum,
                                                                       preferWaitingForSynchronisedStart, 0});
        return;
    }
    queue(playerCommandCode::loop, loopArguments{startFrame, endFrame, numLoops, pointID, synchronisedStart, jumpToStart,
                                                 forceDefaultQuantum, preferWaitingForSynchronisedStart, 0});
}

void AdvancedAudioPlayer::loop(double startMs, double lengthMs, bool jumpToStart, uint8_t pointID,
                               bool synchronisedStart, uint32_t numLoops, bool forceDefaultQuantum,
                               bool preferWaitingForSynchronisedStart) {
    if (st().hls.load(std::memory_order_relaxed) || !finite(startMs) || !finite(lengthMs)) return;
    const double framesPerMs = st().framesPerMs.load(std::memory_order_relaxed);
    // Start and length are added as doubles and truncated once, so their fractions are not lost
    // separately. At 44.1 frames per ms, a start and length of 10.02 ms give 883.764, hence frame
    // 883, where truncating each first would give 882.
    const int32_t endFrame = toFrame(startMs * framesPerMs + lengthMs * framesPerMs);
    loopRequest(toFrame(startMs * framesPerMs), endFrame, startMs, jumpToStart, pointID, synchronisedStart, numLoops,
                forceDefaultQuantum, preferWaitingForSynchronisedStart);
}

void AdvancedAudioPlayer::loopBetween(double startMs, double endMs, bool jumpToStart, uint8_t pointID,
                                      bool synchronisedStart, uint32_t numLoops, bool forceDefaultQuantum,
                                      bool preferWaitingForSynchronisedStart) {
    if (st().hls.load(std::memory_order_relaxed) || !finite(startMs) || !finite(endMs)) return;
    // The end is capped at the duration first, so a start at or beyond the track's end is refused
    // before loopRequest can set looping. With 180000 ms, 170000 to 200000 becomes 170000 to
    // 180000.
    const double end = std::min(endMs, st().durationMs.load(std::memory_order_relaxed));
    if (!(startMs < end)) return;
    const double framesPerMs = st().framesPerMs.load(std::memory_order_relaxed);
    loopRequest(toFrame(startMs * framesPerMs), toFrame(end * framesPerMs), startMs, jumpToStart, pointID,
                synchronisedStart, numLoops, forceDefaultQuantum, preferWaitingForSynchronisedStart);
}

void AdvancedAudioPlayer::exitLoop(bool synchronisedStart) {
    if (st().hls.load(std::memory_order_relaxed)) return;
    const double negativeSeconds = st().negativeSeconds.load(std::memory_order_relaxed);
    // Leaving a loop means installing an endless one that begins at the negative lead-in: 2
    // negative seconds at 44.1 frames per ms give frame -88200.
    const int32_t startFrame = toFrame(-negativeSeconds * 1000.0 * st().framesPerMs.load(std::memory_order_relaxed));
    const bool wasLooping = rw().looping.exchange(false, std::memory_order_relaxed);
    // The endless loop is already in place, so clearing the flag was enough and no command is
    // needed.
    if (wasLooping && st().loopStartFrame.load(std::memory_order_relaxed) == startFrame &&
        st().loopEndFrame.load(std::memory_order_relaxed) == endlessFrame)
        return;
    queue(playerCommandCode::loop,
          loopArguments{startFrame, endlessFrame, 0, noCachePoint, synchronisedStart, false, false, false, 0});
}

}  // namespace Fulgor
