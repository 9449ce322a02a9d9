#pragma once
// FulgorResampler: converts blocks of mono or stereo audio, 16-bit or float, from one sample rate
// to another into interleaved float stereo, through the flat C interface's resampler (which reads
// 16-bit stereo only). Float input is therefore quantised to 16 bits first (clamped to -1..1,
// x 32767, truncated).
//
// The engine resampler keeps its history between calls, so consecutive blocks of one stream join
// up; there is no reset. Blocks longer than the 4096-frame scratch buffers are converted in portions
// of 4096 frames, which continue one another exactly as one long block would.
//
// One thread at a time; the constructor allocates, process() does not.
#include "capi/Fulgor.h"
#include "foundation/Export.h"
#include "tonweave/AudioData.h"

namespace tonweave::extensions::fulgor {

class FULGOR_EXPORT_CLASS FulgorResampler {
public:
    static constexpr unsigned int maxFramesPerPortion = 4096;

    FulgorResampler();
    ~FulgorResampler();
    FulgorResampler(const FulgorResampler&) = delete;
    FulgorResampler& operator=(const FulgorResampler&) = delete;

    // Each form returns the interleaved stereo float frames written to `output`, which must hold
    // numberOfFrames x destinationRate / sourceRate + 1 frames per portion of 4096 input frames.
    // A rate of 0, more than 2 channels or a null buffer with frames to convert gives 0 and
    // writes nothing; a channel count of 0 counts as stereo.

    // Resamples what the 16-bit scratch buffer holds (the last portion of the last six-argument
    // call, or silence before any); `input` is not read. More than 4096 frames gives 0.
    unsigned int process(short* input, float* output, unsigned int sourceRate, unsigned int destinationRate,
                         unsigned int numberOfFrames);
    // Interleaved 16-bit input of numberOfChannels (1 or 2).
    unsigned int process(short* input, float* output, unsigned int sourceRate, unsigned int destinationRate,
                         unsigned int numberOfFrames, unsigned int numberOfChannels);
    // Interleaved float input of numberOfChannels (1 or 2).
    unsigned int process(float* input, float* output, unsigned int sourceRate, unsigned int destinationRate,
                         unsigned int numberOfFrames, unsigned int numberOfChannels);

private:
    template <typename Sample, typename Convert>
    unsigned int processInPortions(Sample* input, float* output, unsigned int sourceRate, unsigned int destinationRate,
                                 unsigned int numberOfFrames, unsigned int numberOfChannels, Convert convert);

    FGResampler* resampler;
    buffer::AudioData<short> int16Buffer;   // the 16-bit stereo input actually resampled
    buffer::AudioData<float> monoBuffer;    // mono float scratch
    buffer::AudioData<float> stereoBuffer;  // interleaved float stereo scratch
};

}  // namespace tonweave::extensions::fulgor
