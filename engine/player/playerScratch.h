#pragma once
// Hands-on playback on the audio thread: scratching by a velocity, the jog wheel (scratch, bend
// or parameter), braking on pause, coasting after a jog release, reverse play, and slip: a
// shadow position that runs on at normal speed meanwhile, to which playback returns.
//
// IMPLEMENTATION NOTES
// A scratch drives the pending stretch and resample rates directly (the resamplers glide to a
// new velocity within a rendering step) and leaves the ordinary rates alone; ending it issues the
// ordinary rates again. A brake is a scratch whose velocity falls by brakeStep per output frame,
// a coast one whose velocity decays in 32-frame steps.
// The slip list is fed by the shadow provider (makeSlipJobAUTHREAD, playerReadList.h) while the
// slip runs; ending the slip with audio in it makes it the read list again.
#include <cstdint>

#include "player/playerState.h"

namespace Fulgor {

inline constexpr int32_t noJogDistance = endlessFrame;

void startScratchAUTHREADLCK(uint32_t slipMs, bool stopPlayback, processorInternals* in);
void endScratchAUTHREADLCK(bool returnToStateBeforeScratch, bool synchronisedStart, processorInternals* in);
void scratchAUTHREAD(double velocity, float smoothing, processorInternals* in, int32_t jogDistanceMs);
// Starts a slip of slipMs (4294967295: until ended) at the current position, unless one runs.
void startSlipAUTHREADLCK(uint32_t slipMs, processorInternals* in);
// Ends a slip; playback returns to the shadow position when the slip list holds audio.
void endSlipAUTHREADLCK(processorInternals* in);
// Ends a slip without returning.
void dropSlipAUTHREADLCK(processorInternals* in);

// Commands setReverse, startScratch, jogTouchBegin, jogTouchEnd and jogTick (playerCommandCode).
void setReverseAUTHREADLCK(processorInternals* in, const setReverseArguments& arguments);
void startScratchCommandAUTHREADLCK(processorInternals* in, const startScratchArguments& arguments);
void jogTouchBeginAUTHREADLCK(processorInternals* in, const jogTouchBeginArguments& arguments);
void jogTouchEndAUTHREADLCK(processorInternals* in, const jogTouchEndArguments& arguments);
void jogTickAUTHREADLCK(processorInternals* in, const jogTickArguments& arguments);

// Per block, before rendering: coasting and braking, jog parameter, jog scratch and jog bend,
// then the jog clock.
void jogAndScratchTimersAUTHREADLCK(processorInternals* in);
// Per block: the shadow position moves on by the block at the slip rate.
void advanceSlipAUTHREAD(processorInternals* in);
// A block that could not render while a scratch holds the position still.
void holdScratchAUTHREAD(processorInternals* in);

}  // namespace Fulgor
