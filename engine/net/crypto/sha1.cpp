// SHA-1 (FIPS 180-4): compression, finish and update. see hasher.h
#include "foundation/ByteOrder.h"
#include "net/crypto/hasher.h"
#include "net/crypto/secureZero.h"

namespace Fulgor {

namespace {
// Computes SHA-1 over a hasher's five state words. sha1Init loads the starting state, SHA1Update
// hands data to the shared hashAbsorb with SHA1Process as its block function, and SHA1Finish pads
// and writes the state out big-endian. Init must therefore come first and finish last.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
}  // namespace

namespace detail {
void sha1Init(hasher* h) {
    h->state32[0] = 0x67452301;
    h->state32[1] = 0xefcdab89;
    h->state32[2] = 0x98badcfe;
    h->state32[3] = 0x10325476;
    h->state32[4] = 0xc3d2e1f0;
}
}  // namespace detail

void SHA1Process(hasher* h, const unsigned char* block) {
    // The schedule is kept as a 16-word ring: word t lives in w[t % 16].
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = readBE32(block + 4 * i);
    uint32_t a = h->state32[0], b = h->state32[1], c = h->state32[2], d = h->state32[3], e = h->state32[4];

    // Slot t & 15 still holds word t - 16 when it is read, then takes word t. So next must run
    // once for each t, in rising order; t = 16 mixes slots 13, 8, 2 and 0.
    auto next = [&w](int t) {
        const uint32_t v = rotl(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
        w[t & 15] = v;
        return v;
    };
    auto round = [&](uint32_t f, uint32_t k, uint32_t word) {
        const uint32_t t = rotl(a, 5) + f + e + k + word;
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    };
    // The expression takes the bit of c where b is 1 and of d where b is 0.
    for (int t = 0; t < 16; ++t) round(d ^ (b & (c ^ d)), 0x5a827999, w[t]);
    for (int t = 16; t < 20; ++t) round(d ^ (b & (c ^ d)), 0x5a827999, next(t));
    for (int t = 20; t < 40; ++t) round(b ^ c ^ d, 0x6ed9eba1, next(t));
    for (int t = 40; t < 60; ++t) round((b & c) | (d & (b | c)), 0x8f1bbcdc, next(t));
    for (int t = 60; t < 80; ++t) round(b ^ c ^ d, 0xca62c1d6, next(t));

    h->state32[0] += a;
    h->state32[1] += b;
    h->state32[2] += c;
    h->state32[3] += d;
    h->state32[4] += e;
    secureZero(w, sizeof w);  // the message words may be key material (HMAC pads)
}

void SHA1Update(hasher* h, const unsigned char* data, int length) { detail::hashAbsorb(h, data, length, SHA1Process); }

void SHA1Finish(hasher* h, unsigned char* output) {
    unsigned char lengthBytes[8];
    // The padding carries the message length in bits: 3 bytes give 24.
    writeBE64(lengthBytes, h->total[0] << 3);
    detail::hashPad(h, lengthBytes, 8, SHA1Process);
    for (int i = 0; i < 5; ++i) writeBE32(output + 4 * i, h->state32[i]);
}

}  // namespace Fulgor
