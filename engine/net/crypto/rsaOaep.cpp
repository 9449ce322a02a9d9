// RSAES-OAEP with SHA-1, MGF1-SHA-1 and an empty label, and the decryption paddings of both
// schemes. see RSA.h
//
// Decryption checks (PKCS #1 v1.5: first bytes 00 02, a zero separator after at least eight
// non-zero bytes; OAEP: first byte 0, the label hash, zeros then 01) run over every byte with the
// constant-time masks, and all faults meet in one failure exit, so neither timing nor results
// tell an attacker which check failed (the Bleichenbacher and Manger oracles).
#include <cstring>

#include "net/crypto/RSA.h"
#include "net/crypto/ct.h"
#include "net/crypto/randomByteGenerator.h"
#include "net/crypto/secureZero.h"

namespace Fulgor {

namespace {

constexpr int kSha1Bytes = 20;

// SHA-1 of the empty label.
void emptyLabelHash(unsigned char* out) { (void)simpleHash(SHA1, 0, nullptr, out); }

}  // namespace

namespace detail {

bool rsaOaepEncrypt(RSAContext* ctx, randomByteGenerator* rbg, int length, const unsigned char* message,
                    unsigned char* output) {
    const int k = ctx->length;
    if (length < 0 || k > kRsaMaxBytes || length > k - 2 * kSha1Bytes - 2) return false;
    // EM = 00 || maskedSeed || maskedDB, DB = lHash || zeros || 01 || M.
    unsigned char em[kRsaMaxBytes], mask[kRsaMaxBytes];
    WipeOnExit wipeEm(em), wipeMask(mask);
    unsigned char* seed = em + 1;
    unsigned char* db = em + 1 + kSha1Bytes;
    const int dbLength = k - kSha1Bytes - 1;
    em[0] = 0;
    emptyLabelHash(db);
    std::memset(db + kSha1Bytes, 0, static_cast<size_t>(dbLength - kSha1Bytes - length - 1));
    db[dbLength - length - 1] = 0x01;
    std::memcpy(db + dbLength - length, message, static_cast<size_t>(length));
    if (rbg->generate(seed, kSha1Bytes) != 0) return false;
    rsaMgf1(SHA1, seed, kSha1Bytes, mask, dbLength);
    for (int i = 0; i < dbLength; ++i) db[i] ^= mask[i];
    rsaMgf1(SHA1, db, dbLength, mask, kSha1Bytes);
    for (int i = 0; i < kSha1Bytes; ++i) seed[i] ^= mask[i];
    return RSAPublicOperation(ctx, em, output);
}

// Checks a decrypted block in constant time; on success the message is em[*start, k) (the
// start is public only once the check has passed).
ct::Mask rsaCheckPkcs1Padding(const unsigned char* em, int k, int* start) {
    ct::Mask good = ct::eq(em[0], 0x00) & ct::eq(em[1], 0x02);
    ct::Mask found{0};
    uint32_t separator = 0;
    for (int i = 2; i < k; ++i) {
        const ct::Mask zero = ct::eq(em[i], 0);
        separator = ct::select(~found & zero, static_cast<uint32_t>(i), separator);
        found = found | zero;
    }
    // At least eight non-zero padding bytes: the separator sits at index 10 or later.
    good = good & found & ct::ge(separator, 2 + 8);
    *start = static_cast<int>(separator + 1);
    return good;
}

ct::Mask rsaCheckOaepPadding(unsigned char* em, int k, int* start) {
    unsigned char* seed = em + 1;
    unsigned char* db = em + 1 + kSha1Bytes;
    const int dbLength = k - kSha1Bytes - 1;
    unsigned char mask[kRsaMaxBytes], labelHash[kSha1Bytes];
    WipeOnExit wipeMask(mask);
    rsaMgf1(SHA1, db, dbLength, mask, kSha1Bytes);
    for (int i = 0; i < kSha1Bytes; ++i) seed[i] ^= mask[i];
    rsaMgf1(SHA1, seed, kSha1Bytes, mask, dbLength);
    for (int i = 0; i < dbLength; ++i) db[i] ^= mask[i];
    emptyLabelHash(labelHash);
    ct::Mask good = ct::eq(em[0], 0) & ct::memcmpCt(db, labelHash, kSha1Bytes);
    // Zeros, then 01, then the message: the first non-zero byte must be 01.
    ct::Mask found{0}, bad{0};
    uint32_t one = 0;
    for (int i = kSha1Bytes; i < dbLength; ++i) {
        const ct::Mask isOne = ct::eq(db[i], 0x01), isZero = ct::eq(db[i], 0);
        one = ct::select(~found & isOne, static_cast<uint32_t>(i), one);
        bad = bad | (~found & ~isOne & ~isZero);
        found = found | isOne;
    }
    good = good & found & ~bad;
    *start = 1 + kSha1Bytes + static_cast<int>(one) + 1;
    return good;
}

}  // namespace detail

}  // namespace Fulgor
