// Tempo-synchronised flanger: a short delay line read at a triangle-modulated delay, with 0.6
// feedback through a 180 Hz high-pass, mixed with the dry signal and passed through a Clipper.
//
// Implementation notes
// - The line holds 8192 stereo frames; positions wrap modulo 8192 and the frames run in
//   stretches that end where the write or a read position wraps. Delays are limited to the line
//   so that no rate, however high, reads outside it.
// - The LFO phase advances once per block and is kept in [0, 1): the triangle only depends on
//   its fractional part, and wrapping keeps its precision over long runs.
// - A restart within one bar of frames not processed continues the phase and write position;
//   after a longer pause both start at 0.
// - Input samples that are not finite or lie beyond +-kLargestAudioSample (SampleOps.h) count
//   as silence, so that the line's feedback never carries one.
#pragma once

#include "effects/FX.h"

#include <memory>

namespace Fulgor {

struct flangerInternals;

class Flanger : public FX {
public:
    explicit Flanger(unsigned int samplerate); // control thread; allocates
    ~Flanger() override;

    // Audio thread; no allocation. See FX::process.
    bool process(float* input, float* output, unsigned int numberOfFrames) noexcept override;
    // Any thread: depth x 7.7 + 0.3 from the public depth, unclamped.
    float getDepthMs() const noexcept { return depth.load() * 7.7f + 0.3f; }

    Parameter<float> wet{0.7f};                 // 0 .. 1
    Parameter<float> depth{0.16f};              // 0 .. 1
    Parameter<float> lfoBeats{16.0f};           // 0.25 .. 128
    Parameter<float> bpm{128.0f};               // 40 .. 250
    Parameter<float> clipperThresholdDb{-3.0f}; // see Clipper
    Parameter<float> clipperMaximumDb{6.0f};    // see Clipper
    Parameter<bool> stereo{false};              // left and right delays move in opposite ways

private:
    void reset() noexcept;
    std::unique_ptr<flangerInternals> internals;
};

} // namespace Fulgor
