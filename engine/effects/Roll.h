// Beat roll: records the audio from the moment it is enabled and repeats its first loop of
// `beats` beats at `bpm`. Until the first loop length has passed, the read position follows the
// newest recorded frames, so the roll sounds like the input.
//
// Implementation notes
// - The recording holds 6 s at the largest sample rate given to the constructor (4 beats at
//   40 bpm), rounded up to whole 1024-frame blocks. At higher bus rates a loop may reach past it:
//   reads beyond what has been recorded, or beyond the buffer, are silence, and writes stop at
//   its end. The recorded count saturates at the capacity, so it never wraps.
// - Samples that are not finite or lie beyond +-kLargestAudioSample (SampleOps.h) are recorded
//   as silence: the loop would replay them.
#pragma once

#include "effects/FX.h"

#include <memory>

namespace Fulgor {

struct rollInternals;

class Roll : public FX {
public:
    Roll(unsigned int samplerate, unsigned int maximumSamplerate); // control thread; allocates
    ~Roll() override;

    // Audio thread; no allocation. A null input counts as no input. See FX::process.
    bool process(float* input, float* output, unsigned int numberOfFrames) noexcept override;

    Parameter<float> wet{1.0f};   // 0 .. 1
    Parameter<float> bpm{40.0f};  // 40 .. 250
    Parameter<float> beats{1.0f}; // 1/64 .. 4

private:
    void reset() noexcept;
    std::unique_ptr<rollInternals> internals;
};

} // namespace Fulgor
