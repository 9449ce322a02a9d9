// The C interface's decoder.
#include "capi/Handles.h"
#include "decoder/Decoder.h"

using fulgor_capi::missing;
using fulgor_capi::unwrap;

namespace {
// What decodeAudio answers for an error; a null output is one.
constexpr int kDecodeError = -3;
}  // namespace

extern "C" {

FGDecoder* FGDecoderNew() noexcept {
    return fulgor_capi::create([] { return new Fulgor::Decoder(); });
}

void FGDecoderDelete(FGDecoder* decoder) noexcept { delete unwrap(decoder); }

unsigned int FGDecoderGetSampleRate(FGDecoder* decoder) noexcept { return unwrap(decoder)->getSamplerate(); }

double FGDecoderGetDurationSeconds(FGDecoder* decoder) noexcept { return unwrap(decoder)->getDurationSeconds(); }

unsigned int FGDecoderGetFramesPerChunk(FGDecoder* decoder) noexcept { return unwrap(decoder)->getFramesPerChunk(); }

// Only the path comes from the caller; the remaining arguments of open are fixed here, so its
// other options cannot be reached through this function. The result code is returned unchanged.
int FGDecoderOpen(FGDecoder* decoder, const char* path) noexcept {
    return unwrap(decoder)->open(path, false, 0, 0, 0, nullptr);
}

int FGDecoderDecode(FGDecoder* decoder, short* output, unsigned int numberOfFrames) noexcept {
    // Answered before the decoder is touched, with the same code its own errors use, so callers
    // need just one check and the read position does not move.
    if (missing(output, numberOfFrames)) return kDecodeError;
    return unwrap(decoder)->decodeAudio(output, numberOfFrames);
}

}  // extern "C"
