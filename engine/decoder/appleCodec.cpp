// see appleCodec.h. Linux form: no system codecs, every operation fails.
#include "decoder/appleCodec.h"

namespace Fulgor {

// Refuses every open, seek and decode and reads no metadata, so calls may come in any order and
// leave the object unchanged.
appleCodec::appleCodec() = default;

appleCodec::~appleCodec() = default;

bool appleCodec::open(audioDataProvider*, unsigned, audioFormatHelp*, int*, unsigned*, unsigned*, unsigned*, bool,
                      bool* buffering) {
    // Cleared even though the open fails, so that the caller does not act on an old flag.
    if (buffering != nullptr) *buffering = false;
    return false;
}

Decoder_Return appleCodec::seek(int, bool, int* newPosition) {
    if (newPosition != nullptr) *newPosition = PositionUnknown;
    return Decoder_Error;
}

Decoder_Return appleCodec::decode(short*, unsigned*) { return Decoder_Error; }

void* appleCodec::readmeta(unsigned*, char**, char**, char**, char*, float*) { return nullptr; }

}  // namespace Fulgor
