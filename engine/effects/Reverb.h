// Stereo reverberator of interleaved floats: per channel eight parallel damped comb filters and
// four series all-pass filters, fed by a predelay line with an optional low-cut shelf on its way
// in. The line lengths are fixed in samples at every rate.
//
// Implementation notes
// - Parameters are compared with the values applied at the previous block; a change is clamped,
//   written back and applied from this block on. A change of `mix` rewrites `dry` and `wet` by
//   the mix law, heard from the next block on; setting dry or wet directly leaves mix alone.
// - The block is processed in chunks of 1024 frames through one scratch block. Gains ramp
//   linearly across each chunk.
// - Enable states: off -> starting -> on -> ringing out (no new input, dry at full gain) ->
//   stopping (wet ramps to 0) -> off; see effects/RingOut.h. A reset does not clear the lines:
//   each line reads as silence through its primed mask until it has wrapped once.
// - A room size above 0.98 counts as 0.98, so the comb feedback 2r - r^2 never decreases as the
//   room grows and stays at most 0.9996.
// - Input samples that are not finite or lie beyond +-kLargestAudioSample (SampleOps.h) enter
//   the predelay's ring, and so the lines, as 0 (Delay.h); should the tail itself overflow, the
//   lines are reset, so that nothing keeps ringing for ever.
#pragma once

#include "effects/FX.h"

#include <memory>

namespace Fulgor {

struct reverbInternals;

class Reverb : public FX {
public:
    // Control thread; allocates the lines, the predelay (500 ms at maximumSamplerate) and the
    // low-cut filter.
    Reverb(unsigned int samplerate, unsigned int maximumSamplerate);
    ~Reverb() override;

    // Audio thread; no allocation. See FX::process. input may be null (silence).
    bool process(float* input, float* output, unsigned int numberOfFrames) noexcept override;

    Parameter<float> dry{0.98768836f};  // 0 .. 1 (the mix law's value for mix 0.4)
    Parameter<float> wet{0.5877852f};   // 0 .. 1
    Parameter<float> mix{0.4f};         // 0 .. 1
    Parameter<float> width{1.0f};       // 0 .. 1
    Parameter<float> damp{0.5f};        // 0 .. 1
    Parameter<float> roomSize{0.8f};    // 0 .. 1
    Parameter<float> predelayMs{0.0f};  // 0 .. 500
    Parameter<float> lowCutHz{0.0f};    // 20 .. samplerate / 2; 20 or less: no low cut

private:
    void reset() noexcept;
    void applyParameters() noexcept;
    std::unique_ptr<reverbInternals> internals;
};

} // namespace Fulgor
