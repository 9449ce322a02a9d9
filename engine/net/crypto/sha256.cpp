// SHA-224 and SHA-256 (FIPS 180-4): one compression function, two finishes. see hasher.h
#include "foundation/ByteOrder.h"
#include "net/crypto/hasher.h"
#include "net/crypto/secureZero.h"

namespace Fulgor {

namespace {

// Computes SHA-224 and SHA-256 with one compression function; the two differ in starting state and
// in how many state words are written. Blocks go to the processor's SHA instructions when
// sha256UseInstructions says so, else through the portable rounds, and both paths update the same
// state32 words. An init must load the state before blocks are processed, and a finish pads,
// processes the last data and writes the digest.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint32_t bigSigma0(uint32_t x) { return rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22); }
inline uint32_t bigSigma1(uint32_t x) { return rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25); }
// The last term is a plain shift, not a rotation: its low bits drop out.
inline uint32_t smallSigma0(uint32_t x) { return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3); }
inline uint32_t smallSigma1(uint32_t x) { return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10); }
// Bits of y where x is 1, of z where x is 0: choose(1100, 1010, 0110) in binary is 1010.
inline uint32_t choose(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// A bit is 1 when at least two inputs have it: majority(1100, 1010, 0110) in binary is 1110.
inline uint32_t majority(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (z & (x | y)); }

}  // namespace

namespace detail {
alignas(16) const uint32_t kSha256Round[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};
}  // namespace detail

namespace {

// One round with the working variables named by position, so eight consecutive rounds rotate
// the names instead of moving the values.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, i)                          \
    {                                                                    \
        const uint32_t t1 = h + bigSigma1(e) + choose(e, f, g) + detail::kSha256Round[i] + w[i]; \
        const uint32_t t2 = bigSigma0(a) + majority(a, b, c);            \
        d += t1;                                                         \
        h = t1 + t2;                                                     \
    }

// Writes the first words state words, 28 bytes for 7 and 32 for 8. Padding runs through the state,
// so the hasher needs a new init before it hashes another message.
void finishWords(hasher* h, unsigned char* output, int words) {
    unsigned char lengthBytes[8];
    writeBE64(lengthBytes, h->total[0] << 3);
    detail::hashPad(h, lengthBytes, 8, SHA224256Process);
    for (int i = 0; i < words; ++i) writeBE32(output + 4 * i, h->state32[i]);
}

}  // namespace

namespace detail {
// The starting state differs from SHA-256's, so a SHA-224 digest is not a shortened SHA-256 digest
// of the same data.
void sha224Init(hasher* h) {
    constexpr uint32_t init[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                  0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
    for (int i = 0; i < 8; ++i) h->state32[i] = init[i];
}
void sha256Init(hasher* h) {
    constexpr uint32_t init[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    for (int i = 0; i < 8; ++i) h->state32[i] = init[i];
}
}  // namespace detail

void SHA224256Process(hasher* hs, const unsigned char* block) {
    // This path returns before w exists, so there is no schedule here to wipe.
    if (detail::sha256UseInstructions()) {
        detail::sha256NiBlocks(hs->state32, block, 1);
        return;
    }
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = readBE32(block + 4 * i);
    // Each word needs those 2, 7, 15 and 16 places back, so the loop must rise: w[16] comes from
    // w[14], w[9], w[1] and w[0].
    for (int i = 16; i < 64; ++i) w[i] = smallSigma1(w[i - 2]) + w[i - 7] + smallSigma0(w[i - 15]) + w[i - 16];
    uint32_t a = hs->state32[0], b = hs->state32[1], c = hs->state32[2], d = hs->state32[3];
    uint32_t e = hs->state32[4], f = hs->state32[5], g = hs->state32[6], h = hs->state32[7];
    // Each round leaves its new first variable in the one passed last, so the next call shifts the
    // names by one place. After eight rounds the names are back in their first order, which is why
    // the step is 8.
    for (int i = 0; i < 64; i += 8) {
        SHA256_ROUND(a, b, c, d, e, f, g, h, i + 0)
        SHA256_ROUND(h, a, b, c, d, e, f, g, i + 1)
        SHA256_ROUND(g, h, a, b, c, d, e, f, i + 2)
        SHA256_ROUND(f, g, h, a, b, c, d, e, i + 3)
        SHA256_ROUND(e, f, g, h, a, b, c, d, i + 4)
        SHA256_ROUND(d, e, f, g, h, a, b, c, i + 5)
        SHA256_ROUND(c, d, e, f, g, h, a, b, i + 6)
        SHA256_ROUND(b, c, d, e, f, g, h, a, i + 7)
    }
    // The old state is added back in, so state32 must stay unchanged during the rounds.
    hs->state32[0] += a;
    hs->state32[1] += b;
    hs->state32[2] += c;
    hs->state32[3] += d;
    hs->state32[4] += e;
    hs->state32[5] += f;
    hs->state32[6] += g;
    hs->state32[7] += h;
    secureZero(w, sizeof w);  // the message words may be key material (HMAC pads)
}
#undef SHA256_ROUND

namespace detail {
// Takes a run of whole 64-byte blocks, so the instruction path gets them in one call instead of
// one by one. With zero blocks the portable loop does nothing.
void sha224256Blocks(hasher* h, const unsigned char* data, size_t blocks) {
    if (sha256UseInstructions()) {
        sha256NiBlocks(h->state32, data, blocks);
        return;
    }
    for (; blocks > 0; --blocks, data += 64) SHA224256Process(h, data);
}
}  // namespace detail

// SHA-256 finishes as SHA-224 does and adds the eighth state word.
void SHA224Finish(hasher* h, unsigned char* output) { finishWords(h, output, 7); }
void SHA256Finish(hasher* h, unsigned char* output) { finishWords(h, output, 8); }

}  // namespace Fulgor
