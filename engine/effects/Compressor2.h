// Feed-forward compressor with a soft knee, a hold time, automatic makeup gain and an optional
// sidechain input.
//
// Implementation notes
// - No enable states: while disabled the gain returns to 1 over one block, after which the
//   effect writes nothing. Enabling takes effect at once, without a fade.
// - The static curve (above the knee (level/T)^(1/ratio - 1), below it 1) is evaluated with a
//   bit-pattern power approximation per frame.
// - A parameter that is not a number is ignored (the last applied value stays); a non-finite gain
//   after a block starts over at 1.
#pragma once

#include "effects/FX.h"
#include "foundation/Export.h"

#include <memory>

namespace Fulgor {

struct compressor2Internals;

class FULGOR_EXPORT_CLASS Compressor2 : public FX {
public:
    explicit Compressor2(unsigned int samplerate); // control thread; allocates
    ~Compressor2() override;

    // Audio thread; no allocation. See FX::process.
    bool process(float* input, float* output, unsigned int numberOfFrames) noexcept override;
    // Audio thread: as process, with the detector reading the stereo sidechain block.
    bool processWithSidechain(float* input, float* sidechain, float* output,
                              unsigned int numberOfFrames) noexcept;
    // Any thread: 20 log10 of the smallest gain since the previous call, then starts over.
    float getGainReductionDb() noexcept;

    Parameter<float> attackSec{0.05f};   // 0.00001 .. 10
    Parameter<float> holdSec{0.005f};    // 0 .. 1
    Parameter<float> releaseSec{0.05f};  // 0.00001 .. 10
    Parameter<float> ratio{4.0f};        // 1 .. 1000
    Parameter<float> thresholdDb{-6.0f}; // -60 .. 0
    Parameter<float> kneeDb{6.0f};       // 0 .. 12
    Parameter<float> outputGainDb{0.0f}; // -24 .. 24
    Parameter<bool> automaticMakeupGain{true};

private:
    void applyParameters() noexcept;
    std::unique_ptr<compressor2Internals> internals;
};

} // namespace Fulgor
