// Beat-synchronised gate: the signal alternates between open (gain 1) and closed (the closed
// gain of `wet`) in segments of `beats` beats at `bpm`, with a ramp into each new phase.
//
// Implementation notes
// - A phase flips at most once per block. A change of `beats` is taken at a flip that lies on
//   the beat grid (within 0.05 beat of a grid point of the four-beat bar, the grid being the
//   new value below one beat, one beat, or two beats above one).
// - Frame counters are 64-bit: they never wrap in any realistic run.
#pragma once

#include "effects/FX.h"

#include <memory>

namespace Fulgor {

struct gateInternals;

class Gate : public FX {
public:
    explicit Gate(unsigned int samplerate); // control thread; allocates
    ~Gate() override;

    // Audio thread; no allocation. See FX::process.
    bool process(float* input, float* output, unsigned int numberOfFrames) noexcept override;

    Parameter<float> wet{1.0f};   // 0 .. 1
    Parameter<float> bpm{40.0f};  // 40 .. 250
    Parameter<float> beats{1.0f}; // 1/64 .. 4

private:
    void reset() noexcept;
    std::unique_ptr<gateInternals> internals;
};

// Whether a change of the beat length may take effect at `framesSinceStart` (shared by the gate
// and the roll): on the grid of the new length within the four-beat bar.
bool onBeatGrid(double framesSinceStart, double beatFrames, double newBeats) noexcept;

} // namespace Fulgor
