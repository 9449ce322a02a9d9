#pragma once
// Base64 (RFC 4648, standard alphabet with "=" padding). Caller-supplied buffers, no state.
// Thread: any. Never allocates.

namespace Fulgor {

// (length + 2) / 3 x 4 + 1: the output of base64Encode without line breaks, with its zero.
// It does not count the line feeds of the broken form (one per 64 characters more). -1 when the
// size does not fit an int.
[[nodiscard]] int base64EncodeGetMaxOutputBytes(int length);
// Encodes length bytes; with lineBreaks a line feed follows every 64 characters and ends a last
// non-empty line. Returns the output length without the terminating zero it writes.
int base64Encode(const unsigned char* input, int length, char* output, bool lineBreaks);
// Decodes up to the first character outside the alphabet ("=", a line break, a blank or the end
// all stop it); with a 256-entry reverse table, that table's values are used instead (64 or more
// marks a character outside the alphabet). A final group of 2 or 3 characters gives 1 or 2 bytes,
// a single leftover character is ignored. Writes a zero after the bytes (the buffer needs one
// byte more than the result) and returns the number of bytes. output may be the input buffer.
int base64Decode(const char* input, unsigned char* output, const unsigned char* reverseTable = nullptr);

}  // namespace Fulgor
