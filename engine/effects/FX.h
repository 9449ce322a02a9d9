// Base of the engine's effects: one processing operation on interleaved stereo float blocks, the
// `enabled` switch and the sample rate.
//
// Effects run on one thread at a time (the audio thread). Control threads write the public fields
// at any time; each effect reads them once per block, so a change takes effect at the next block.
#pragma once

#include "effects/Parameter.h"

namespace Fulgor {

class FX {
public:
    FX(const FX&) = delete;
    FX& operator=(const FX&) = delete;
    virtual ~FX() = default;

    // Audio thread. Processes numberOfFrames interleaved stereo frames from input into output
    // (the same buffer is allowed). Returns true when it wrote output, false when it left output
    // untouched: callers that need output in every case copy input to output first.
    virtual bool process(float* input, float* output, unsigned int numberOfFrames) = 0;

    Parameter<bool> enabled{false};
    Parameter<unsigned int> samplerate;

protected:
    explicit FX(unsigned int rate) noexcept : samplerate(rate) {}
};

} // namespace Fulgor
