// Second-order (biquad) filter of seven RBJ-cookbook kinds plus caller-supplied coefficients, on
// interleaved stereo (`process`) or mono (`processMono`) float blocks.
//
// Implementation notes
// - Coefficients are recomputed only when `type`, `samplerate` or a parameter that the type uses
//   changes; they go to a pending set. In the on state a block with a change is filtered twice
//   from the same history, with the current and with the pending set, and crossfaded over the
//   block, so that parameter changes never click. The crossfade works through a fixed scratch
//   area in chunks, so any block length is safe.
// - Starting fades in from the dry input over the first min(frames, 16) frames; stopping fades
//   out over the first min(frames, 16) frames and copies the rest of the block unchanged.
// - `setCustomCoefficients` may come from a control thread: the five values travel through a
//   sequence-counted slot that the audio thread reads without waiting; a read that overlaps a
//   write is retried at the next block.
#pragma once

#include "effects/FX.h"

#include <memory>

namespace Fulgor {

struct filterInternals;

class Filter : public FX {
public:
    enum FilterType : int {
        Resonant_Lowpass = 0,
        Resonant_Highpass = 1,
        Bandlimited_Bandpass = 2,
        Bandlimited_Notch = 3,
        LowShelf = 4,
        HighShelf = 5,
        Parametric = 6,
        CustomCoefficients = 7,
    };

    // Control thread; allocates.
    Filter(FilterType type, unsigned int samplerate);
    ~Filter() override;

    // Audio thread; no allocation, no locks. See FX::process. A sample that is not finite or lies
    // beyond +-kLargestAudioSample (SampleOps.h) enters the histories as silence.
    bool process(float* input, float* output, unsigned int numberOfFrames) noexcept override;
    // Audio thread: the same without that check, for input that is audio already (a chain that
    // checked its own input once, or the output of filters that it went through).
    bool processAudio(float* input, float* output, unsigned int numberOfFrames) noexcept;
    // Audio thread: the same on a mono buffer of numberOfFrames samples, with the left channel's
    // history. Drive a filter either by process or by processMono, not both.
    bool processMono(float* input, float* output, unsigned int numberOfFrames) noexcept;

    // Any thread, never blocks: the recurrence y = b0 x + b1 x1 + b2 x2 + a1 y1 + a2 y2 (feedback
    // given with the sign with which it is added). A CustomCoefficients filter adopts it at its
    // next block. One writer at a time.
    void setCustomCoefficients(float b0, float b1, float b2, float a1, float a2) noexcept;

    Parameter<float> frequency{1000.0f};  // Hz
    Parameter<float> decibel{0.0f};       // shelves and parametric
    Parameter<float> resonance{1.0f};     // 0.01 .. 1; Q = 10 x resonance
    Parameter<float> octave{1.0f};        // bandwidth, 0.05 .. 5
    Parameter<float> slope{0.001f};       // shelf slope, 0.001 .. 1
    Parameter<FilterType> type;

private:
    template <unsigned int Channels>
    bool run(float* input, float* output, unsigned int numberOfFrames, bool inputIsAudio) noexcept;
    bool detectChange() noexcept;
    bool computePending(FilterType filterType, unsigned int rate) noexcept;

    std::unique_ptr<filterInternals> internals;
};

} // namespace Fulgor
