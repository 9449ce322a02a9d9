#pragma once
// The delay node's engine: the delay line and the stereo mixer that adds its output to the dry
// signal at unity gains. Not an effect: no switch. Internal to the library (the node's public
// header only names it).
#include <memory>

#include "effects/Delay.h"
#include "effects/Parameter.h"
#include "foundation/StereoMixer.h"

namespace tonweave::extensions::fulgor {

class DelayChain {
public:
    // Control thread; allocates. maximumDelayMs sizes the line (see Fulgor::Delay).
    explicit DelayChain(unsigned int maximumDelayMs);

    // Audio thread; no allocation. Interleaved stereo, in place allowed: output = delayed + dry.
    // Returns false, leaving output untouched, when the line gives no block.
    bool process(float* input, float* output, unsigned int numberOfFrames) noexcept;

    Fulgor::Parameter<unsigned int> samplerate{44100};
    std::unique_ptr<Fulgor::StereoMixer> mixer; // built first: its gains fade in from 0
    std::unique_ptr<Fulgor::Delay> delay;
};

}  // namespace tonweave::extensions::fulgor
