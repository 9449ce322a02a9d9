// The C interface's sample operations: the engine's buffer operations, one call each.
#include "capi/Handles.h"
#include "foundation/SampleOps.h"

using fulgor_capi::missing;

namespace {
// Offers the engine's buffer operations to C callers, without handles or state. Each operation
// tests its buffers before the engine sees them, and a null one with values to process ends the
// call with nothing written. The count is widened before multiplying: 2147483648 frames of 2
// channels make 4294967296 values, which would wrap to 0 in 32 bits and let a null buffer pass.
long long values(unsigned int frames, unsigned int channels) { return static_cast<long long>(frames) * channels; }
}  // namespace

extern "C" {

int FGVersion() noexcept { return Fulgor::Version(); }

float FGPeak(float* values, unsigned int numberOfValues) noexcept {
    if (missing(values, numberOfValues)) return 0.0f;
    return Fulgor::Peak(values, numberOfValues);
}

void FGShortIntToFloat(short* input, float* output, unsigned int numberOfFrames,
                       unsigned int numberOfChannels) noexcept {
    const long long count = values(numberOfFrames, numberOfChannels);
    if (missing(input, count) || missing(output, count)) return;
    Fulgor::ShortIntToFloat(input, output, numberOfFrames, numberOfChannels);
}

void FGFloatToShortInt(float* input, short* output, unsigned int numberOfFrames,
                       unsigned int numberOfChannels) noexcept {
    const long long count = values(numberOfFrames, numberOfChannels);
    if (missing(input, count) || missing(output, count)) return;
    Fulgor::FloatToShortInt(input, output, numberOfFrames, numberOfChannels);
}

void FGInterleave(float* left, float* right, float* output, unsigned int numberOfFrames) noexcept {
    // The frame count is enough here although the interleaved side holds two values per frame: the
    // test only asks whether the count is above 0.
    if (missing(left, numberOfFrames) || missing(right, numberOfFrames) || missing(output, numberOfFrames)) return;
    Fulgor::Interleave(left, right, output, numberOfFrames);
}

void FGDeInterleave(float* input, float* left, float* right, unsigned int numberOfFrames) noexcept {
    if (missing(input, numberOfFrames) || missing(left, numberOfFrames) || missing(right, numberOfFrames)) return;
    Fulgor::DeInterleave(input, left, right, numberOfFrames);
}

}  // extern "C"
