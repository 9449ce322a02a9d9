// Private state of TimeStretching, shared by its implementation files and its tests only.
#pragma once

#include <cstdint>

#include "stretch/PitchMaps.h"

namespace Fulgor {

class FrequencyDomain;
class FulgorTimeStretchingAudioCurve;
class formantCorrector;

enum StretchState : uint8_t {
    stretchPassThrough = 0,
    stretchStopping = 2,
    stretchStarting = 4,
    stretchStretching = 8,
};

// Fifteen arrays per stereo pair, all 128-byte aligned. The phase-state arrays are compact:
// entry k for bin k below individualBins, entry individualBins + j for the group of four bins
// starting at individualBins + 4j.
struct timeStretchingBuffers {
    float* previousPhaseLeft;     // N
    float* synthesisPhaseLeft;    // N
    float* previousPhaseRight;    // N
    float* synthesisPhaseRight;   // N
    float* outMagnitudeLeft;      // N + 128: resynthesised; also the analysis when there is no shift
    float* outMagnitudeRight;
    float* outPhaseLeft;
    float* outPhaseRight;
    float* inMagnitudeLeft;       // N + 128: the analysis when pitch is shifted
    float* inMagnitudeRight;
    float* inPhaseLeft;
    float* inPhaseRight;
    float* startFrames;           // 2N: the first N input frames captured by an aligned start
    float* sourceFrequencyLeft;   // N + 128: measured frequency of each analysis bin (in bins), kept
    float* sourceFrequencyRight;  //   for shifts whose remap follows the frequencies
};

struct stretchInternals {
    const int16_t* pitchMap;
    int16_t* pitchMapBuffer;  // pitchMapBins entries, 128-byte aligned
    double drift;             // output frames produced beyond the ideal count since the last reset
    double samplerate;
    double driftScale;        // analysisHop / (0.03 x samplerate)
    double idealSynthesisHop;
    float inverseRate;
    float hopFraction;        // analysisHop / N
    float previousShare;
    float pitchRatio;
    float minimumRate;
    float appliedRate;
    float appliedFormantCorrection;
    int32_t appliedPitchShiftCents;
    int32_t resetFramesLeft;
    int32_t transientHoldoff;
    int32_t previousSynthesisHop;
    int32_t analysisHop;
    int32_t silentFrames;
    int32_t fftSize;
    int32_t log2Size;
    int32_t minSynthesisHop;
    int32_t maxSynthesisHop;
    int32_t stereoPairs;
    int32_t compressionFrequency;
    int32_t stopFramesLeft;
    int32_t individualBins;
    int32_t inputFramesNeeded;
    int32_t startFramesOutput;
    int32_t allocatedPairs;
    int16_t pitchMapLength;
    uint8_t state;
    uint8_t appliedSoundQuality;
    bool restarted;
    bool foldOnTransientsOnly;
    bool midSide;
    bool adaptiveBins;
    bool startPending;
    timeStretchingBuffers* pairBuffers;
    float* detectorSumLeft;
    float* detectorSumRight;
    FrequencyDomain* frequencyDomain;
    FulgorTimeStretchingAudioCurve* audioCurve;
    Fulgor::formantCorrector* formantCorrector;
};

}  // namespace Fulgor
