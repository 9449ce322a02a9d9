// Constant flow of the inbound record check, checked instead of assumed: under valgrind's
// memcheck the decrypted record and the MAC key are marked undefined, so a branch or an address
// that depends on the padding length, the padding bytes or the MAC is reported and fails the
// run. Public are only the record length and the MAC length. The result is marked defined again
// where the record layer itself declassifies it. The cases put the MAC's end and its padding on
// either side of a hash block boundary, in records that are all variable part and in one with a
// fixed part hashed ahead.
//
// A plain program (no test framework), built without sanitizers, which valgrind cannot host.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>

#include "net/crypto/ct.h"
#include "net/tls/tlsInternals.h"

using namespace Fulgor;

namespace {

int failures = 0;

void secret(const void* p, size_t n) { (void)VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
void reveal(const void* p, size_t n) { (void)VALGRIND_MAKE_MEM_DEFINED(p, n); }

// data || HMAC || padding, with the variant's fault: 0 sound, 1 a padding byte differs, 2 the
// MAC differs, 3 the padding claims more than the record holds.
int layOut(hashType type, const unsigned char* key, int variant, int dataLength, int paddingBytes,
           unsigned char* counterAndHeader, unsigned char* message) {
    const int macLength = hashGetSizeBytes(type);
    for (int i = 0; i < dataLength; ++i) message[i] = static_cast<unsigned char>(i * 7 + 3);
    std::memset(counterAndHeader, 0, 13);
    counterAndHeader[8] = 23;
    counterAndHeader[9] = 3;
    counterAndHeader[10] = 3;
    counterAndHeader[11] = static_cast<unsigned char>(dataLength >> 8);
    counterAndHeader[12] = static_cast<unsigned char>(dataLength);
    hasher h;
    h.hmacStart(type, key, macLength);
    h.hmacUpdate(counterAndHeader, 13);
    h.hmacUpdate(message, dataLength);
    h.hmacFinish(message + dataLength);
    const int n = dataLength + macLength + paddingBytes;
    std::memset(message + dataLength + macLength, paddingBytes - 1, static_cast<size_t>(paddingBytes));
    if (variant == 1) message[n - 2] ^= 1;
    if (variant == 2) message[dataLength] ^= 1;
    if (variant == 3) message[n - 1] = 255;
    return n;
}

void recordCheck(hashType type, int dataLength, int paddingBytes) {
    unsigned char key[kMaxDigestBytes];
    for (int i = 0; i < kMaxDigestBytes; ++i) key[i] = static_cast<unsigned char>(0x40 + i);
    for (int variant = 0; variant < 4; ++variant) {
        unsigned char counterAndHeader[13];
        unsigned char message[2048];
        const int n = layOut(type, key, variant, dataLength, paddingBytes, counterAndHeader, message);
        hasher mac;
        mac.hmacStart(type, key, hashGetSizeBytes(type));
        // The key material is secret; the byte count and the type are not.
        secret(mac.state, sizeof mac.state);
        secret(mac.ipad, sizeof mac.ipad);
        secret(mac.opad, sizeof mac.opad);
        secret(message, static_cast<size_t>(n));
        uint32_t length = 0;
        const ct::Mask good = detail::tlsCheckPaddingAndMac(&mac, hashGetSizeBytes(type), counterAndHeader, message, n, &length);
        reveal(&good, sizeof good);
        const bool ok = ct::declassify(good);
        if (ok) reveal(&length, sizeof length);
        if (ok != (variant == 0) || (ok && length != static_cast<uint32_t>(dataLength))) {
            std::printf("constant flow: wrong result: record check, hash %d, variant %d\n", type, variant);
            ++failures;
        }
    }
}

}  // namespace

int main() {
    detail::shaForceSoftware(true);
    recordCheck(SHA1, 27, 1);
    recordCheck(SHA1, 12, 32);
    recordCheck(SHA256, 300, 4);
    recordCheck(SHA256, 3, 253);
    // 13 + 64 + data lands the 0x80 byte at 55 and at 56 of a block: the bit length then fits
    // behind it, or moves to the next block.
    recordCheck(SHA256, 42, 6);
    recordCheck(SHA256, 43, 21);
    recordCheck(SHA1, 44, 16);
    // A record longer than the padding can vary: its first blocks are hashed as they are.
    recordCheck(SHA256, 1500, 4);
    recordCheck(SHA1, 1000, 196);
    recordCheck(SHA384, 700, 4);
    std::printf("constant flow: %s\n", failures == 0 ? "all results right" : "wrong results");
    return failures == 0 ? 0 : 2;
}
