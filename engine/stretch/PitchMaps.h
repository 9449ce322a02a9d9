// Pitch maps and spectrum remapping of the pitch shifter.
//
// A pitch map gives, for each source bin, the bin it moves to. A shift takes its pitch factor from
// its map and moves whole spectral regions; the frequency compression folds bins through its map.
// Maps span 1024 bins, the half spectrum of the stretcher's 2048-point transform; with a smaller
// transform every use is confined to the spectrum (sources and targets below binCount). Maps are
// built only when parameters change; remapping runs once per frame and pair on the processing
// thread and allocates nothing.
#pragma once

#include <cstdint>

#include "stretch/PhaseLocking.h"

namespace Fulgor {

constexpr int pitchMapBins = 1024;

struct PitchMapSelection {
    const int16_t* map;  // into the built-in table or the caller's buffer
    int16_t length;      // entries in use
    float ratio;         // pitch factor; for frequency compression the magnitude scale of folded bins
};

// Built-in map of a whole-semitone shift, semitones -12..-1 and 1..12; null for any other value.
const int16_t* builtinPitchMap(int semitones, float* rate, int16_t* length);

// The map for a shift in cents (any shift; whole semitones within an octave use the built-in
// table, others are computed into buffer, which holds pitchMapBins entries).
PitchMapSelection makePitchShiftMap(int cents, int16_t* buffer);

// The frequency-compression map for frequency F at the given sample rate and transform size:
// bins below the bin of F/2 stay, the bins from there up to half the spectrum fold onto the band
// from F/2 up to F. F is clamped below half the sample rate so that nothing can land outside the
// spectrum. Written into buffer (pitchMapBins entries).
PitchMapSelection makeCompressionMap(int frequency, double samplerate, int fftSize, int16_t* buffer);

// Moves a pitch-shifted frame's spectral regions whole, each by its partial's frequency times
// (ratio - 1), rounded to whole bins: a partial keeps its lobe (moved bin by bin through a map,
// its bins would spread apart or pile up and its frames sum below its level), and the phases
// the stretch advanced at the shifted frequency. The out magnitudes are zeroed over binCount bins
// first (a bin that nothing reaches keeps a phase of no weight); where moved regions overlap
// (shifts down) their powers add and each bin keeps the louder one's phase (the higher region's
// on a tie); what would move outside the spectrum is dropped. The regions are the phase locking's,
// whose frequencies lie within a bin of each region's peak. For one channel. Returns the power
// (sum of squared magnitudes) of what it kept, as it was before the move.
float shiftRegions(SpectralRegions& regions, float ratio, int binCount, const float* inMagnitude, const float* inPhase,
                  float* outMagnitude, float* outPhase);

// Frequency compression of one frame: copies the band below the map length, then (when fold is set)
// adds the magnitudes above it, scaled by the map ratio, onto their folded targets. The out arrays
// are zeroed over binCount bins first.
void foldSpectrum(const PitchMapSelection& selection, int binCount, bool fold, const float* inMagnitudeLeft,
                  const float* inMagnitudeRight, const float* inPhaseLeft, const float* inPhaseRight,
                  float* outMagnitudeLeft, float* outMagnitudeRight, float* outPhaseLeft, float* outPhaseRight);

}  // namespace Fulgor
