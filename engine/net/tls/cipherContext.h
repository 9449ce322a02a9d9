#pragma once
// A small generic cipher layer over AES: one context runs one key in one mode (ECB, CBC, CFB-128
// or CTR) in one direction, taking input in portions of any size. The TLS record protection runs
// its AES-CBC through it.
//
// IMPLEMENTATION NOTES
// - CBC keeps back a partial block until it is completed; decryption also keeps back the last
//   whole block, which cipherFinish writes. No padding is ever added or removed.
// - CFB-128 and CTR run on the AES stream operations, their stream offset carried in
//   `unprocessedLength`.
// - The context owns its AES schedule (heap) and wipes it in cipherFree.
//
// Thread: one thread at a time per context. cipherSetup allocates; the rest never does.
#include <cstdint>

namespace Fulgor {

struct AES;

enum cipherMode : int32_t { cipherModeECB = 1, cipherModeCBC = 2, cipherModeCFB128 = 3, cipherModeCTR = 5 };

// Key length in bits, cipher type number and mode.
struct cipherInfo {
    int32_t keyBits;
    int32_t type;
    int32_t mode;
};

extern const cipherInfo aes128ECBInfo, aes192ECBInfo, aes256ECBInfo;
extern const cipherInfo aes128CBCInfo, aes192CBCInfo, aes256CBCInfo;
extern const cipherInfo aes128CFB128Info, aes192CFB128Info, aes256CFB128Info;
extern const cipherInfo aes128CTRInfo, aes192CTRInfo, aes256CTRInfo;
constexpr int32_t kAes128CbcType = 5;
constexpr int32_t kAes256CbcType = 7;
// The description of a cipher type number (2 to 13), or null.
[[nodiscard]] const cipherInfo* cipherInfoFromType(int32_t type);

struct cipherContext {
    unsigned char unprocessed[16];
    unsigned char iv[16];
    const cipherInfo* info;
    AES* aes;
    uint64_t unprocessedLength;
    int32_t ivLength;
    int32_t keyBits;
    int32_t encrypt;  // 1 encrypt, 0 decrypt
};

// Allocates the schedule and sets the key; false (nothing allocated) for a bad key or memory.
[[nodiscard]] bool cipherSetup(cipherContext* ctx, const cipherInfo* info, const unsigned char* key, bool encrypt);
// Sets the IV (16 bytes) and forgets held-back input.
void cipherReset(cipherContext* ctx, const unsigned char* iv);
// Frees and wipes the schedule; the context is zeroed.
void cipherFree(cipherContext* ctx);
[[nodiscard]] bool cipherUpdate(cipherContext* ctx, const unsigned char* input, int length, unsigned char* output,
                                int* outputLength);
[[nodiscard]] bool cipherFinish(cipherContext* ctx, unsigned char* output, int* outputLength);

}  // namespace Fulgor
