#pragma once
// Fulgor::StereoMixer: four interleaved stereo inputs into one stereo output with ramped
// gains and peak meters. Its mono counterpart is Fulgor::MonoMixer (MonoMixer.h).
//
// process() runs on one thread at a time (the audio thread): no allocation, no locks. Blocks
// are mixed in chunks of 1024 frames; gain changes ramp linearly over the next chunk, and the
// current gains start at 0, so the first chunk after construction fades in from silence.
// The public gains may be stored from any thread and are read once per chunk; the peaks are
// written once per chunk and describe the last chunk of the last call.
#include <atomic>
#include <memory>

namespace Fulgor {

struct stereoMixerInternals;

class StereoMixer {
public:
    // Input 0 left, input 0 right, input 1 left, ... input 3 right; 1 after construction.
    std::atomic<float> inputGain[8];
    // Peak of each input channel before any gain; 0 after construction.
    std::atomic<float> inputPeak[8];
    // Left and right output gains; 1 after construction.
    std::atomic<float> outputGain[2];
    // Peak of the left and right output; 0 after construction.
    std::atomic<float> outputPeak[2];

    // Control thread: allocates the internals.
    StereoMixer();
    ~StereoMixer();
    StereoMixer(const StereoMixer&) = delete;
    StereoMixer& operator=(const StereoMixer&) = delete;

    // Mixes numberOfFrames stereo frames into `output`; a null input counts as silence.
    // Effective gain of input channel k: inputGain[k] x outputGain[k mod 2] (not finite: 0).
    void process(const float* input0, const float* input1, const float* input2, const float* input3,
                 float* output, unsigned int numberOfFrames);

private:
    std::unique_ptr<stereoMixerInternals> internals;
};

}  // namespace Fulgor
