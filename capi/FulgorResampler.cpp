// see FulgorResampler.h
#include "capi/FulgorResampler.h"

#include <cstring>
#include <new>

#include "foundation/SampleOps.h"

namespace tonweave::extensions::fulgor {

namespace {
// Converts 16-bit or float, mono or stereo input to float stereo at another sample rate. The two
// six-argument process overloads each pass a conversion lambda to processInPortions, which fills
// int16Buffer portion by portion and has the five-argument process resample it. The scratch
// buffers are shared by all these calls and hold kPortion frames, so no portion may be longer.
constexpr unsigned int kPortion = FulgorResampler::maxFramesPerPortion;

// 0 channels counts as stereo; more than 2 cannot be converted.
bool isMono(unsigned int numberOfChannels) { return numberOfChannels == 1; }
bool takesChannels(unsigned int numberOfChannels) { return numberOfChannels <= 2; }

// The mono channel on both sides of a 16-bit stereo frame, in one pass.
void monoToInt16(const float* mono, short* int16, unsigned int numberOfFrames) {
    // The same pointer serves as left and right input, so no second mono buffer is needed.
    Fulgor::FloatToShortIntInterleave(mono, mono, int16, numberOfFrames);
}
}  // namespace

FulgorResampler::FulgorResampler()
    : resampler(FGResamplerNew()), int16Buffer(2, kPortion), monoBuffer(1, kPortion), stereoBuffer(2, kPortion) {
    // The FG functions expect a valid handle, so a null one must stop construction here; the
    // methods below use it unchecked.
    if (resampler == nullptr) throw std::bad_alloc();
}

FulgorResampler::~FulgorResampler() { FGResamplerDelete(resampler); }

// Resamples what int16Buffer already holds; the unnamed pointer is ignored, so the caller must
// fill the scratch first.
unsigned int FulgorResampler::process(short*, float* output, unsigned int sourceRate, unsigned int destinationRate,
                                      unsigned int numberOfFrames) {
    if (numberOfFrames == 0 || numberOfFrames > kPortion || output == nullptr) return 0;
    if (sourceRate == 0 || destinationRate == 0) return 0;
    // The rate is input frames per output frame: 44100 to 48000 gives 0.91875, so 4096 input
    // frames become about 4458.
    FGResamplerSetRate(resampler, static_cast<float>(sourceRate) / static_cast<float>(destinationRate));
    const int written = FGResamplerProcess(resampler, int16Buffer.getBuffer(), output, static_cast<int>(numberOfFrames),
                                           false, false, 0.0f);
    // A negative count would turn huge as unsigned and spoil the running total in
    // processInPortions.
    return written > 0 ? static_cast<unsigned int>(written) : 0;
}

unsigned int FulgorResampler::process(short* input, float* output, unsigned int sourceRate,
                                      unsigned int destinationRate, unsigned int numberOfFrames,
                                      unsigned int numberOfChannels) {
    return processInPortions(input, output, sourceRate, destinationRate, numberOfFrames, numberOfChannels,
                           [this](short* portion, unsigned int frames, bool mono) {
                               if (mono) {
                                   // The detour through monoBuffer is needed because monoToInt16
                                   // takes float samples.
                                   FGShortIntToFloat(portion, monoBuffer.getBuffer(), frames, 1);
                                   monoToInt16(monoBuffer.getBuffer(), int16Buffer.getBuffer(), frames);
                               } else {
                                   std::memcpy(int16Buffer.getBuffer(), portion, std::size_t(frames) * 2 * sizeof(short));
                               }
                           });
}

unsigned int FulgorResampler::process(float* input, float* output, unsigned int sourceRate,
                                      unsigned int destinationRate, unsigned int numberOfFrames,
                                      unsigned int numberOfChannels) {
    return processInPortions(input, output, sourceRate, destinationRate, numberOfFrames, numberOfChannels,
                           [this](float* portion, unsigned int frames, bool mono) {
                               if (mono) {
                                   monoToInt16(portion, int16Buffer.getBuffer(), frames);
                               } else {
                                   // Two channels are passed because zero channels also arrives
                                   // here as stereo.
                                   FGFloatToShortInt(portion, int16Buffer.getBuffer(), frames, 2);
                               }
                           });
}

// Converts each portion of at most 4096 input frames into the 16-bit stereo scratch and resamples
// it, appending the output frames.
template <typename Sample, typename Convert>
unsigned int FulgorResampler::processInPortions(Sample* input, float* output, unsigned int sourceRate,
                                              unsigned int destinationRate, unsigned int numberOfFrames,
                                              unsigned int numberOfChannels, Convert convert) {
    if (!takesChannels(numberOfChannels) || numberOfFrames == 0) return 0;
    if (input == nullptr || output == nullptr || sourceRate == 0 || destinationRate == 0) return 0;
    const bool mono = isMono(numberOfChannels);
    const unsigned int samplesPerFrame = mono ? 1 : 2;
    unsigned int written = 0;
    for (unsigned int done = 0; done < numberOfFrames;) {
        // 10000 frames are split into 4096, 4096 and 1808. Subtracting cannot wrap, since done
        // never passes numberOfFrames.
        const unsigned int frames = numberOfFrames - done < kPortion ? numberOfFrames - done : kPortion;
        convert(input + std::size_t(done) * samplesPerFrame, frames, mono);
        // The offset is doubled even for mono input, because the output is always stereo. The null
        // pointer is harmless: convert has just filled int16Buffer.
        written += process(static_cast<short*>(nullptr), output + std::size_t(written) * 2, sourceRate,
                           destinationRate, frames);
        // Advances by input frames even when nothing was written, so the loop always ends.
        done += frames;
    }
    return written;
}

}  // namespace tonweave::extensions::fulgor
