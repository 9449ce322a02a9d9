// One-shot digests of whole messages. see hasher.h
#include "net/crypto/hasher.h"
#include "net/crypto/secureZero.h"

namespace Fulgor {

namespace {

void oneShot(hashType type, const unsigned char* input, int length, unsigned char* output) {
    hasher h;
    // The message may be secret (a key being shortened, a premaster secret): wipe its traces.
    WipeOnExit wipeHasher(h);
    h.hashStart(type);
    h.hashUpdate(input, length);
    h.hashFinish(output);
}

}  // namespace

void MD5simple(const unsigned char* input, int length, unsigned char* output) { oneShot(MD5, input, length, output); }
void SHA1simple(const unsigned char* input, int length, unsigned char* output) { oneShot(SHA1, input, length, output); }
void SHA224simple(const unsigned char* input, int length, unsigned char* output) {
    oneShot(SHA224, input, length, output);
}
void SHA256simple(const unsigned char* input, int length, unsigned char* output) {
    oneShot(SHA256, input, length, output);
}
void SHA384simple(const unsigned char* input, int length, unsigned char* output) {
    oneShot(SHA384, input, length, output);
}
void SHA512simple(const unsigned char* input, int length, unsigned char* output) {
    oneShot(SHA512, input, length, output);
}

unsigned char simpleHash(hashType type, unsigned int length, const unsigned char* input, unsigned char* output) {
    const unsigned char size = hashGetSizeBytes(type);
    // A count beyond the signed range is refused rather than taken as the empty message.
    if (size == 0 || length > 0x7FFFFFFFu) return 0;
    // The whole input is absorbed before finish writes, so output may be the input buffer.
    oneShot(type, input, static_cast<int>(length), output);
    return size;
}

}  // namespace Fulgor
