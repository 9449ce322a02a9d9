// Peak limiter with a 32-frame look-ahead, a threshold and an output ceiling.
//
// Implementation notes
// - While on, the output is the input delayed by 32 frames times G / env: levels below the
//   threshold pass with gain G / T (unity when ceiling and threshold are equal), peaks above it
//   come out at G, the ceiling gain.
// - The look-ahead ring lives in the private state; positions wrap from 32 to 0, and the frames
//   run in stretches that end at the ring's end so the inner loop has no wrap test.
// - Starting crossfades from the direct input (D) to the delayed, limited signal (G) over one
//   block; stopping the other way, then clears the ring.
#pragma once

#include "effects/FX.h"

#include <memory>

namespace Fulgor {

struct limiterInternals;

class Limiter : public FX {
public:
    explicit Limiter(unsigned int samplerate); // control thread; allocates
    ~Limiter() override;

    // Audio thread; no allocation. See FX::process.
    bool process(float* input, float* output, unsigned int numberOfFrames) noexcept override;
    // Any thread: 20 log10 of the smallest factor 1/env since the previous call, then starts over.
    float getGainReductionDb() noexcept;

    Parameter<float> ceilingDb{0.0f};   // -40 .. 0
    Parameter<float> thresholdDb{0.0f}; // -40 .. 0
    Parameter<float> releaseSec{0.05f}; // 0.001 .. 1

private:
    std::unique_ptr<limiterInternals> internals;
};

} // namespace Fulgor
