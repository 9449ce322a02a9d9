#pragma once
// The player's transport on the audio thread: starting and stopping, jumps, waiting jumps, loops
// and the play, pause and synchronised-start commands.
//
// IMPLEMENTATION NOTES
// Only the audio thread runs these, while it holds the open lock (AUTHREADLCK). A jump resets the
// stretcher and the resamplers and repositions the read list; a target that is not buffered
// while playing becomes the pending jump, which waits for the shadow reader to cache it. The
// pending jump is checked again every block (pendingJumpAUTHREADLCK), so neither a full cache
// queue nor a full command ring can lose it.
#include <cstdint>

#include "player/playerState.h"

namespace Fulgor {

// ms x framesPerMs, saturated to the int32 range.
[[nodiscard]] int32_t msToFrameAUTHREAD(const processorInternals* in, double ms);
// The position's source frame in ms.
[[nodiscard]] double frameToMsAUTHREAD(const processorInternals* in, double frame);

void resetEnginesAUTHREAD(processorInternals* in);
void startPlaybackAUTHREAD(processorInternals* in);
// Stops playback and drops bends and synchronised starts with their waiting silence.
void stopPlaybackAUTHREAD(processorInternals* in);
// No start counts down any more (the countdown and its published milliseconds are zero).
void clearSyncStartCountdownAUTHREAD(processorInternals* in);
// Drops a synchronised start, its waiting silence, a start to a position and the jumps and loops
// that wait (for their audio, their beat or their start).
void dropWaitingStartsAUTHREAD(processorInternals* in);
// Jumps at once: engines reset, read list repositioned (false when the target is not buffered).
bool jumpNowAUTHREADLCK(processorInternals* in, int32_t frame, bool synchronisedStart, bool forceDefaultQuantum);
// Sets the playable range (a loop, or the whole source when `active` is false).
void setLoopRangeAUTHREADLCK(processorInternals* in, int32_t start, int32_t end, uint32_t passes, bool active);
// The whole playable range: -negativeSeconds to the duration.
void resetLoopRangeAUTHREADLCK(processorInternals* in);

// Commands.
// setPosition: the jump.
void seekAUTHREADLCK(processorInternals* in, const setPositionArguments& arguments);
// pendingJumpReady: performs a jump that waited for its audio, when the player plays.
void performPendingJumpAUTHREADLCK(processorInternals* in);
void playAUTHREADLCK(processorInternals* in);
void pauseAUTHREADLCK(processorInternals* in, const pauseArguments& arguments);
void playSynchronizedAUTHREADLCK(processorInternals* in);
void playSynchronizedToPositionAUTHREADLCK(processorInternals* in, const playToPositionArguments& arguments);
void loopAUTHREADLCK(processorInternals* in, const playerCommand& command);

// Every block after the responses: performs the pending jump once its audio is buffered, and
// queues its cache request again when it could not be queued.
void pendingJumpAUTHREADLCK(processorInternals* in);
// Every block before rendering: a start to a position (syncStartState 2).
void startAtPositionAUTHREADLCK(processorInternals* in);

}  // namespace Fulgor
