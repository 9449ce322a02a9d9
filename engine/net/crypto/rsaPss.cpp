// EMSA-PSS (RFC 8017 section 9.1) with MGF1 of the message hash. see RSA.h
//
// The encoded message has emBits = modulus bits - 1 bits, so emLen = ceil(emBits / 8) is the
// modulus length, one less when emBits is a multiple of 8; em here always spans the modulus
// length, with a leading zero byte in that case.
#include <cstring>

#include "net/crypto/RSA.h"
#include "net/crypto/ct.h"
#include "net/crypto/randomByteGenerator.h"
#include "net/crypto/secureZero.h"

namespace Fulgor::detail {

namespace {

// H = Hash(00 x 8 || mHash || salt).
void pssHash(hashType type, const unsigned char* mHash, const unsigned char* salt, int saltLength,
             unsigned char* out) {
    static constexpr unsigned char zeros[8] = {};
    const int hashLength = hashGetSizeBytes(type);
    hasher h;
    WipeOnExit wipeHasher(h);
    h.hashStart(type);
    h.hashUpdate(zeros, 8);
    h.hashUpdate(mHash, hashLength);
    h.hashUpdate(salt, saltLength);
    h.hashFinish(out);
}

}  // namespace

bool rsaPssEncode(hashType type, const unsigned char* hash, int modulusBits, randomByteGenerator* rbg,
                  unsigned char* em) {
    const int hashLength = hashGetSizeBytes(type);
    const int emBits = modulusBits - 1;
    const int emLength = (emBits + 7) / 8;
    const int k = (modulusBits + 7) / 8;
    if (hashLength == 0 || emLength < 2 * hashLength + 2 || k > kRsaMaxBytes) return false;
    unsigned char salt[kMaxDigestBytes];
    WipeOnExit wipeSalt(salt);
    if (rbg->generate(salt, hashLength) != 0) return false;
    // EM = maskedDB || H || BC, DB = zeros || 01 || salt.
    unsigned char* out = em + (k - emLength);
    if (k != emLength) em[0] = 0;
    const int dbLength = emLength - hashLength - 1;
    unsigned char* db = out;
    unsigned char* h = out + dbLength;
    pssHash(type, hash, salt, hashLength, h);
    unsigned char mask[kRsaMaxBytes];
    WipeOnExit wipeMask(mask);
    rsaMgf1(type, h, hashLength, mask, dbLength);
    std::memset(db, 0, static_cast<size_t>(dbLength - hashLength - 1));
    db[dbLength - hashLength - 1] = 0x01;
    std::memcpy(db + dbLength - hashLength, salt, static_cast<size_t>(hashLength));
    for (int i = 0; i < dbLength; ++i) db[i] ^= mask[i];
    db[0] &= static_cast<unsigned char>(0xFF >> (8 * emLength - emBits));
    out[emLength - 1] = 0xBC;
    return true;
}

bool rsaPssVerify(hashType type, const unsigned char* hash, int modulusBits, const unsigned char* em) {
    const int hashLength = hashGetSizeBytes(type);
    const int emBits = modulusBits - 1;
    const int emLength = (emBits + 7) / 8;
    const int k = (modulusBits + 7) / 8;
    if (hashLength == 0 || emLength < hashLength + 2 || k > kRsaMaxBytes) return false;
    if (k != emLength && em[0] != 0) return false;
    const unsigned char* in = em + (k - emLength);
    const unsigned char topMask = static_cast<unsigned char>(0xFF >> (8 * emLength - emBits));
    if (in[emLength - 1] != 0xBC || (in[0] & ~topMask) != 0) return false;
    const int dbLength = emLength - hashLength - 1;
    const unsigned char* h = in + dbLength;
    unsigned char db[kRsaMaxBytes];
    rsaMgf1(type, h, hashLength, db, dbLength);
    for (int i = 0; i < dbLength; ++i) db[i] ^= in[i];
    db[0] &= topMask;
    // Leading zeros up to a 01 byte; the rest is the salt.
    int i = 0;
    while (i < dbLength && db[i] == 0) ++i;
    if (i == dbLength || db[i] != 0x01) return false;
    const int saltStart = i + 1;
    unsigned char expected[kMaxDigestBytes];
    pssHash(type, hash, db + saltStart, dbLength - saltStart, expected);
    return ct::declassify(ct::memcmpCt(expected, h, static_cast<size_t>(hashLength)));
}

}  // namespace Fulgor::detail
