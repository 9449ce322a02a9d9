// Private state of TimeStretching, shared by its implementation files and its tests only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "player/AudiopointerList.h"
#include "stretch/AlignedMemory.h"
#include "stretch/FormantCorrector.h"
#include "stretch/FrequencyDomain.h"
#include "stretch/PhaseLocking.h"
#include "stretch/PitchMaps.h"
#include "stretch/TimeStretchingAudioCurve.h"

namespace Fulgor {

// Passing the input through untouched; on the way back to the dry input after the settings
// returned to unity (the phases glided to the input's, then a crossfade);
// starting (dry output until the stretch takes over); stretching.
enum class StretchState : uint8_t {
    PassThrough = 0,
    Stopping = 2,
    Starting = 4,
    Stretching = 8,
};

// Fifteen arrays and each channel's spectral regions per stereo pair, all 128-byte aligned. The
// phase-state arrays hold one entry per bin.
struct timeStretchingBuffers {
    explicit timeStretchingBuffers(int fftSize);

    detail::AlignedArray<float> previousPhaseLeft;     // N
    detail::AlignedArray<float> synthesisPhaseLeft;    // N
    detail::AlignedArray<float> previousPhaseRight;    // N
    detail::AlignedArray<float> synthesisPhaseRight;   // N
    detail::AlignedArray<float> outMagnitudeLeft;      // N + 128: resynthesised; also the analysis when there is no shift
    detail::AlignedArray<float> outMagnitudeRight;
    detail::AlignedArray<float> outPhaseLeft;
    detail::AlignedArray<float> outPhaseRight;
    detail::AlignedArray<float> inMagnitudeLeft;       // N + 128: the analysis when pitch is shifted
    detail::AlignedArray<float> inMagnitudeRight;
    detail::AlignedArray<float> inPhaseLeft;
    detail::AlignedArray<float> inPhaseRight;
    detail::AlignedArray<float> startFrames;           // 2N: the first N input frames captured by an aligned start
    SpectralRegions regionsLeft;                       // the frame's spectral regions, for a shift to move
    SpectralRegions regionsRight;
    detail::AlignedArray<float> previousBinLevels;     // N/2 + 128: |left| + |right| of each bin in the previous frame
    detail::AlignedArray<uint8_t> transientBins;       // N/2 + 128: 1 for the bins the current transient brought
};

// Where the stretched output sounds in the source: each synthesised frame's centre, as the output
// frame it lands on (counted from the start of the stretch) and the source position it holds.
// The output between two centres sounds the source between theirs; the first frames of a frame
// (which its element carries) sound what the centres of earlier frames hold.
struct soundingCentre {
    double output;
    double source;
};

struct soundingCentres {
    static constexpr int capacity = 32;  // N/2 output frames back, at the smallest hop of N/16
    soundingCentre entries[capacity] = {};
    int count = 0;
    int next = 0;
};

// What the overlap-add should sound at, next to what it does: the frames synthesised lately (where
// each starts in the output, its hop and the power of the spectrum it was synthesised from, per
// output frame), and both energies smoothed over the hops, for the gain that holds the one to the
// other (StretchFrame.cpp).
struct synthesisLevel {
    // N frames back at the smallest hop of N/16, twice over; and a window's frames at the
    // smallest analysis hop of N/32, which a silence takes the estimate back over.
    static constexpr int capacity = 32;
    struct Estimate {
        double expected = 0;  // smoothed energies of the hops: what the frames hold, and what they sound
        double sounded = 0;
        float gain = 1;       // the gain they ask for
    };
    struct Frame {
        double start;
        float hop;
        float power;
        bool nearSilence;  // its analysis window held silence, wholly or in part
        Estimate before;   // the estimate before its hop
    };
    Frame frames[capacity] = {};
    int count = 0;
    int next = 0;
    int32_t framesSinceSilence = 0;  // analysis frames since the last silent one (saturating)
    Estimate estimate;
    float gain = 1;          // applied at the end of the last hop
    float shiftedPower = 0;  // a shift: the power its frame kept of the analysis, before the move
};

struct stretchInternals {
    const int16_t* pitchMap = nullptr;
    detail::AlignedArray<int16_t> pitchMapBuffer;  // pitchMapBins entries
    double drift = 0;             // output frames produced beyond the ideal count since the last reset,
                                  //   at the rate of each frame (less what an aligned start owes)
    double samplerate = 0;
    double driftScale = 0;        // analysisHop / (0.03 x samplerate), at most 0.4
    double idealSynthesisHop = 0;
    double transientOffset = 0;   // the current transient's onset: frames from this frame's window
    double transientSoundsAt = 0; //   centre, and output frames from its output centre where it sounds
    float inverseRate = 0;
    float previousShare = 0;
    float heldShare = 0;          // transient value and detector level of the frame that started
    float heldLevel = 0;          //   the current hold-off
    int32_t heldFrames = 0;       // frames since that frame
    float pitchRatio = 0;
    float minimumRate = 0;
    float appliedRate = 0;
    float appliedFormantCorrection = 0;
    int32_t appliedPitchShiftCents = 0;
    int32_t resetFramesLeft = 0;
    int32_t transientHoldoff = 0;
    int32_t previousSynthesisHop = 0;
    int32_t analysisHop = 0;
    int32_t previousAdvance = 0;  // input frames the analysis moved from the previous frame to this one
    int32_t silentFrames = 0;
    int32_t fftSize = 0;
    int32_t log2Size = 0;
    int32_t minSynthesisHop = 0;
    int32_t maxSynthesisHop = 0;
    int32_t stereoPairs = 0;
    int32_t compressionFrequency = 0;
    int32_t inputFramesNeeded = 0;
    int32_t startFramesOutput = 0;
    int32_t glideFramesLeft = 0;  // stopping: frames over which the phases still glide to the analysis
    int32_t exactFrames = 0;      // stopping: frames in a row at the analysis hop and phases
    int16_t pitchMapLength = 0;
    StretchState state = StretchState::PassThrough;
    uint8_t appliedSoundQuality = 0;
    bool restarted = false;
    bool foldOnTransientsOnly = false;
    bool midSide = false;
    bool startPending = false;
    soundingCentres centres;
    synthesisLevel level;
    double outputFrames = 0;       // output frames synthesised since the stretch started
    double startSourceFirst = 0;   // an aligned start's captured frames: source position of the first
    double startSourceEnd = 0;     //   and just after the last
    // One entry per stereo pair with work arrays (at least stereoPairs; more while a smaller count
    // keeps a larger one's arrays). Room for four is reserved at construction.
    std::vector<timeStretchingBuffers> pairBuffers;
    detail::AlignedArray<float> detectorSumLeft;   // N/4 + 128: magnitudes summed over pairs
    detail::AlignedArray<float> detectorSumRight;
    detail::AlignedArray<float> binLevels;         // N/2 + 128: the frame's |left| + |right| per bin (scratch)
    detail::AlignedArray<float> onsetBlocks;       // N / kOnsetBlockFrames: the frame's level by blocks (scratch)
    std::unique_ptr<PhaseLocking> phaseLocking;
    std::unique_ptr<FrequencyDomain> frequencyDomain;
    std::unique_ptr<FulgorTimeStretchingAudioCurve> audioCurve;
    std::unique_ptr<Fulgor::formantCorrector> formantCorrector;
    std::unique_ptr<AudiopointerList> outputList;  // TimeStretching::outputList points at it
};

}  // namespace Fulgor
