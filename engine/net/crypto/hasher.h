#pragma once
// Message digests (MD5, SHA-1, SHA-224, SHA-256, SHA-384, SHA-512) and HMAC over each of them.
//
// IMPLEMENTATION NOTES
// One plain value type, `hasher`, carries a running hash or a running HMAC of any of the six
// algorithms, chosen by a `hashType` number at start. It owns no memory and is copied bytewise:
// a copy is an independent running hash (the TLS transcript copies its running hashes and
// finishes the copies while the originals go on).
//
// - The position inside `buffer` is always `total` modulo the block size; no fill count is kept.
// - The 64-byte-block algorithms count bytes modulo 2^64 in total[0]; SHA-384/512 use total[0]
//   (low) and total[1] (high) as one 128-bit count.
// - `state` holds eight 64-bit words for SHA-384/512; the 64-byte-block algorithms use the same
//   storage as 32-bit words (state32).
// - `ipad`/`opad` are written only by hmacStart, so one HMAC key serves any number of
//   hmacFinish + hmacReset rounds. They are key material: owners wipe a hasher that held an HMAC
//   key with secureZeroObject when they are done with it (simpleHMAC does so itself).
// - Unknown types are the only bad input recognised: sizes are 0, starts record the type and
//   touch nothing else, updates, finishes and hashProcess do nothing.
//
// Thread: any; one hasher belongs to one thread at a time. Nothing allocates or blocks.
#include <cstddef>
#include <cstdint>

#include "net/crypto/hashType.h"

namespace Fulgor {

// Largest digest and block of the six algorithms: output buffers of this size always suffice.
constexpr int kMaxDigestBytes = 64;
constexpr int kMaxHashBlockBytes = 128;

// Digest size of a hash type: 16, 20, 28, 32, 48 or 64; 0 for 0 and every unknown value.
[[nodiscard]] unsigned char hashGetSizeBytes(hashType type);
// Block size: 64 for MD5 to SHA-256, 128 for SHA-384/512, 0 for unknown values.
[[nodiscard]] unsigned char hashGetBlockBytes(hashType type);

struct hasher {
    uint64_t total[2];
    union {
        uint64_t state[8];
        uint32_t state32[16];
    };
    unsigned char buffer[128];
    unsigned char ipad[128];
    unsigned char opad[128];
    hashType type;

    // Records the type, zeroes the count and loads the algorithm's initial value.
    void hashStart(hashType t);
    // Absorbs length bytes; length <= 0 changes nothing. Whole blocks are compressed straight
    // from data.
    void hashUpdate(const unsigned char* data, int length);
    // Pads, compresses and writes hashGetSizeBytes(type) bytes. The hasher is spent afterwards.
    void hashFinish(unsigned char* output);
    // One compression of a whole block into state, touching neither total nor buffer (the TLS
    // record check spends the time of compressions a longer input would have cost).
    void hashProcess(const unsigned char* block);

    // Keys an HMAC: keys longer than the block are hashed first; keyLength <= 0 is an empty key.
    void hmacStart(hashType t, const unsigned char* key, int keyLength);
    void hmacUpdate(const unsigned char* data, int length) { hashUpdate(data, length); }
    // Writes the HMAC; the pads survive, the running state is spent.
    void hmacFinish(unsigned char* output);
    // Restarts the HMAC under the stored key.
    void hmacReset();
};

// One-shot digest of a whole message; returns the digest size, or 0 without writing anything for
// an unknown type or a length of 2^31 or more (a length above the signed range is a caller's
// fault that must not pass for the empty message). length 0 hashes nothing. The output may be
// the input buffer.
[[nodiscard]] unsigned char simpleHash(hashType type, unsigned int length, const unsigned char* input,
                                       unsigned char* output);
// One-shot HMAC; writes the digest size of the type, nothing for an unknown type.
void simpleHMAC(hashType type, const unsigned char* key, int keyLength, const unsigned char* input, int length,
                unsigned char* output);

// Per-algorithm parts behind the dispatching operations. The compression functions run one
// whole block into state; SHA-224 and SHA-256 share one, so do SHA-384 and SHA-512.
void MD5Process(hasher* h, const unsigned char* block);
void SHA1Process(hasher* h, const unsigned char* block);
void SHA224256Process(hasher* h, const unsigned char* block);
void SHA384512Process(hasher* h, const unsigned char* block);
void MD5Finish(hasher* h, unsigned char* output);
void SHA1Finish(hasher* h, unsigned char* output);
void SHA224Finish(hasher* h, unsigned char* output);
void SHA256Finish(hasher* h, unsigned char* output);
void SHA384Finish(hasher* h, unsigned char* output);
void SHA512Finish(hasher* h, unsigned char* output);
void MD5Update(hasher* h, const unsigned char* data, int length);
void SHA1Update(hasher* h, const unsigned char* data, int length);
// One-shot forms on a stack hasher; a length of 0 or less hashes nothing.
void MD5simple(const unsigned char* input, int length, unsigned char* output);
void SHA1simple(const unsigned char* input, int length, unsigned char* output);
void SHA224simple(const unsigned char* input, int length, unsigned char* output);
void SHA256simple(const unsigned char* input, int length, unsigned char* output);
void SHA384simple(const unsigned char* input, int length, unsigned char* output);
void SHA512simple(const unsigned char* input, int length, unsigned char* output);
// Per-algorithm HMAC key handling and outer hash, the same steps as hmacStart and hmacFinish.
inline void MD5HMACStart(hasher* h, const unsigned char* key, int keyLength) { h->hmacStart(MD5, key, keyLength); }
inline void SHA1HMACStart(hasher* h, const unsigned char* key, int keyLength) { h->hmacStart(SHA1, key, keyLength); }
inline void SHA224HMACStart(hasher* h, const unsigned char* key, int keyLength) { h->hmacStart(SHA224, key, keyLength); }
inline void SHA256HMACStart(hasher* h, const unsigned char* key, int keyLength) { h->hmacStart(SHA256, key, keyLength); }
inline void SHA384HMACStart(hasher* h, const unsigned char* key, int keyLength) { h->hmacStart(SHA384, key, keyLength); }
inline void SHA512HMACStart(hasher* h, const unsigned char* key, int keyLength) { h->hmacStart(SHA512, key, keyLength); }
inline void MD5HMACFinish(hasher* h, unsigned char* output) { h->hmacFinish(output); }
inline void SHA1HMACFinish(hasher* h, unsigned char* output) { h->hmacFinish(output); }
inline void SHA224HMACFinish(hasher* h, unsigned char* output) { h->hmacFinish(output); }
inline void SHA256HMACFinish(hasher* h, unsigned char* output) { h->hmacFinish(output); }
inline void SHA384HMACFinish(hasher* h, unsigned char* output) { h->hmacFinish(output); }
inline void SHA512HMACFinish(hasher* h, unsigned char* output) { h->hmacFinish(output); }

namespace detail {
// One row per algorithm: sizes and the functions the dispatching operations call.
struct HashAlgorithm {
    unsigned char digestBytes;
    unsigned char blockBytes;
    void (*init)(hasher*);
    void (*process)(hasher*, const unsigned char*);
    void (*finish)(hasher*, unsigned char*);
    // Whole blocks straight from the caller's data (several per call where a path gains by it).
    void (*processBlocks)(hasher*, const unsigned char*, size_t);
};
// The row of a type, or null for 0 and unknown values.
const HashAlgorithm* hashAlgorithm(hashType type);
// Shared by the per-algorithm files only (nothing outside this folder may use it): absorbs data
// for a block size of 64 or 128 with the given compression function.
void hashAbsorb(hasher* h, const unsigned char* data, int length, void (*process)(hasher*, const unsigned char*));
// Appends the padding (0x80, zeros) and the bit length, encoded by the caller in lengthBytes
// (8 or 16 bytes), and runs the last compression(s).
void hashPad(hasher* h, const unsigned char* lengthBytes, int lengthSize, void (*process)(hasher*, const unsigned char*));
// The 64 round constants of SHA-224/256 (16-byte aligned for vector loads).
alignas(16) extern const uint32_t kSha256Round[64];
// SHA-224/256 on the processor's SHA extensions: CPUID asked once per process; a test switch
// forces the portable compression so both can be compared on one machine.
bool sha256UseInstructions();
void shaForceSoftware(bool force);
void sha256NiBlocks(uint32_t* state, const unsigned char* data, size_t blocks);
// SHA-224/256 blocks on whichever path is in use.
void sha224256Blocks(hasher* h, const unsigned char* data, size_t blocks);
// Initial hash values of each algorithm into state (total is left to the caller).
void md5Init(hasher* h);
void sha1Init(hasher* h);
void sha224Init(hasher* h);
void sha256Init(hasher* h);
void sha384Init(hasher* h);
void sha512Init(hasher* h);
}  // namespace detail

}  // namespace Fulgor
