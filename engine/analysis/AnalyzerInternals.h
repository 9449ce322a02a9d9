#pragma once
// The offline analyzer's private record, shared by its two units (Analyzer.cpp measures the
// points, AnalyzerResults.cpp turns them into results). Nothing else includes this.
//
// Implementation notes
// - Points: 150 per second; point i of each second has samplerate / 150 frames, plus one for the
//   first samplerate mod 150 points, so a second's points add up to the sample rate.
// - The filter bank's 56 bands: 0..47 one note each from A2 (the chroma, four octaves of 12),
//   48..51 the tempo bands, 52..54 low, mid and high, 55 unused by the results.
// - Per-point arrays are sized for the point capacity, the per-second array for the second
//   capacity; they only grow. Results are separate arrays, made by makeResults.
#include <cstdint>
#include <memory>

#include "analysis/AlignedArray.h"
#include "analysis/Analyzer.h"
#include "analysis/BandpassFilterbank.h"

namespace Fulgor {

namespace analysis {

inline constexpr unsigned kBands = 56;
inline constexpr unsigned kNoteBands = 48;
inline constexpr unsigned kTempoBand = 48;      // bands 48..51
inline constexpr unsigned kOnsetBand50 = 50;
inline constexpr unsigned kPresenceBand = 50;  // 2 kHz, 1/48 octave
inline constexpr unsigned kTrebleBand = 51;    // 9 kHz, 1/48 octave
inline constexpr unsigned kOnsetBand51 = 51;
inline constexpr unsigned kLowBand = 52;        // 52 low, 53 mid, 54 high
inline constexpr unsigned kTransientBand = 36;  // bands 36..55 count transients
inline constexpr unsigned kTransientBands = kBands - kTransientBand;
inline constexpr unsigned kNoNote = 12;

}  // namespace analysis

struct analyzerInternals {
    template <typename T>
    using Array = analysis::AlignedArray<T>;

    // Results; empty until made and after they are handed over.
    Array<unsigned char> peakWaveform, averageWaveform, lowWaveform, midWaveform, highWaveform, notes, overview;

    // Point lengths and their reciprocals by point index within the second.
    unsigned pointLength[Analyzer::pointsPerSecond] = {};
    float halfReciprocal[Analyzer::pointsPerSecond] = {};   // 1 / (2 len): mean of |left|, |right|
    float tenthReciprocal[Analyzer::pointsPerSecond] = {};  // 1 / (10 len): onset scale
    float toInt16[Analyzer::pointsPerSecond] = {};          // 32767 / len: low, mid, high scale

    std::unique_ptr<BandpassFilterbank> bank;

    // Per point. lowBand, lowNotes and highNotes: the mean output of the low band and of the note
    // bands below and from G#4; presence and treble: of the narrow bands at 2 and 9 kHz. The
    // register of each point's sound (see BeatCoverage.h).
    Array<float> onset, level, peak, tempoBandSum, lowBand, lowNotes, highNotes, presence, treble;
    Array<unsigned char> pointNotes;
    Array<int16_t> low, mid, high;
    // Per second.
    Array<float> secondLevel;

    float octaveChroma[4][12] = {};
    float previousBand50 = 0.0f, previousBand51 = 0.0f;
    float transientThreshold[analysis::kTransientBands] = {};

    float maxLevel = 0.0f, maxPeak = 0.0f, maxOnset = 0.0f, maxSecondLevel = 0.0f;
    int maxLow = 0, maxMid = 0, maxHigh = 0;
    float secondSum = 0.0f;

    unsigned framesLeftInPoint = 0;
    unsigned pointIndex = 0;  // 0..149
    unsigned pointsDone = 0;
    unsigned pointsInSecond = 0;
    unsigned secondsDone = 0;
    unsigned pointCapacity = 0;
    unsigned secondCapacity = 0;
    int lastLengthSeconds = 0;
    float pointsPerSecond = 0.0f;  // samplerate / the first point's length
    bool resultsMade = false;
};

}  // namespace Fulgor
