#pragma once
// The player's tempo on the audio thread: the split of the playback rate between the time
// stretcher and the resamplers, the beat phase it publishes, following another player's tempo
// and beat, pitch bends, and jumps and loops deferred to the next quantum boundary.
//
// IMPLEMENTATION NOTES
// stretchRate and resampleRate are the ordinary (or bent) rates; a change of either is also
// left as a pending rate, which the next rendering step hands to the stretcher and the
// resamplers. A scratch drives the pending rates itself and leaves the ordinary ones alone, so
// they return when it ends.
// The followed player's bpm, ms since its last beat, phase and quantum arrive with each block
// (processorInternals::followed...); nothing here reads the other player.
// Time: positions and beat lengths are source ms; msElapsedSinceLastBeat and the waiting times
// are real ms (source ms / playback rate).
#include <cstdint>

#include "player/playerState.h"

namespace Fulgor {

inline constexpr int32_t noSyncFrame = endlessFrame;  // syncAUTHREAD's "no result"

// Applies a playback rate (ordinary, or the bent rate of a bend).
void setTempoAUTHREAD(processorInternals* in, double rate, bool fromBend, double syncToMsElapsedSinceLastBeat,
                      double syncToQuantum, double syncToPhase);
// An ordinary update with the applied rate (ends what a bend did to the rates).
void restoreTempoAUTHREAD(processorInternals* in);
// Recomputes and publishes phase, quantum, beat index and ms since the last beat.
void setBeatPhaseAUTHREAD(processorInternals* in);
// The frame at which this player continues so that its phase matches the followed player's, or
// noSyncFrame; *offsetMs receives the phase difference in source ms.
[[nodiscard]] int32_t syncAUTHREAD(processorInternals* in, double msElapsedSinceLastBeat, double beatLengthMs,
                                   double quantum, double phase, double* offsetMs, int32_t notBeforeFrame,
                                   int32_t notAfterFrame, int32_t alignFrame, bool useDefaultQuantum);
// Re-queues a stored command once the position reaches its moment (at once with `now`).
void handleSyncEventAUTHREAD(processorInternals* in, bool now);
// Starts, extends or steps a bend.
void pitchBendAUTHREAD(float maxPercent, bool bendStretch, bool faster, uint32_t holdMs, bool fromJog,
                       processorInternals* in);
// Ends a running bend and restores the applied rate (play, pause, the synchronised
// plays, endContinuousPitchBend, scratches).
void dropBendAUTHREAD(processorInternals* in);

// Per block.
void followTempoAUTHREAD(processorInternals* in);
// While the block keeps the beat on the followed one (syncKeepOnBeat): the nudge that pulls it
// back when it has drifted off, of the stretcher's tempo with time-stretching (in->tempoNudge),
// else of the resampling, which moves the pitch (in->pitchNudge); 0 when none.
void keepOnTheBeatAUTHREAD(processorInternals* in);
// Leaves the stretcher's rate with the tempo nudge pending when either has moved.
void nudgeStretchRateAUTHREAD(processorInternals* in);
void synchronisedStartAUTHREADLCK(processorInternals* in);
void bendTimerAUTHREAD(processorInternals* in);

// Deferral of a jump or loop to the next quantum boundary: whether the player may wait, and the
// wait itself (the command is stored and its target cached).
[[nodiscard]] bool canDeferToQuantumAUTHREAD(const processorInternals* in);
void deferToQuantumAUTHREADLCK(processorInternals* in, const playerCommand& command, int32_t targetFrame);
// Whether the followed player's beat can be matched (syncMode 2 with usable tempos).
[[nodiscard]] bool beatSyncUsableAUTHREAD(const processorInternals* in);

}  // namespace Fulgor
