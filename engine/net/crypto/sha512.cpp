// SHA-384 and SHA-512 (FIPS 180-4): one compression function, two finishes. see hasher.h
#include "foundation/ByteOrder.h"
#include "net/crypto/hasher.h"
#include "net/crypto/secureZero.h"

namespace Fulgor {

namespace {

// n must stay between 1 and 63: a count of 0 would shift left by 64, which is undefined for a
// 64-bit value. The counts used below run from 1 to 61.
inline uint64_t rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }
inline uint64_t bigSigma0(uint64_t x) { return rotr(x, 28) ^ rotr(x, 34) ^ rotr(x, 39); }
inline uint64_t bigSigma1(uint64_t x) { return rotr(x, 14) ^ rotr(x, 18) ^ rotr(x, 41); }
// The last term here and in smallSigma1 is a plain shift, so its low bits drop out. Making it a
// rotation like the other two would change every digest.
inline uint64_t smallSigma0(uint64_t x) { return rotr(x, 1) ^ rotr(x, 8) ^ (x >> 7); }
inline uint64_t smallSigma1(uint64_t x) { return rotr(x, 19) ^ rotr(x, 61) ^ (x >> 6); }
// Takes y's bit where x has a 1 and z's bit where x has a 0. With x=1100, y=1010, z=0110: y^z is
// 1100, masked by x it stays 1100, and XOR with z gives 1010.
inline uint64_t choose(uint64_t x, uint64_t y, uint64_t z) { return z ^ (x & (y ^ z)); }
// Each result bit is the value held by at least two of the inputs: 1100, 1010 and 0110 give 1000 |
// 0110 = 1110.
inline uint64_t majority(uint64_t x, uint64_t y, uint64_t z) { return (x & y) | (z & (x | y)); }

// The eighty round constants K of SHA-384/512.
constexpr uint64_t K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

// Reads w from the enclosing scope and writes only d and h. The new "a" value ends up in h and the
// new "e" in d, so the caller renames the arguments for the next round instead of moving eight
// values. t1 must be taken before h is overwritten.
#define SHA512_ROUND(a, b, c, d, e, f, g, h, i)                     \
    {                                                               \
        const uint64_t t1 = h + bigSigma1(e) + choose(e, f, g) + K[i] + w[i]; \
        const uint64_t t2 = bigSigma0(a) + majority(a, b, c);       \
        d += t1;                                                    \
        h = t1 + t2;                                                \
    }

// output must have room for 8 * words bytes: 48 for SHA-384, 64 for SHA-512.
void finishWords(hasher* h, unsigned char* output, int words) {
    // The 128-bit bit count: total (bytes) shifted left by three across the two words.
    unsigned char lengthBytes[16];
    // total[0] is the low word, and its top three bits carry into the high half. For 2^61 + 1
    // bytes the high half becomes 1 and the low half 8, which is 2^64 + 8 bits.
    writeBE64(lengthBytes, (h->total[1] << 3) | (h->total[0] >> 61));
    writeBE64(lengthBytes + 8, h->total[0] << 3);
    // Padding runs the last compression through SHA384512Process, so the state words are the
    // digest only after this call.
    detail::hashPad(h, lengthBytes, 16, SHA384512Process);
    for (int i = 0; i < words; ++i) writeBE64(output + 8 * i, h->state[i]);
}

}  // namespace

namespace detail {
// Sets the chaining state only; the byte count and any buffered input are not touched here.
void sha384Init(hasher* h) {
    constexpr uint64_t init[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
                                  0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
    for (int i = 0; i < 8; ++i) h->state[i] = init[i];
}
// These start values differ from SHA-384's, so a SHA-384 digest is not a shortened SHA-512 digest
// of the same message.
void sha512Init(hasher* h) {
    constexpr uint64_t init[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
                                  0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
    for (int i = 0; i < 8; ++i) h->state[i] = init[i];
}
}  // namespace detail

// Folds one 128-byte block into the state in place. Each call builds on the result of the one
// before, so blocks must arrive in message order.
void SHA384512Process(hasher* hs, const unsigned char* block) {
    uint64_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = readBE64(block + 8 * i);
    // Must run upwards, since later words use words made here: w[16] needs w[14], w[9], w[1] and
    // w[0], but w[18] already needs w[16]. Sums wrap modulo 2^64, as the algorithm requires.
    for (int i = 16; i < 80; ++i) w[i] = smallSigma1(w[i - 2]) + w[i - 7] + smallSigma0(w[i - 15]) + w[i - 16];
    uint64_t a = hs->state[0], b = hs->state[1], c = hs->state[2], d = hs->state[3];
    uint64_t e = hs->state[4], f = hs->state[5], g = hs->state[6], h = hs->state[7];
    // The names shift by one place per round and are back in their starting positions after eight,
    // so the loop body can repeat unchanged ten times.
    for (int i = 0; i < 80; i += 8) {
        SHA512_ROUND(a, b, c, d, e, f, g, h, i + 0)
        SHA512_ROUND(h, a, b, c, d, e, f, g, i + 1)
        SHA512_ROUND(g, h, a, b, c, d, e, f, i + 2)
        SHA512_ROUND(f, g, h, a, b, c, d, e, i + 3)
        SHA512_ROUND(e, f, g, h, a, b, c, d, i + 4)
        SHA512_ROUND(d, e, f, g, h, a, b, c, i + 5)
        SHA512_ROUND(c, d, e, f, g, h, a, b, i + 6)
        SHA512_ROUND(b, c, d, e, f, g, h, a, i + 7)
    }
    // The working variables are added to the old state, not stored over it. Without this addition
    // the rounds could be run backwards from the result.
    hs->state[0] += a;
    hs->state[1] += b;
    hs->state[2] += c;
    hs->state[3] += d;
    hs->state[4] += e;
    hs->state[5] += f;
    hs->state[6] += g;
    hs->state[7] += h;
    secureZero(w, sizeof w);  // the message words may be key material (HMAC pads)
}
#undef SHA512_ROUND

// SHA-512 finishes as SHA-384 does and adds the seventh and eighth state words.
void SHA384Finish(hasher* h, unsigned char* output) { finishWords(h, output, 6); }
void SHA512Finish(hasher* h, unsigned char* output) { finishWords(h, output, 8); }

}  // namespace Fulgor
