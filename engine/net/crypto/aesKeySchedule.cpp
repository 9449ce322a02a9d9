// AES key expansion (FIPS 197 section 5.2) and the equivalent inverse cipher's schedule.
// see AES.h
#include <cstring>

#include "foundation/ByteOrder.h"
#include "net/crypto/AES.h"
#include "net/crypto/aesInternal.h"
#include "net/crypto/secureZero.h"

namespace Fulgor {

namespace {

// Words of the expanded schedule: room for 64 words written by whole groups of Nk = 8, plus
// the 68-word layout of the object.
constexpr int kScheduleWords = 68;

// Expands key into words (4 (Nr + 1) used); false for a bad size.
bool expandKey(const unsigned char* key, unsigned keyBits, uint32_t* words, int* rounds) {
    int nk;
    switch (keyBits) {
        case 128: nk = 4; *rounds = 10; break;
        case 192: nk = 6; *rounds = 12; break;
        case 256: nk = 8; *rounds = 14; break;
        default: return false;
    }
    // The round constants x^(i-1) in GF(2^8).
    static constexpr uint8_t rounding[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};
    for (int i = 0; i < nk; ++i) words[i] = readLE32(key + 4 * i);
    // Whole groups of nk words: 44, 54 or 64 words.
    const int total = ((4 * (*rounds + 1) + nk - 1) / nk) * nk;
    for (int i = nk; i < total; ++i) {
        uint32_t t = words[i - 1];
        if (i % nk == 0) {
            // RotWord moves byte 1 to byte 0: a right rotation of the little-endian word.
            t = detail::aesSubWord((t >> 8) | (t << 24)) ^ rounding[i / nk - 1];
        } else if (nk == 8 && i % 8 == 4) {
            t = detail::aesSubWord(t);
        }
        words[i] = words[i - nk] ^ t;
    }
    return true;
}

void inverseSchedule(const uint32_t* enc, int rounds, uint32_t* dec) {
    std::memcpy(dec, enc + 4 * rounds, 16);
    const bool instructions = detail::aesUseInstructions();
    for (int i = 1; i < rounds; ++i) {
        const uint32_t* from = enc + 4 * (rounds - i);
        if (instructions) {
            detail::aesNiInvMixColumns(from, dec + 4 * i);
        } else {
            for (int w = 0; w < 4; ++w) dec[4 * i + w] = detail::aesInvMixColumnsWord(from[w]);
        }
    }
    std::memcpy(dec + 4 * rounds, enc, 16);
}

}  // namespace

bool AESSetEncryptionKey(AES* aes, const unsigned char* key, unsigned int keyBits) {
    uint32_t words[kScheduleWords] = {};
    int rounds = 0;
    WipeOnExit wipeWords(words);
    if (!expandKey(key, keyBits, words, &rounds)) return false;
    std::memcpy(aes->encryptionKeys, words, sizeof words);
    aes->rounds = rounds;
    return true;
}

bool AES::setKey(const unsigned char* key, unsigned int keyBits) {
    uint32_t enc[kScheduleWords] = {};
    uint32_t dec[kScheduleWords] = {};
    WipeOnExit wipeEnc(enc), wipeDec(dec);
    int nr = 0;
    if (!expandKey(key, keyBits, enc, &nr)) return false;
    inverseSchedule(enc, nr, dec);
    std::memcpy(encryptionKeys, enc, sizeof enc);
    std::memcpy(decryptionKeys, dec, sizeof dec);
    rounds = nr;
    return true;
}

}  // namespace Fulgor
