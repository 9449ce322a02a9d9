// Three-band equaliser with linear gains for low, mid and high that can kill (silence) each band,
// built from six filters: a shelf or peak per band and a kill filter per band that is brought in
// step by step over the blocks after a kill, through the filters' own coefficient crossfades.
//
// Implementation notes
// - Gains are linear, 1 is flat, limited to 0 .. 8 (the public fields are not written back);
//   below 0.01 a band is killed. With all three killed the output fades to silence over one block
//   and stays silent until a band is raised again, which fades back in over one block.
// - The all-killed flag survives disabling; switching on always runs a band update.
// - The first filter that runs counts input samples that are not finite or lie beyond
//   +-kLargestAudioSample (SampleOps.h) as silence; the others take its output unchecked.
#pragma once

#include "effects/FX.h"

#include <memory>

namespace Fulgor {

struct threeBandEQInternals;

class ThreeBandEQ : public FX {
public:
    explicit ThreeBandEQ(unsigned int samplerate); // control thread; allocates
    ~ThreeBandEQ() override;

    // Audio thread; no allocation. See FX::process.
    bool process(float* input, float* output, unsigned int numberOfFrames) noexcept override;

    Parameter<float> low{1.0f};
    Parameter<float> mid{1.0f};
    Parameter<float> high{1.0f};

private:
    bool updateBands() noexcept;
    bool runChain(float* input, float* output, unsigned int numberOfFrames) noexcept;
    std::unique_ptr<threeBandEQInternals> internals;
};

} // namespace Fulgor
