// Executing the commands that the audio thread drains from the ring at the start of a block.
//
// IMPLEMENTATION NOTES
// The read-side commands are complete here: the media-server interrupt, the jump (without the
// beat-synchronised deferral), the pending jump and cache points. Play and pause only switch the
// playing state. The tempo, scratch, jog, bend, loop and synchronised-start commands belong to
// the processing core's tempo and scratch code, which adds its cases to this switch; until then
// they are drained and have no effect on the audio thread beyond their immediate effects.
#include <cmath>

#include "foundation/Resampler.h"
#include "player/playerReadList.h"
#include "stretch/TimeStretching.h"

namespace Fulgor {

namespace {

void resetEnginesAUTHREAD(processorInternals* in) {
    in->stretcher->reset();
    for (int i = 0; i < in->stereoPairs; i++) in->resamplers[i]->reset();
}

void stopPlaybackAUTHREAD(processorInternals* in) {
    in->playingInternal = false;
    in->shared->playing.store(false, std::memory_order_relaxed);
}

int32_t msToFrame(processorInternals* in, double ms) {
    const double frame = ms * in->status->framesPerMs.load(std::memory_order_relaxed);
    if (!(frame > -2147483648.0)) return INT32_MIN;
    if (!(frame < 2147483647.0)) return INT32_MAX;
    return static_cast<int32_t>(frame);
}

}  // namespace

void seekAUTHREADLCK(processorInternals* in, const setPositionArguments& arguments) {
    in->pendingJumpActive = false;
    in->status->msUntilSyncJump.store(0.0, std::memory_order_relaxed);
    const int32_t frame = msToFrame(in, arguments.ms);
    if (arguments.andStop) {
        stopPlaybackAUTHREAD(in);
        resetEnginesAUTHREAD(in);
        (void)repositionReadListAUTHREADLCK(in, frame);
        in->fadeOutPending = true;
        return;
    }
    if (in->playingInternal && positionBufferedAUTHREAD(in, frame) == nullptr) {
        // The target is not buffered: the jump waits for the shadow reader to cache it.
        in->pendingJumpActive = true;
        in->pendingJumpFrame = frame;
        in->pendingLoopEnd = endlessFrame;
        in->pendingJumpSynchronised = arguments.synchronisedStart;
        cachePositionAUTHREADLCK(in, frame, noCachePoint, true);
        return;
    }
    resetEnginesAUTHREAD(in);
    in->jumped = false;
    if (arguments.synchronisedStart) in->syncStartState = 1;
    (void)repositionReadListAUTHREADLCK(in, frame);
}

void performPendingJumpAUTHREADLCK(processorInternals* in) {
    if (!in->pendingJumpActive || !in->playingInternal) return;
    in->pendingJumpActive = false;
    in->status->msUntilSyncJump.store(0.0, std::memory_order_relaxed);
    resetEnginesAUTHREAD(in);
    in->jumped = false;
    if (in->pendingJumpSynchronised) in->syncStartState = 1;
    (void)repositionReadListAUTHREADLCK(in, in->pendingJumpFrame);
}

void executeCommandAUTHREADLCK(processorInternals* in, const playerCommand& command) {
    switch (command.code) {
        case playerCommandCode::mediaserverInterrupt:
            in->reconnectRead = in->reconnectShadow = true;
            break;
        case playerCommandCode::play:
            in->playingInternal = true;
            in->shared->playing.store(true, std::memory_order_relaxed);
            break;
        case playerCommandCode::pause:
            stopPlaybackAUTHREAD(in);
            break;
        case playerCommandCode::pendingJumpReady:
            performPendingJumpAUTHREADLCK(in);
            break;
        case playerCommandCode::setPosition:
            seekAUTHREADLCK(in, command.get<setPositionArguments>());
            break;
        case playerCommandCode::cachePosition: {
            const auto arguments = command.get<cachePositionArguments>();
            cachePositionAUTHREADLCK(in, msToFrame(in, arguments.ms), arguments.pointID, false);
            break;
        }
        default:
            break;
    }
}

}  // namespace Fulgor
