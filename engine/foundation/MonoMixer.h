#pragma once
// Fulgor::MonoMixer: four mono inputs into one mono output with ramped gains (StereoMixer's mono
// counterpart, without meters). Nothing in the library uses it; it is exported for callers.
//
// process() runs on one thread at a time (the audio thread): no allocation, no locks. Blocks
// are mixed in chunks of 1024 frames; gain changes ramp linearly over the next chunk, and the
// current gains start at 0, so the first chunk after construction fades in from silence.
// The public gains may be stored from any thread and are read once per chunk.
#include <atomic>
#include <memory>

#include "foundation/Export.h"

namespace Fulgor {

struct monoMixerInternals;

class FULGOR_EXPORT_CLASS MonoMixer {
public:
    std::atomic<float> inputGain[4];  // 1 after construction
    std::atomic<float> outputGain;    // 1 after construction

    MonoMixer();
    ~MonoMixer();
    MonoMixer(const MonoMixer&) = delete;
    MonoMixer& operator=(const MonoMixer&) = delete;

    // Mixes numberOfFrames mono values into `output`; a null input counts as silence.
    // Effective gain of input k: inputGain[k] x outputGain (not finite: 0).
    void process(const float* input0, const float* input1, const float* input2, const float* input3,
                 float* output, unsigned int numberOfFrames);

private:
    std::unique_ptr<monoMixerInternals> internals;
};

}  // namespace Fulgor
