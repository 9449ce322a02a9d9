// Stereo delay line of interleaved float frames. Not an effect: no enable switch; every call
// writes a block into the ring and returns a pointer to the delayed block. The reverb's predelay
// and the delay node's engine.
//
// Implementation notes
// - The ring holds ringFrames frames followed by maximumFrames frames of extra area. A delayed
//   block that wraps is made contiguous there, and a delay change is crossfaded there (old read
//   position fading out, new one fading in, linearly over one block).
// - ringFrames = max(16 x maximumFrames, maximumSamplerate x maximumDelayMs / 1000), rounded up to
//   a multiple of 15360 (768000 frames for 5000 ms at 48 kHz with 48000-frame blocks).
// - Frames never written since the last reset are zeroed in the ring just before they are read,
//   so the line needs no clearing on a reset and a fresh line sounds silent. The first delay of a
//   fresh line applies at once, without a crossfade from the block just written.
// - Limits: maximumDelayMs is taken up to MaxDelayLimitMs, maximumSamplerate up to
//   MaxSamplerateLimit and maximumFrames within 1 .. MaxFramesLimit, so a construction never
//   allocates without bound. At a bus rate above maximumSamplerate the delay in frames is clamped
//   to what the ring holds beside one block; a block longer than maximumFrames is refused
//   (null). A delayMs that is not a number counts as 0.
// - Samples that are not finite or lie beyond +-kLargestAudioSample (SampleOps.h) enter the ring
//   as silence.
#pragma once

#include "effects/Parameter.h"

#include <memory>

namespace Fulgor {

class FX;
struct delayInternals;

class Delay {
public:
    static constexpr unsigned int MaxDelayLimitMs = 60000;
    static constexpr unsigned int MaxSamplerateLimit = 384000;
    static constexpr unsigned int MaxFramesLimit = 65536;

    // Control thread; allocates the ring and two scratch blocks (raises std::bad_alloc when they
    // cannot be allocated).
    Delay(unsigned int maximumDelayMs, unsigned int maximumSamplerate, unsigned int maximumFrames,
          unsigned int samplerate);
    ~Delay();
    Delay(const Delay&) = delete;
    Delay& operator=(const Delay&) = delete;

    // Audio thread; no allocation. Writes `frames` interleaved stereo frames of input into the
    // line and returns `frames` delayed frames. The returned block lies in the delay's own memory
    // and stays valid until the next call. A null input resets the line and returns null; so do
    // frames < 0 or above the maximum block (refused, nothing written).
    float* process(float* input, int frames) noexcept;
    // The same, with `fx` processing the input on its way into the ring (each contiguous part
    // through fx->process(input part, ring part, part frames)); a part that fx leaves untouched
    // is copied. fx may be null.
    float* processWithFx(float* input, int frames, FX* fx) noexcept;

    Parameter<float> delayMs{0.0f};  // 0 .. maximumDelayMs, clamped and written back on change
    Parameter<unsigned int> samplerate;

    // The ring's length in frames (without the extra area).
    unsigned int ringFrames() const noexcept;

private:
    std::unique_ptr<delayInternals> internals;
};

} // namespace Fulgor
