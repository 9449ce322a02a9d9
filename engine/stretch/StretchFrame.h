// The steps of one analysis frame of TimeStretching, over its private state. Used by
// TimeStretching.cpp (see its notes for the order); nothing else may call them.
#pragma once

#include "stretch/StretchInternals.h"

namespace Fulgor {

// The spectrum arrays that a pair's frame is analysed into: the output arrays when the pitch
// stays (synthesis reads the analysis in place), the input arrays when a remap follows.
struct AnalysisSpectrum {
    float* magnitudeLeft;
    float* magnitudeRight;
    float* phaseLeft;
    float* phaseRight;
};
AnalysisSpectrum analysisSpectrum(timeStretchingBuffers& pair, bool shifting);

// A transient's onset is looked for in blocks of this many input frames (onsetBlocks holds N / it).
constexpr int kOnsetBlockFrames = 8;

// What the transient detector saw in a frame.
struct Detection {
    float share; // the detector's transient share
    float level; // the summed magnitudes it looked at
    bool silent;
    bool transient;
};

// What synthesis made of a frame.
struct FrameOutput {
    int consumed;       // input frames to advance by
    bool stopCompleted; // the stop crossfade ended: the stretcher returns to pass-through
};

void releaseBuffers(AudiopointerlistElement* element, int pairs);

// Captures the first N input frames for an aligned start, over which the first frame is
// analysed, and sets the output frames the start owes (see the definition).
void alignStart(stretchInternals& s);

// Analyses the next frame of every pair; false when the input runs short.
bool analyseFrame(stretchInternals& s, bool shifting);
Detection detectTransient(stretchInternals& s, bool shifting);
// How a frame treats its phases: propagated from the previous frame; reset in the bins of a
// transient that starts in this frame (or of one that it carries on, for up to three frames).
enum class PhaseReset { None, TransientStarts, TransientContinues };

// Whether this frame resets phases (a restart, or a transient: the detector's, where the input's
// level rises); updates the hold-offs and where the transient's onset lies and sounds.
PhaseReset decidePhaseReset(stretchInternals& s, const Detection& detection);
// The synthesis hop from the drift, smoothed against the previous hop (while stopping, the hop that
// pays the drift back, within the hop limits); adds it to the drift.
int chooseSynthesisHop(stretchInternals& s);
// Resets or propagates the phases of every pair; a shift also finds the spectral regions it moves.
void updatePhases(stretchInternals& s, PhaseReset reset, int hop, bool shifting);
// The settings are back at unity after a stretch: the way back to the dry input begins.
void beginStop(stretchInternals& s);
// The frames over which a stop glides the phases to the analysis phases, at analysis hops: a tone
// of f Hz whose phase is off the input's by up to half a cycle moves by at most
// 1200 log2(1 + analysis hops per second / (2 f x these frames)) cents on its way back.
int glideFrames(const stretchInternals& s);
// Stopping: glides the phases the update gave toward the analysis phases (PhaseGlide.h), once the
// drift is paid; counts the frames that stand for their input exactly.
void glideTowardsInput(stretchInternals& s, int hop);
// Moves the spectrum to the shifted pitch (or folds it, in frequency compression).
void remapPitch(stretchInternals& s, bool transient);
// A new stretch starts: nothing synthesised yet tells where the output sounds.
void forgetSoundingCentres(stretchInternals& s);
// Synthesises `hop` frames per pair into fresh pool buffers, blends the start or the stop and
// appends them to `output` as an element that records the source they sound: its first frame's
// position and the length up to the source that sounds after its last (not the analysis
// window's start: a stretched frame sounds the source its window's centre held N/2 output frames
// later, which leads or trails the window's start by N/2 x (1 - rate)).
FrameOutput synthesiseFrame(stretchInternals& s, AudiopointerList& output, int hop, bool aligned);

}  // namespace Fulgor
