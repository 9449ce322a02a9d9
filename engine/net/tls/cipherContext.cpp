/*
 * Runs AES over input that arrives in portions, one context per key, mode and direction.
 * cipherSetup comes first, cipherReset then supplies the IV for the chained and stream modes,
 * cipherUpdate takes the data, cipherFinish settles what CBC still holds, and cipherFree ends the
 * context. The field `unprocessedLength` changes meaning with the mode: for CBC it counts input
 * bytes waiting in `unprocessed`, for CFB-128 and CTR it is the offset handed to the next AES
 * call.
 */
#include "net/tls/cipherContext.h"

#include <cstring>
#include <new>

#include "net/crypto/AES.h"
#include "net/crypto/secureZero.h"

namespace Fulgor {

const cipherInfo aes128ECBInfo{128, 2, cipherModeECB}, aes192ECBInfo{192, 3, cipherModeECB},
    aes256ECBInfo{256, 4, cipherModeECB};
const cipherInfo aes128CBCInfo{128, 5, cipherModeCBC}, aes192CBCInfo{192, 6, cipherModeCBC},
    aes256CBCInfo{256, 7, cipherModeCBC};
const cipherInfo aes128CFB128Info{128, 8, cipherModeCFB128}, aes192CFB128Info{192, 9, cipherModeCFB128},
    aes256CFB128Info{256, 10, cipherModeCFB128};
const cipherInfo aes128CTRInfo{128, 11, cipherModeCTR}, aes192CTRInfo{192, 12, cipherModeCTR},
    aes256CTRInfo{256, 13, cipherModeCTR};

namespace {

constexpr int kBlock = 16;

// CBC: completes a started block from the input, then runs whole blocks, holding back a
// remainder (and, when decrypting, a final whole block for cipherFinish).
bool cbcUpdate(cipherContext* ctx, const unsigned char* input, int length, unsigned char* output, int* outputLength) {
    const bool encrypt = ctx->encrypt != 0;
    int held = static_cast<int>(ctx->unprocessedLength);
    // Encryption may run a block as soon as it is full, decryption only once a further byte
    // follows it. With 10 bytes held, 6 more complete and write a block when encrypting, but are
    // just stored when decrypting.
    if ((encrypt && held + length < kBlock) || (!encrypt && held + length <= kBlock)) {
        std::memcpy(ctx->unprocessed + held, input, static_cast<size_t>(length));
        ctx->unprocessedLength = static_cast<uint64_t>(held + length);
        return true;
    }
    // The held bytes come out in addition to this call's own blocks, so the output can be longer
    // than the input: decrypting with 16 held and 20 new bytes writes 32 and keeps 4.
    if (held > 0) {
        const int take = kBlock - held;
        std::memcpy(ctx->unprocessed + held, input, static_cast<size_t>(take));
        if (!ctx->aes->cryptCBC(encrypt, ctx->iv, kBlock, ctx->unprocessed, output)) return false;
        *outputLength += kBlock;
        output += kBlock;
        input += take;
        length -= take;
        held = 0;
    }
    int keep = length % kBlock;
    // Decrypting 32 bytes with nothing held gives keep 16 and whole 16; encrypting them gives keep
    // 0 and whole 32.
    if (!encrypt && keep == 0 && length > 0) keep = kBlock;
    const int whole = length - keep;
    // Keep the tail first: in place, the blocks below overwrite it.
    std::memcpy(ctx->unprocessed, input + whole, static_cast<size_t>(keep));
    ctx->unprocessedLength = static_cast<uint64_t>(keep);
    if (whole > 0) {
        if (!ctx->aes->cryptCBC(encrypt, ctx->iv, whole, input, output)) return false;
        *outputLength += whole;
    }
    return true;
}

}  // namespace

const cipherInfo* cipherInfoFromType(int32_t type) {
    static const cipherInfo* const table[12] = {&aes128ECBInfo,    &aes192ECBInfo,    &aes256ECBInfo,
                                                &aes128CBCInfo,    &aes192CBCInfo,    &aes256CBCInfo,
                                                &aes128CFB128Info, &aes192CFB128Info, &aes256CFB128Info,
                                                &aes128CTRInfo,    &aes192CTRInfo,    &aes256CTRInfo};
    // The table follows the type numbers without gaps, so type 7 reads entry 5, aes256CBCInfo. A
    // new type needs its entry at the matching place and a wider range here.
    if (type < 2 || type > 13) return nullptr;
    return table[type - 2];
}

bool cipherSetup(cipherContext* ctx, const cipherInfo* info, const unsigned char* key, bool encrypt) {
    // Clearing comes before any check, so after a failure cipherFree finds no schedule to delete.
    // It also drops an earlier schedule pointer, so a context in use must go through cipherFree
    // first.
    std::memset(ctx, 0, sizeof *ctx);
    if (!info) return false;
    AES* aes = new (std::nothrow) AES;
    if (!aes) return false;
    if (!aes->setKey(key, static_cast<unsigned>(info->keyBits))) {
        delete aes;
        return false;
    }
    ctx->aes = aes;
    ctx->info = info;
    ctx->ivLength = kBlock;
    ctx->keyBits = info->keyBits;
    ctx->encrypt = encrypt ? 1 : 0;
    return true;
}

void cipherReset(cipherContext* ctx, const unsigned char* iv) {
    std::memcpy(ctx->iv, iv, kBlock);
    secureZero(ctx->unprocessed, sizeof ctx->unprocessed);
    ctx->unprocessedLength = 0;
}

void cipherFree(cipherContext* ctx) {
    if (ctx->aes) {
        // The key schedule is wiped before the delete, as the heap may hand that memory out again.
        secureZeroObject(*ctx->aes);
        delete ctx->aes;
    }
    secureZeroObject(*ctx);
}

bool cipherUpdate(cipherContext* ctx, const unsigned char* input, int length, unsigned char* output,
                  int* outputLength) {
    if (!ctx || !outputLength || !ctx->info || !ctx->aes || length < 0) return false;
    *outputLength = 0;
    const int mode = ctx->info->mode;
    if (mode == cipherModeECB) {
        if (length != kBlock) return false;
        ctx->aes->cryptECB(ctx->encrypt != 0, input, output);
        *outputLength = kBlock;
        return true;
    }
    // In place, CBC takes whole blocks with nothing held. With 4 bytes held, the first block would
    // consume 12 input bytes but write 16, overwriting 4 not yet read.
    if (input == output && (length % kBlock != 0 || ctx->unprocessedLength != 0) && mode == cipherModeCBC) return false;
    if (mode == cipherModeCBC) return cbcUpdate(ctx, input, length, output, outputLength);
    const int offset = static_cast<int>(ctx->unprocessedLength);
    if (mode == cipherModeCFB128) {
        ctx->unprocessedLength = static_cast<uint64_t>(ctx->aes->cryptCFB128(ctx->encrypt != 0, offset, ctx->iv, length, input, output));
    } else if (mode == cipherModeCTR) {
        ctx->unprocessedLength = static_cast<uint64_t>(ctx->aes->cryptCTR(ctx->iv, offset, ctx->unprocessed, length, input, output));
    } else {
        return false;
    }
    *outputLength = length;
    return true;
}

bool cipherFinish(cipherContext* ctx, unsigned char* output, int* outputLength) {
    if (!ctx || !outputLength || !ctx->info || !ctx->aes) return false;
    *outputLength = 0;
    const int mode = ctx->info->mode;
    // This test must precede the length checks: a stream offset other than 0 is no leftover input
    // and would fail them.
    if (mode == cipherModeCFB128 || mode == cipherModeCTR) return true;
    if (ctx->unprocessedLength == 0) return true;
    // Only decryption can end with a full block held; a partial block in either direction means
    // the total was no multiple of 16.
    if (mode != cipherModeCBC || ctx->encrypt || ctx->unprocessedLength != kBlock) return false;
    if (!ctx->aes->cryptCBC(false, ctx->iv, kBlock, ctx->unprocessed, output)) return false;
    ctx->unprocessedLength = 0;
    *outputLength = kBlock;
    return true;
}

}  // namespace Fulgor
