// Stereo compressor with a feedback detector: the detector measures the level after the gain,
// through an optional high-pass, and the gain computer uses bit-pattern approximations of log2
// and 2^x instead of library calls per frame.
//
// Implementation notes
// - The gain reduction M settles at (1 - 1/ratio) of the excess of the detected level over the
//   effective threshold; the output is input x (dry + wet gain x g) with g ~ 2^(-32 M).
// - Time constants and the detector high-pass change one per block (the first that changed, in
//   the order cut-off, attack, release), unless the sample rate changed.
// - Even at no reduction g is 0.9713478 and the wet gain carries 1.310017: with the defaults a
//   quiet signal comes out 2.1 dB louder. This is the compressor's own makeup, kept as it is.
// - Starting ramps from dry 0 / wet 1 to the targets over the block, stopping back; the stop
//   block clears the detector.
// - Input samples that are not finite or lie beyond +-kLargestAudioSample (SampleOps.h) count
//   as silence, output and detector alike: the detector's slow release would hold one for
//   seconds.
#pragma once

#include "effects/FX.h"

#include <atomic>
#include <memory>

namespace Fulgor {

// The ratio steps: the ratio used by each step and the threshold correction of its gain computer.
inline constexpr float ratioTable[6] = {1.5f, 2.0f, 3.0f, 4.0f, 5.0f, 10.0f};
inline constexpr float thresholdTable[6] = {-0.28103539f, -0.26546395f, -0.2447021f,
                                            -0.2395117f,  -0.23587839f, -0.21978809f};

struct compressorInternals;

class Compressor : public FX {
public:
    explicit Compressor(unsigned int samplerate); // control thread; allocates
    ~Compressor() override;

    // Audio thread; no allocation. See FX::process.
    bool process(float* input, float* output, unsigned int numberOfFrames) noexcept override;

    // Any thread: 20 log10 of the smallest gain applied since the previous call (0 or below),
    // then starts over. A call during a block may miss part of that block.
    float getGainReductionDb() noexcept;

    Parameter<float> inputGainDb{0.0f};   // -24 .. 24
    Parameter<float> outputGainDb{0.0f};  // -24 .. 24
    Parameter<float> wet{1.0f};           // 0 .. 1
    Parameter<float> attackSec{0.003f};   // 0.0001 .. 1
    Parameter<float> releaseSec{0.3f};    // 0.1 .. 4
    Parameter<float> ratio{3.0f};         // mapped to a ratio step, not clamped
    Parameter<float> thresholdDb{0.0f};   // -40 .. 0
    Parameter<float> hpCutOffHz{1.0f};    // 1 .. 10000; 20 or less switches the high-pass off

private:
    std::unique_ptr<compressorInternals> internals;
};

// The ratio step of a ratio: up to 1.5, 2, 3, 4, 5, and everything above (or not a number).
int compressorRatioStep(float ratio) noexcept;

} // namespace Fulgor
