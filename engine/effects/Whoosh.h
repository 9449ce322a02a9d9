// Adds low-passed white noise to the signal: a sweep effect whose level follows `wet` and
// whose colour follows `frequency`.
//
// Implementation notes
// - Each channel has its own xor-add noise generator, reseeded at every reset, so the noise
//   is the same after every start.
// - A non-finite wet or frequency is ignored (the last applied value stays).
#pragma once

#include "effects/FX.h"

#include <memory>

namespace Fulgor {

struct whooshInternals;

class Whoosh : public FX {
public:
    explicit Whoosh(unsigned int samplerate); // control thread; allocates
    ~Whoosh() override;

    // Audio thread; no allocation. A null input counts as silence. See FX::process.
    bool process(float* input, float* output, unsigned int numberOfFrames) noexcept override;

    Parameter<float> wet{0.4f};         // 0 .. 1
    Parameter<float> frequency{500.0f}; // 20 .. 20000 Hz

private:
    void reset() noexcept;
    std::unique_ptr<whooshInternals> internals;
};

} // namespace Fulgor
