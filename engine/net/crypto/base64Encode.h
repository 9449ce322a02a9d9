#pragma once
// Base64 encoding (RFC 4648, standard alphabet with "=" padding), exported for callers of the
// library. Caller-supplied buffers, no state. Thread: any. Never allocates.
#include "foundation/Export.h"

namespace Fulgor {

// (length + 2) / 3 x 4 + 1: the output of base64Encode without line breaks, with its zero.
// It does not count the line feeds of the broken form (one per 64 characters more). -1 when the
// size does not fit an int.
[[nodiscard]] FULGOR_EXPORT int base64EncodeGetMaxOutputBytes(int length);
// Encodes length bytes; with lineBreaks a line feed follows every 64 characters and ends a last
// non-empty line. Returns the output length without the terminating zero it writes.
FULGOR_EXPORT int base64Encode(const unsigned char* input, int length, char* output, bool lineBreaks);

}  // namespace Fulgor
