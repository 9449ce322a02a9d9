// Acoustic echo canceller: removes the echo of a far-end (loudspeaker) signal from a microphone
// signal with a frequency-domain adaptive filter (overlap-save, normalised LMS per bin, the
// unconstrained form), whose adaptation freezes while near-end speech is detected.
//
// The output is the filter's error signal, delayed by min(step, 32) samples: the first samples of
// each step crossfade from the estimate made with the previous weights to the one made with the
// new weights. No residual-echo suppression follows the filter.
//
// Threads: construction, destruction and reset() on a control thread (reset not while process
// runs); process() on the audio thread, where it neither allocates nor locks. The parameter
// fields may be written by any thread at any time (relaxed atomics); they are read once per
// process() call, where out-of-range values are clamped and written back unless a newer value
// arrived meanwhile.
#pragma once

#include <memory>

#include "effects/Parameter.h"

namespace Fulgor {

// Loudspeaker-to-microphone distance and room size; sets the filter length.
enum MicToSpeakerDistance : int {
    MicToSpeakerDistanceHandheld = 0,
    MicToSpeakerDistanceClose = 1,
    MicToSpeakerDistanceRoom = 2,
    MicToSpeakerDistanceLarge = 3,
};

struct aecInternals;

class AEC {
public:
    // Allocates the one work block for every filter length (about 208 KiB).
    AEC();
    ~AEC();
    AEC(const AEC&) = delete;
    AEC& operator=(const AEC&) = delete;

    // Forgets the learned echo path; the next output starts with a fade from silence.
    void reset();

    // Writes `numberOfFrames` samples of the microphone signal less the echo of the reference
    // into `output`. Mono blocks of any length; the output must not alias the inputs. Samples
    // that are not finite count as silence. Audio thread: no allocation, no lock.
    void process(const float* reference, const float* microphone, float* output, unsigned int numberOfFrames);

    // Parameters (any thread; applied at the next process).
    Parameter<int> distance{MicToSpeakerDistanceHandheld};  // 0..3; any other value acts as 0
    Parameter<unsigned int> samplerate{48000};              // of the blocks, in Hz
    Parameter<float> doubleTalkSensitivity{0.5f};           // 0 (always adapt) .. 1
    Parameter<float> qualityVsQuickAdapt{0.5f};             // adaptation step scale, 0.1 .. 1

private:
    std::unique_ptr<aecInternals> internals;
};

}  // namespace Fulgor
