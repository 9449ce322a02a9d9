#pragma once
// Builds the codec for a format code; the decoder's probe and its reconnection use it.
#include "decoder/musicCodec.h"

namespace Fulgor {

// Null for a format code this build has no codec for. Allocates.
[[nodiscard]] musicCodec* createCodec(int formatCode, int stemsIndex);

}  // namespace Fulgor
