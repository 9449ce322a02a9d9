// Sample-rate and bit-depth reduction by sample-and-hold and quantisation.
//
// Implementation notes
// - The hold accumulator is a 32-bit fixed-point phase (one cycle = 2^32): a frame is sampled
//   when adding the step carries. Integer arithmetic makes the four-lane form, which advances
//   one lane per frame by four steps, give exactly the frame-by-frame result.
// - At its maximum frequency with 16 bits the effect is bypassed: it writes nothing and returns
//   false; enable transitions wait for a block that is not bypassed.
// - A sample that is not finite or lies beyond +-kLargestAudioSample (SampleOps.h) is held as
//   silence: the hold is state that lasts up to 1 / frequency (50 ms at 20 Hz).
// - Starting crossfades from the dry input over the first min(64, frames) frames; stopping into
//   the dry input over the last min(64, frames) frames.
#pragma once

#include "effects/FX.h"

#include <cstdint>
#include <memory>

namespace Fulgor {

struct bitcrusherInternals;

class Bitcrusher : public FX {
public:
    explicit Bitcrusher(unsigned int samplerate); // control thread; allocates
    ~Bitcrusher() override;

    // Audio thread; no allocation. Needs both buffers (false for a null one). See FX::process.
    bool process(float* input, float* output, unsigned int numberOfFrames) noexcept override;

    Parameter<std::uint32_t> frequency{8000}; // 20 .. min(samplerate / 2 - 1, 20000) Hz
    Parameter<std::uint8_t> bits{8};          // 1 .. 16

private:
    void reset() noexcept;
    std::unique_ptr<bitcrusherInternals> internals;
};

namespace detail { // exposed for the tests only; nothing else may use these

// Sample-and-hold with quantisation of `frames` stereo frames, frame by frame and in four
// lanes; both advance `phase` and `held` identically.
void crushScalar(const float* input, float* output, unsigned int frames, std::uint32_t& phase,
                 std::uint32_t step, float held[2], float scale, float inverseScale) noexcept;
void crushFourLanes(const float* input, float* output, unsigned int frames, std::uint32_t& phase,
                    std::uint32_t step, float held[2], float scale, float inverseScale) noexcept;

} // namespace detail

} // namespace Fulgor
