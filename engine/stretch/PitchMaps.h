// Pitch maps and spectrum remapping of the pitch shifter.
//
// A pitch map gives, for each source bin, the bin it moves to. Maps span 1024 bins, the half
// spectrum of the stretcher's 2048-point transform; with a smaller transform every use is confined
// to the spectrum (sources and targets below binCount). Maps are built only when parameters change;
// remapping runs once per frame and pair on the processing thread and allocates nothing.
#pragma once

#include <cstdint>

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

// Moves a pitch-shifted frame through the map: out magnitudes accumulate the sources that land on
// them, out phases take the latest source's phase less its share of the shift (in cycles). When
// neighbouring sources collide, the phase is the strongest one's (the bin that carries the
// partial; a weaker neighbour may be a leakage bin whose advance was unwrapped to a wrong
// frequency), still less the latest source's shift. The out arrays are zeroed over binCount bins
// first.
//
// With sourceFrequencies (measured frequency of every source bin, in bins, one array per channel)
// each source bin instead moves by (ratio - 1) x its measured frequency, rounded: all bins of one
// partial move together and keep the partial's shape. Used for shifts beyond an octave, whose map
// spreads a partial's bins more than two bins apart, further than a Hann-windowed frame can carry
// a frequency between them.
struct SourceFrequencies {
    const float* left;
    const float* right;
};

void remapSpectrum(const PitchMapSelection& selection, int binCount, const float* inMagnitudeLeft,
                   const float* inMagnitudeRight, const float* inPhaseLeft, const float* inPhaseRight,
                   float* outMagnitudeLeft, float* outMagnitudeRight, float* outPhaseLeft, float* outPhaseRight,
                   const SourceFrequencies* sourceFrequencies = nullptr);

// Whether a pitch factor needs measured source frequencies for its remap: its map puts the bins of
// one partial more than two bins apart.
inline bool remapFollowsFrequencies(float pitchRatio) { return pitchRatio > 2.0f; }

// Frequency compression of one frame: copies the band below the map length, then (when fold is set)
// adds the magnitudes above it, scaled by the map ratio, onto their folded targets. The out arrays
// are zeroed over binCount bins first.
void foldSpectrum(const PitchMapSelection& selection, int binCount, bool fold, const float* inMagnitudeLeft,
                  const float* inMagnitudeRight, const float* inPhaseLeft, const float* inPhaseRight,
                  float* outMagnitudeLeft, float* outMagnitudeRight, float* outPhaseLeft, float* outPhaseRight);

}  // namespace Fulgor
