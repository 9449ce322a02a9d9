#pragma once
// The pseudo-random functions of TLS: TLS 1.0/1.1 (RFC 2246 section 5: P_MD5 XOR P_SHA-1 over the
// two halves of the secret) and TLS 1.2 (RFC 5246 section 5: P_SHA256, P_SHA384).
//
// Label and seed are joined in a fixed buffer behind the running A(i) value: together they may
// hold at most 108 bytes (TLS 1.0/1.1), 96 (SHA-256) or 80 (SHA-384); beyond that nothing is
// written and the result is false. Every temporary is wiped.
//
// Thread: any. Nothing allocates.
#include <cstddef>

namespace Fulgor {

using tlsPseudoRandomFunction = bool (*)(const unsigned char* secret, int secretLength, const char* label,
                                         const unsigned char* seed, int seedLength, unsigned char* output,
                                         int outputLength);

bool tlsPseudoRandom1(const unsigned char* secret, int secretLength, const char* label, const unsigned char* seed,
                      int seedLength, unsigned char* output, int outputLength);
bool tlsPseudoRandom_SHA256(const unsigned char* secret, int secretLength, const char* label,
                            const unsigned char* seed, int seedLength, unsigned char* output, int outputLength);
bool tlsPseudoRandom_SHA384(const unsigned char* secret, int secretLength, const char* label,
                            const unsigned char* seed, int seedLength, unsigned char* output, int outputLength);

}  // namespace Fulgor
