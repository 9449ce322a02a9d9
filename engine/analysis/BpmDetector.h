#pragma once
// Tempo detection over the analyzer's per-point envelopes (150 points per second).
//
// A coarse estimate comes from the autocorrelation of a low-band envelope, scored over its
// harmonics and weighted by a tempo prior centred on 130 BPM (estimate). The final value comes
// from a histogram of the intervals between onsets of a peak envelope (onsets that stand above
// the noise floor around them), searched over the octave 75..150 and around the estimate,
// preferring round tempo values, and reported in the octave the onsets decide: the fastest one
// whose every beat carries an onset below the treble, so that hats between the beats do not make
// a beat of their own (see BeatCoverage.h). process2 over bpmDetectorProcess.
// processI, the form over a byte envelope that callers of the library use, is declared in
// ByteEnvelopeTempo.h.
//
// Onsets are found in groups of 6 points (0.04 s at 150 points per second): an interval of j
// groups is the tempo 60 / (0.04 j) BPM.
//
// All functions: control or worker threads (they allocate their work arrays per call; a failed
// allocation ends the process). Envelopes are the caller's and are only read.
#include "analysis/BeatCoverage.h"
#include "analysis/ByteEnvelopeTempo.h"

namespace Fulgor {

namespace bpmDetector {

// The coarse tempo of `envelope` (count points at pointsPerSecond), between bpmLow and bpmHigh;
// 0 when none is found. A second envelope, when given, adds its normalised autocorrelation.
float estimate(const float* envelope, const float* secondEnvelope, float pointsPerSecond, unsigned count,
               float bpmLow, float bpmHigh);

// The final tempo from the onsets of `peaks`: histogram runs over the octave 75..150 (reaching
// 3 BPM past both ends) and around `estimate` (within `tolerance`, and at least the 1.5 lags
// of the envelope the estimate was read from); of the runs that find the material's beat,
// the roundest (of equal ones that are not round, the one whose beats the onsets hold more
// strongly), in the octave within bpmLow .. bpmHigh that its onsets decide. When no run's
// beat is found on the onsets, the roundest run folded by octaves into the range. 0 when
// count < 10 or nothing was found. `hits` tells the register of each point's sound, by which
// hats count for little in the octave decision; without it every onset counts by its peak.
float process2(const float* peaks, unsigned count, float estimate, float bpmLow, float bpmHigh, float tolerance,
               analysis::HitRegister hits = {});

// Whether the envelope holds an onset that stands above the noise floor around it (the onsets
// the histogram pairs; see BpmHistogram.cpp). Steady noise, however loud, has none.
bool hasOnsets(const float* envelope, unsigned count);

}  // namespace bpmDetector

// One run of the interval histogram within low .. high, in merging or plain mode; envelope8 is read
// only when envelope is null. The result is also given as its rounded integer and the absolute
// rounded thousandths of the remainder. 0 when nothing was found.
float bpmDetectorProcess(bool merging, const float* envelope, const unsigned char* envelope8, unsigned count,
                         float low, float high, int* integerPart, int* thousandths);

}  // namespace Fulgor
