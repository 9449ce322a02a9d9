// HMAC (RFC 2104) over the six hashes, streaming and one-shot. see hasher.h
#include <cstring>

#include "net/crypto/hasher.h"
#include "net/crypto/secureZero.h"

namespace Fulgor {

namespace {

// Loads the initial value and absorbs one pad block: the state every HMAC message starts from.
void startFromPad(hasher* h, const detail::HashAlgorithm* a, const unsigned char* pad) {
    h->total[0] = h->total[1] = 0;
    a->init(h);
    detail::hashAbsorb(h, pad, a->blockBytes, a->process);
}

}  // namespace

void hasher::hmacStart(hashType t, const unsigned char* key, int keyLength) {
    type = t;
    const detail::HashAlgorithm* a = detail::hashAlgorithm(t);
    if (!a) return;
    unsigned char shortKey[kMaxDigestBytes];
    WipeOnExit wipeShortKey(shortKey);
    if (keyLength < 0) keyLength = 0;
    if (keyLength > a->blockBytes) {
        // A long key is replaced by its own digest under the same algorithm.
        hashStart(t);
        hashUpdate(key, keyLength);
        hashFinish(shortKey);
        key = shortKey;
        keyLength = a->digestBytes;
    }
    std::memset(ipad, 0x36, a->blockBytes);
    std::memset(opad, 0x5c, a->blockBytes);
    for (int i = 0; i < keyLength; ++i) {
        ipad[i] = static_cast<unsigned char>(ipad[i] ^ key[i]);
        opad[i] = static_cast<unsigned char>(opad[i] ^ key[i]);
    }
    startFromPad(this, a, ipad);
}

void hasher::hmacFinish(unsigned char* output) {
    const detail::HashAlgorithm* a = detail::hashAlgorithm(type);
    if (!a) return;
    unsigned char inner[kMaxDigestBytes];
    WipeOnExit wipeInner(inner);
    a->finish(this, inner);
    startFromPad(this, a, opad);
    detail::hashAbsorb(this, inner, a->digestBytes, a->process);
    a->finish(this, output);
}

void hasher::hmacReset() {
    const detail::HashAlgorithm* a = detail::hashAlgorithm(type);
    if (a) startFromPad(this, a, ipad);
}

void simpleHMAC(hashType type, const unsigned char* key, int keyLength, const unsigned char* input, int length,
                unsigned char* output) {
    if (!detail::hashAlgorithm(type)) return;
    hasher h;
    WipeOnExit wipeHasher(h);
    h.hmacStart(type, key, keyLength);
    h.hmacUpdate(input, length);
    h.hmacFinish(output);
}

}  // namespace Fulgor
