#pragma once
// Decoding of percent-encoded URL components (RFC 3986). Nothing in the library calls it; it is
// exported for callers. Caller-supplied buffers, no state. Thread: any. Never allocates.
#include "foundation/Export.h"

namespace Fulgor {

// "%" and two characters give the byte of those hex digits (either case; a non-hex character
// counts as 0), "+" gives a blank, other characters are copied. A "%" with the end of the text
// within its two digits ends the decoding there. Returns a pointer to the output's terminating
// zero; output may be input.
FULGOR_EXPORT char* urlDecode(const char* input, char* output);

}  // namespace Fulgor
