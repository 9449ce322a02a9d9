// CTR_DRBG (SP 800-90A section 10.2) with AES-256 and the derivation function.
// see randomByteGenerator.h
#include "net/crypto/randomByteGenerator.h"

#include <cstring>

#include "foundation/ByteOrder.h"
#include "net/crypto/entropySource.h"
#include "net/crypto/secureZero.h"

namespace Fulgor {

namespace {

constexpr int kBlock = 16;
constexpr int kKeyBytes = 32;
constexpr int kSeedBytes = randomByteGenerator::kSeedBytes;  // key + block

// V as one 128-bit big-endian number.
void increment(unsigned char* v) {
    for (int i = kBlock - 1; i >= 0; --i)
        if (++v[i] != 0) break;
}
void decrement(unsigned char* v) {
    for (int i = kBlock - 1; i >= 0; --i)
        if (v[i]-- != 0) break;
}

// E(V+1), E(V+2), ... over length bytes into output; V ends on the last value used.
void keystream(const AES& aes, unsigned char* v, unsigned char* output, int length) {
    if (length <= 0) return;
    unsigned char block[kBlock];
    increment(v);
    std::memset(output, 0, static_cast<size_t>(length));
    aes.cryptCTR(v, 0, block, length, output, output);
    decrement(v);  // CTR leaves the counter one past the last block it used
    secureZero(block, sizeof block);
}

// Block_Cipher_df: 48 bytes from the seed material (n bytes).
void derive(const unsigned char* material, int n, unsigned char* out) {
    // IV block (16) + L (4) + N (4) + material (<= 384) + 0x80 + zero padding to a whole block.
    constexpr int kMaxInput = kBlock + 8 + randomByteGenerator::kMaxSeedMaterialBytes + kBlock;
    unsigned char input[kMaxInput] = {};
    unsigned char chained[kMaxInput];
    unsigned char temp[kSeedBytes];
    AES cipher;
    WipeOnExit wipeInput(input), wipeChained(chained), wipeTemp(temp), wipeCipher(cipher);

    unsigned char* s = input + kBlock;
    writeBE32(s, static_cast<uint32_t>(n));
    writeBE32(s + 4, kSeedBytes);
    std::memcpy(s + 8, material, static_cast<size_t>(n));
    s[8 + n] = 0x80;
    const int sLength = ((8 + n + 1 + kBlock - 1) / kBlock) * kBlock;

    // The fixed key 00 01 ... 1f.
    unsigned char fixedKey[kKeyBytes];
    for (int i = 0; i < kKeyBytes; ++i) fixedKey[i] = static_cast<unsigned char>(i);
    (void)AESSetEncryptionKey(&cipher, fixedKey, 256);  // 256 is a valid size: cannot fail
    // BCC (a CBC-MAC from a zero chaining value) over the IV block i, then S.
    for (int i = 0; i < kSeedBytes / kBlock; ++i) {
        writeBE32(input, static_cast<uint32_t>(i));
        unsigned char chain[kBlock] = {};
        (void)cipher.cryptCBC(true, chain, kBlock + sLength, input, chained);
        std::memcpy(temp + kBlock * i, chain, kBlock);
        secureZero(chain, sizeof chain);
    }
    // K = the first 32 bytes, X = the last 16; X = E(K, X) three times gives the output.
    (void)AESSetEncryptionKey(&cipher, temp, 256);
    unsigned char x[kBlock];
    std::memcpy(x, temp + kKeyBytes, kBlock);
    for (int i = 0; i < kSeedBytes / kBlock; ++i) {
        cipher.cryptECB(true, x, x);
        std::memcpy(out + kBlock * i, x, kBlock);
    }
    secureZero(x, sizeof x);
}

}  // namespace

void rbgUpdate(randomByteGenerator* rbg, const unsigned char* providedData) {
    unsigned char temp[kSeedBytes];
    WipeOnExit wipeTemp(temp);
    keystream(rbg->aes, rbg->counter, temp, kSeedBytes);
    for (int i = 0; i < kSeedBytes; ++i) temp[i] = static_cast<unsigned char>(temp[i] ^ providedData[i]);
    (void)AESSetEncryptionKey(&rbg->aes, temp, 256);  // 256 is a valid size: cannot fail
    std::memcpy(rbg->counter, temp + kKeyBytes, kBlock);
}

bool rbgReseed(randomByteGenerator* rbg, const unsigned char* additional, int additionalLength) {
    if (!additional || additionalLength < 0) additionalLength = 0;
    const int entropy = rbg->entropyLength;
    if (entropy < randomByteGenerator::kMinEntropyBytes || entropy > randomByteGenerator::kMaxEntropyBytes ||
        additionalLength > randomByteGenerator::kMaxSeedMaterialBytes - entropy)
        return false;
    unsigned char material[randomByteGenerator::kMaxSeedMaterialBytes];
    unsigned char seed[kSeedBytes];
    WipeOnExit wipeMaterial(material), wipeSeed(seed);
    if (!readEntropy(material, static_cast<size_t>(entropy))) return false;
    if (additionalLength > 0) std::memcpy(material + entropy, additional, static_cast<size_t>(additionalLength));
    derive(material, entropy + additionalLength, seed);
    rbgUpdate(rbg, seed);
    rbg->reseedCounter = 1;
    return true;
}

bool randomByteGenerator::init(const unsigned char* personalisation, int personalisationLength, int entropyBytes) {
    secureZeroObject(*this);
    entropyLength = entropyBytes;
    reseedInterval = kReseedInterval;
    const unsigned char zeroKey[kKeyBytes] = {};
    (void)AESSetEncryptionKey(&aes, zeroKey, 256);
    return rbgReseed(this, personalisation, personalisationLength);
}

int randomByteGenerator::generate(unsigned char* output, int length) {
    if (length > kMaxRequestBytes) return -1;
    if (reseedCounter > reseedInterval && !rbgReseed(this, nullptr, 0)) return -1;
    keystream(aes, counter, output, length);
    static constexpr unsigned char noAdditionalInput[kSeedBytes] = {};
    rbgUpdate(this, noAdditionalInput);
    ++reseedCounter;
    return 0;
}

}  // namespace Fulgor
