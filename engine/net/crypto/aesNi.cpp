// AES through the processor's AES instructions (AESENC, AESDEC, AESIMC). see aesInternal.h
//
// Only reached after CPUID has reported the instructions; the functions are compiled for them
// with a target attribute, so the rest of the library keeps the base instruction set. Round
// keys are loaded as unaligned 16-byte blocks (the schedule lies in the standard byte order).
#include "net/crypto/aesInternal.h"
#include "net/crypto/secureZero.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define FULGOR_AESNI __attribute__((target("aes,sse2")))

namespace Fulgor::detail {

namespace {

struct RoundKeys {
    __m128i k[15];
    int rounds;
};

FULGOR_AESNI inline void loadKeys(const uint32_t* roundKeys, int rounds, RoundKeys* keys) {
    keys->rounds = rounds;
    for (int r = 0; r <= rounds; ++r) keys->k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(roundKeys + 4 * r));
}

FULGOR_AESNI inline __m128i encryptOne(const RoundKeys& keys, __m128i b) {
    b = _mm_xor_si128(b, keys.k[0]);
    for (int r = 1; r < keys.rounds; ++r) b = _mm_aesenc_si128(b, keys.k[r]);
    return _mm_aesenclast_si128(b, keys.k[keys.rounds]);
}

FULGOR_AESNI inline __m128i decryptOne(const RoundKeys& keys, __m128i b) {
    b = _mm_xor_si128(b, keys.k[0]);
    for (int r = 1; r < keys.rounds; ++r) b = _mm_aesdec_si128(b, keys.k[r]);
    return _mm_aesdeclast_si128(b, keys.k[keys.rounds]);
}

// Four independent inverse ciphers interleaved, so the instruction latencies overlap.
FULGOR_AESNI inline void decryptFour(const RoundKeys& keys, __m128i b[4]) {
    for (int i = 0; i < 4; ++i) b[i] = _mm_xor_si128(b[i], keys.k[0]);
    for (int r = 1; r < keys.rounds; ++r)
        for (int i = 0; i < 4; ++i) b[i] = _mm_aesdec_si128(b[i], keys.k[r]);
    for (int i = 0; i < 4; ++i) b[i] = _mm_aesdeclast_si128(b[i], keys.k[keys.rounds]);
}

FULGOR_AESNI inline void encryptFour(const RoundKeys& keys, __m128i b[4]) {
    for (int i = 0; i < 4; ++i) b[i] = _mm_xor_si128(b[i], keys.k[0]);
    for (int r = 1; r < keys.rounds; ++r)
        for (int i = 0; i < 4; ++i) b[i] = _mm_aesenc_si128(b[i], keys.k[r]);
    for (int i = 0; i < 4; ++i) b[i] = _mm_aesenclast_si128(b[i], keys.k[keys.rounds]);
}

inline __m128i load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(unsigned char* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

}  // namespace

FULGOR_AESNI void aesNiEncrypt(const uint32_t* roundKeys, int rounds, const unsigned char* input,
                               unsigned char* output, int blocks) {
    RoundKeys keys;
    loadKeys(roundKeys, rounds, &keys);
    __m128i b[4] = {};
    for (int i = 0; i < blocks; ++i) b[i] = load(input + 16 * i);
    encryptFour(keys, b);
    for (int i = 0; i < blocks; ++i) store(output + 16 * i, b[i]);
    secureZeroObject(keys);
}

FULGOR_AESNI void aesNiDecrypt(const uint32_t* roundKeys, int rounds, const unsigned char* input,
                               unsigned char* output, int blocks) {
    RoundKeys keys;
    loadKeys(roundKeys, rounds, &keys);
    __m128i b[4] = {};
    for (int i = 0; i < blocks; ++i) b[i] = load(input + 16 * i);
    decryptFour(keys, b);
    for (int i = 0; i < blocks; ++i) store(output + 16 * i, b[i]);
    secureZeroObject(keys);
}

FULGOR_AESNI void aesNiCbcEncrypt(const uint32_t* roundKeys, int rounds, unsigned char* iv, int blocks,
                                  const unsigned char* input, unsigned char* output) {
    RoundKeys keys;
    loadKeys(roundKeys, rounds, &keys);
    __m128i chain = load(iv);
    for (int i = 0; i < blocks; ++i) {
        chain = encryptOne(keys, _mm_xor_si128(load(input + 16 * i), chain));
        store(output + 16 * i, chain);
    }
    store(iv, chain);
    secureZeroObject(keys);
}

FULGOR_AESNI void aesNiCbcDecrypt(const uint32_t* roundKeys, int rounds, unsigned char* iv, int blocks,
                                  const unsigned char* input, unsigned char* output) {
    RoundKeys keys;
    loadKeys(roundKeys, rounds, &keys);
    __m128i chain = load(iv);
    int i = 0;
    // Four blocks per step while 64 or more bytes remain: the inverse ciphers are independent.
    // Ciphertext blocks are loaded before any output is stored, so output may equal input.
    for (; i + 4 <= blocks; i += 4) {
        __m128i c[4], b[4];
        for (int j = 0; j < 4; ++j) b[j] = c[j] = load(input + 16 * (i + j));
        decryptFour(keys, b);
        store(output + 16 * i, _mm_xor_si128(b[0], chain));
        for (int j = 1; j < 4; ++j) store(output + 16 * (i + j), _mm_xor_si128(b[j], c[j - 1]));
        chain = c[3];
    }
    for (; i < blocks; ++i) {
        const __m128i c = load(input + 16 * i);
        store(output + 16 * i, _mm_xor_si128(decryptOne(keys, c), chain));
        chain = c;
    }
    store(iv, chain);
    secureZeroObject(keys);
}

FULGOR_AESNI void aesNiInvMixColumns(const uint32_t* in, uint32_t* out) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_aesimc_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))));
}

}  // namespace Fulgor::detail

#else  // no AES instructions on this architecture: aesUseInstructions() is always false.

namespace Fulgor::detail {
void aesNiEncrypt(const uint32_t*, int, const unsigned char*, unsigned char*, int) {}
void aesNiDecrypt(const uint32_t*, int, const unsigned char*, unsigned char*, int) {}
void aesNiCbcEncrypt(const uint32_t*, int, unsigned char*, int, const unsigned char*, unsigned char*) {}
void aesNiCbcDecrypt(const uint32_t*, int, unsigned char*, int, const unsigned char*, unsigned char*) {}
void aesNiInvMixColumns(const uint32_t*, uint32_t*) {}
}  // namespace Fulgor::detail

#endif
