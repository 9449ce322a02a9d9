#pragma once
// Percent-encoding of URL components (RFC 3986) for form data and the names of cached files.
// Caller-supplied buffers, no state. Thread: any. Never allocates. The decoding, urlDecode, is
// declared in urlDecode.h.
#include "net/urlDecode.h"

namespace Fulgor {

// 3 x length + 1: the largest output of urlEncode with its terminating zero; -1 when that does
// not fit an int.
[[nodiscard]] int urlEncodeGetMaxOutputBytes(int length);
// Copies the unreserved characters (A-Z a-z 0-9 - . _ ~), turns a blank into "+" when
// blankAsPlus, and every other byte into "%" and two lower-case hex digits. Returns a pointer to
// the output's terminating zero. output holds urlEncodeGetMaxOutputBytes(strlen(input)) bytes.
char* urlEncode(const char* input, char* output, bool blankAsPlus);

}  // namespace Fulgor
