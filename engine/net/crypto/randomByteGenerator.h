#pragma once
// The engine's source of unpredictable bytes: a CTR_DRBG of NIST SP 800-90A with AES-256 and the
// derivation function, seeded from the operating system's entropy source.
//
// IMPLEMENTATION NOTES
// - Key is held expanded in `aes`, V in `counter` (a 128-bit big-endian number). The generator
//   only ever encrypts, so `aes` holds the encryption schedule alone (its decryption schedule is
//   left zero) and each rekeying costs one key expansion.
// - init zeroes everything, keys AES with 32 zero bytes (Key = V = 0 as instantiation requires)
//   and reseeds with the personalisation text as additional input.
// - Reseed: entropy || additional input -> Block_Cipher_df (fixed key 00 01 .. 1f) -> 48 bytes
//   -> Update. Generate: V+1, V+2, ... encrypted as keystream, then Update with 48 zero bytes
//   (no additional input), so the state moves on even for empty requests.
// - reseedCounter counts requests since the last (re)seed plus one; a request that finds it
//   above reseedInterval (10000) reseeds first, so request 10001 after a seed reads new entropy.
// - Limits: at most 1024 bytes per request, 32 to 64 bytes of entropy per (re)seed (at least the
//   256-bit security strength), at most 384 bytes of entropy plus additional input.
// - A plain object that owns no memory; its state is secret, so owners wipe it with
//   secureZeroObject when done. Every temporary (seed material, derived keys) is wiped here.
//
// Thread: one thread at a time per generator; separate generators run in parallel. Nothing
// allocates; init and reseeds read the kernel entropy source (a system call).
#include <cstdint>

#include "net/crypto/AES.h"

namespace Fulgor {

struct randomByteGenerator {
    static constexpr int kMaxRequestBytes = 1024;
    static constexpr int kMinEntropyBytes = 32;
    static constexpr int kMaxEntropyBytes = 64;
    static constexpr int kMaxSeedMaterialBytes = 384;
    static constexpr int kSeedBytes = 48;
    static constexpr int32_t kReseedInterval = 10000;

    AES aes;
    unsigned char counter[16];
    int32_t reseedCounter;
    int32_t entropyLength;
    int32_t reseedInterval;

    // Instantiates: true when the generator is ready. May be called again to start afresh.
    // Fails (and the object must not be used) for an entropy length outside 32..64, more than 384
    // bytes of entropy plus personalisation, or an entropy source that fails.
    [[nodiscard]] bool init(const unsigned char* personalisation, int personalisationLength, int entropyLength);
    // Writes length bytes: 0 on success; -1 for a length above 1024 or a due reseed that failed,
    // and then nothing is written and the state is unchanged. A length of 0 or less writes
    // nothing but still moves the state on.
    [[nodiscard]] int generate(unsigned char* output, int length);
};

// Takes fresh entropy and reseeds; additional input optional (null or length <= 0: none).
[[nodiscard]] bool rbgReseed(randomByteGenerator* rbg, const unsigned char* additional, int additionalLength);
// CTR_DRBG_Update with 48 bytes of provided data.
void rbgUpdate(randomByteGenerator* rbg, const unsigned char* providedData);

}  // namespace Fulgor
