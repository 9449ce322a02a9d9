/*
 * Stretches a secret into the requested number of output bytes, bound to a label and a seed. The
 * public functions choose the hash and how the secret is used, and pHash does the work for each of
 * them. It runs a chain of HMAC values and takes up to one digest of output from each link. For
 * TLS 1.0 and 1.1 two runs share the output buffer: MD5 writes it, then SHA-1 is XORed over it.
 */
#include "net/tls/tlsPrf.h"

#include <cstring>

#include "net/crypto/hasher.h"
#include "net/crypto/secureZero.h"

namespace Fulgor {
namespace {

constexpr int kJoinedBytes = 128;  // A(i) || label || seed

// P_hash(secret, label || seed), XORed into output when xorInto, else written.
bool pHash(hashType type, const unsigned char* secret, int secretLength, const char* label,
           const unsigned char* seed, int seedLength, unsigned char* output, int outputLength, bool xorInto) {
    const int digest = hashGetSizeBytes(type);
    const int labelLength = static_cast<int>(std::strlen(label));
    if (seedLength < 0 || outputLength < 0 || labelLength + seedLength > kJoinedBytes - digest) return false;
    unsigned char joined[kJoinedBytes];
    unsigned char block[kMaxDigestBytes];
    std::memcpy(joined + digest, label, static_cast<size_t>(labelLength));
    if (seedLength > 0) std::memcpy(joined + digest + labelLength, seed, static_cast<size_t>(seedLength));
    const int labelSeed = labelLength + seedLength;
    hasher mac;
    mac.hmacStart(type, secret, secretLength);
    // A(1) = HMAC(secret, label || seed), into the front of joined.
    mac.hmacUpdate(joined + digest, labelSeed);
    mac.hmacFinish(joined);
    // Each round yields one digest and the last may be cut short: 48 bytes from SHA-1 take 20, 20
    // and 8.
    for (int done = 0; done < outputLength; done += digest) {
        mac.hmacReset();
        mac.hmacUpdate(joined, digest + labelSeed);
        mac.hmacFinish(block);
        const int take = outputLength - done < digest ? outputLength - done : digest;
        for (int i = 0; i < take; ++i) output[done + i] = static_cast<unsigned char>(xorInto ? output[done + i] ^ block[i] : block[i]);
        // A(i+1) = HMAC(secret, A(i))
        mac.hmacReset();
        // Only the digest bytes at the front are hashed and replaced, so label and seed stay in
        // place behind them for the next round.
        mac.hmacUpdate(joined, digest);
        mac.hmacFinish(joined);
    }
    secureZeroObject(mac);
    secureZero(joined, sizeof joined);
    secureZero(block, sizeof block);
    return true;
}

}  // namespace

bool tlsPseudoRandom1(const unsigned char* secret, int secretLength, const char* label, const unsigned char* seed,
                      int seedLength, unsigned char* output, int outputLength) {
    // With an odd length the halves share the middle byte: 5 bytes give 3 and 3, while 48 give 24
    // and 24.
    const int half = (secretLength + 1) / 2;
    // The length is tested before the first pass, since MD5 alone would accept 112 bytes and fill
    // output before SHA-1 refused.
    const int labelLength = static_cast<int>(std::strlen(label));
    // Both halves need room for the longer A(i) of SHA-1.
    if (labelLength + seedLength > kJoinedBytes - 20) return false;
    return pHash(MD5, secret, half, label, seed, seedLength, output, outputLength, false) &&
           pHash(SHA1, secret + (secretLength - half), half, label, seed, seedLength, output, outputLength, true);
}

bool tlsPseudoRandom_SHA256(const unsigned char* secret, int secretLength, const char* label,
                            const unsigned char* seed, int seedLength, unsigned char* output, int outputLength) {
    return pHash(SHA256, secret, secretLength, label, seed, seedLength, output, outputLength, false);
}

bool tlsPseudoRandom_SHA384(const unsigned char* secret, int secretLength, const char* label,
                            const unsigned char* seed, int seedLength, unsigned char* output, int outputLength) {
    return pHash(SHA384, secret, secretLength, label, seed, seedLength, output, outputLength, false);
}

}  // namespace Fulgor
