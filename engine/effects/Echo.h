// Tempo-synchronised feedback echo of interleaved stereo floats. In steady state the echo line
// is y[n] = decay x y[n - D] + x[n] with D = 60 / bpm x samplerate x beats frames, and the output
// is wet x y[n] + dry x x[n]: the direct sound at dry + wet, the k-th repeat at wet x decay^k.
//
// Implementation notes
// - The line holds maxDelayFrames = maximumSamplerate x 3 frames, the delay of 2 beats at 40 bpm
//   at the maximum rate; a longer delay (a rate above the maximum) is clamped to it, and a delay
//   is at least one frame.
// - Enable states: off -> starting -> on -> ringing out (no new input enters the line, dry at
//   full gain) -> stopping (wet and feedback ramp to 0) -> off. See effects/RingOut.h.
// - Until the line has wrapped once after a reset it only records: the output is dry x input.
// - Gains (wet, feedback, line input, dry) ramp linearly across a block when a target changes.
// - A value written into the line that is not finite or lies beyond +-kLargestAudioSample
//   (SampleOps.h) is replaced by 0, so that one bad input sample does not recirculate.
#pragma once

#include "effects/FX.h"

#include <memory>

namespace Fulgor {

struct echoInternals;

class Echo : public FX {
public:
    // Control thread; allocates the line.
    Echo(unsigned int samplerate, unsigned int maximumSamplerate);
    ~Echo() override;

    // Any thread, never blocks: one-knob mix. Not a number: ignored; else clamped to 0 .. 1,
    // wet = mix, dry = 1 up to 0.5 and 1.5 - mix above.
    void setMix(float mix) noexcept;

    // Audio thread; no allocation. See FX::process. input may be null (no input).
    bool process(float* input, float* output, unsigned int numberOfFrames) noexcept override;
    // The same, with fx processing each stretch of the echo line in place just after it is
    // written, so that every repeat passes through it again. fx may be null.
    bool processWithFx(float* input, float* output, unsigned int numberOfFrames, FX* fx) noexcept;

    Parameter<float> dry{1.0f};    // 0 .. 1
    Parameter<float> wet{0.5f};    // 0 .. 1
    Parameter<float> bpm{128.0f};  // 40 .. 250
    Parameter<float> beats{0.5f};  // 0.03125 .. 2
    Parameter<float> decay{0.5f};  // 0 .. 0.99

    // The line's capacity in frames, and the current delay in frames (audio thread).
    unsigned int maximumDelayFrames() const noexcept;
    unsigned int delayFrames() const noexcept;

private:
    void reset() noexcept;
    std::unique_ptr<echoInternals> internals;
};

} // namespace Fulgor
