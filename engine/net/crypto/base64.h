#pragma once
// Base64 (RFC 4648, standard alphabet with "=" padding). Caller-supplied buffers, no state.
// Thread: any. Never allocates. The encoding is declared in base64Encode.h.
#include "net/crypto/base64Encode.h"

namespace Fulgor {

// Decodes up to the first character outside the alphabet ("=", a line break, a blank or the end
// all stop it); with a 256-entry reverse table, that table's values are used instead (64 or more
// marks a character outside the alphabet). A final group of 2 or 3 characters gives 1 or 2 bytes,
// a single leftover character is ignored. Writes a zero after the bytes (the buffer needs one
// byte more than the result) and returns the number of bytes. output may be the input buffer.
int base64Decode(const char* input, unsigned char* output, const unsigned char* reverseTable = nullptr);

}  // namespace Fulgor
