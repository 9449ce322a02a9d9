// The block cipher modes of SP 800-38A over AES: ECB (one block), CBC, CFB-128, CFB-8 and CTR.
// see AES.h
//
// IMPLEMENTATION NOTES
// Each operation picks its path once (BlockEngine) and then runs up to four blocks per cipher
// call wherever the blocks are independent: CBC, CFB-128 and CFB-8 decryption (their cipher
// inputs are all known from the ciphertext) and CTR keystream. Results, IVs, counters, keystream
// blocks and offsets are the same as one block or byte at a time. Input blocks are read before
// the matching output is written, so output may equal input everywhere.
#include <algorithm>
#include <cstring>
#include <optional>

#include "net/crypto/AES.h"
#include "net/crypto/aesInternal.h"
#include "net/crypto/secureZero.h"

namespace Fulgor {

namespace {

constexpr int kBlock = 16;

// One direction of the cipher over one schedule, on the path chosen for this operation.
class BlockEngine {
public:
    BlockEngine(const AES& aes, bool inverse)
        : keys(inverse ? aes.decryptionKeys : aes.encryptionKeys),
          rounds(aes.rounds),
          inverseCipher(inverse),
          instructions(detail::aesUseInstructions()) {}

    // One to four blocks.
    void run(const unsigned char* input, unsigned char* output, int blocks) {
        if (instructions) {
            if (inverseCipher) detail::aesNiDecrypt(keys, rounds, input, output, blocks);
            else detail::aesNiEncrypt(keys, rounds, input, output, blocks);
            return;
        }
        if (!soft) soft.emplace(keys, rounds);  // bit planes built once per operation
        if (inverseCipher) detail::aesSoftDecrypt(*soft, input, output, blocks);
        else detail::aesSoftEncrypt(*soft, input, output, blocks);
    }

    bool usesInstructions() const { return instructions; }

private:
    const uint32_t* keys;
    int rounds;
    bool inverseCipher;
    bool instructions;
    std::optional<detail::AesSoftKey> soft;
};

void xorBytes(unsigned char* out, const unsigned char* a, const unsigned char* b, int n) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(a[i] ^ b[i]);
}

// The counter as one 128-bit big-endian number: byte 15 first, all ones wrap to all zeros.
void incrementCounter(unsigned char* counter) {
    for (int i = kBlock - 1; i >= 0; --i)
        if (++counter[i] != 0) break;
}

void cbcEncryptSoft(BlockEngine& engine, unsigned char* iv, int blocks, const unsigned char* input,
                    unsigned char* output) {
    unsigned char x[kBlock];
    for (int i = 0; i < blocks; ++i) {
        xorBytes(x, input + kBlock * i, iv, kBlock);
        engine.run(x, iv, 1);
        std::memcpy(output + kBlock * i, iv, kBlock);
    }
    secureZero(x, sizeof x);
}

void cbcDecryptSoft(BlockEngine& engine, unsigned char* iv, int blocks, const unsigned char* input,
                    unsigned char* output) {
    unsigned char cipher[4 * kBlock], plain[4 * kBlock];
    for (int i = 0; i < blocks;) {
        const int n = std::min(4, blocks - i);
        std::memcpy(cipher, input + kBlock * i, static_cast<size_t>(kBlock * n));
        engine.run(cipher, plain, n);
        xorBytes(output + kBlock * i, plain, iv, kBlock);
        xorBytes(output + kBlock * (i + 1), plain + kBlock, cipher, kBlock * (n - 1));
        std::memcpy(iv, cipher + kBlock * (n - 1), kBlock);
        i += n;
    }
    secureZero(plain, sizeof plain);
}

}  // namespace

void AES::cryptECB(bool encrypt, const unsigned char* input, unsigned char* output) const {
    BlockEngine engine(*this, !encrypt);
    engine.run(input, output, 1);
}

bool AES::cryptCBC(bool encrypt, unsigned char* iv, int length, const unsigned char* input,
                   unsigned char* output) const {
    if (length <= 0) return true;  // a negative length is taken as 0
    if (length % kBlock != 0) return false;
    const int blocks = length / kBlock;
    BlockEngine engine(*this, !encrypt);
    if (engine.usesInstructions()) {
        if (encrypt) detail::aesNiCbcEncrypt(encryptionKeys, rounds, iv, blocks, input, output);
        else detail::aesNiCbcDecrypt(decryptionKeys, rounds, iv, blocks, input, output);
    } else if (encrypt) {
        cbcEncryptSoft(engine, iv, blocks, input, output);
    } else {
        cbcDecryptSoft(engine, iv, blocks, input, output);
    }
    return true;
}

int AES::cryptCFB128(bool encrypt, int offset, unsigned char* iv, int length, const unsigned char* input,
                     unsigned char* output) const {
    if (length <= 0) return offset;
    BlockEngine engine(*this, false);
    int n = offset & 15;
    unsigned char cipher[4 * kBlock], stream[4 * kBlock];
    while (length > 0) {
        if (n == 0 && length >= kBlock) {
            // Whole blocks. Decrypting, the cipher inputs are the IV and the previous ciphertext
            // blocks, all known in advance: four per step.
            const int blocks = encrypt ? 1 : std::min(4, length / kBlock);
            std::memcpy(cipher, iv, kBlock);
            std::memcpy(cipher + kBlock, input, static_cast<size_t>(kBlock * (blocks - 1)));
            engine.run(cipher, stream, blocks);
            const unsigned char* lastCipher = input + kBlock * (blocks - 1);
            std::memcpy(iv, lastCipher, kBlock);  // decrypting: the last ciphertext block
            xorBytes(output, input, stream, kBlock * blocks);
            if (encrypt) std::memcpy(iv, output, kBlock);
            input += kBlock * blocks;
            output += kBlock * blocks;
            length -= kBlock * blocks;
            continue;
        }
        if (n == 0) engine.run(iv, iv, 1);
        const unsigned char in = *input++;
        const unsigned char out = static_cast<unsigned char>(in ^ iv[n]);
        *output++ = out;
        iv[n] = encrypt ? out : in;
        n = (n + 1) & 15;
        --length;
    }
    secureZero(stream, sizeof stream);
    return n;
}

void AES::cryptCFB8(bool encrypt, unsigned char* iv, int length, const unsigned char* input,
                    unsigned char* output) const {
    if (length <= 0) return;
    BlockEngine engine(*this, false);
    unsigned char registers[4 * kBlock], stream[4 * kBlock];
    while (length > 0) {
        // Decrypting, the shift register of each of the next four bytes is known from the
        // ciphertext: register j is iv[j..15] followed by the ciphertext bytes 0..j-1.
        const int bytes = encrypt ? 1 : std::min(4, length);
        for (int j = 0; j < bytes; ++j) {
            std::memcpy(registers + kBlock * j, iv + j, static_cast<size_t>(kBlock - j));
            std::memcpy(registers + kBlock * j + kBlock - j, input, static_cast<size_t>(j));
        }
        engine.run(registers, stream, bytes);
        for (int j = 0; j < bytes; ++j) {
            const unsigned char in = input[j];
            const unsigned char out = static_cast<unsigned char>(in ^ stream[kBlock * j]);
            output[j] = out;
            std::memmove(iv, iv + 1, kBlock - 1);
            iv[kBlock - 1] = encrypt ? out : in;
        }
        input += bytes;
        output += bytes;
        length -= bytes;
    }
    secureZero(stream, sizeof stream);
}

int AES::cryptCTR(unsigned char* nonceCounter, int offset, unsigned char* streamBlock, int length,
                  const unsigned char* input, unsigned char* output) const {
    if (length <= 0) return offset;
    BlockEngine engine(*this, false);
    int n = offset & 15;
    unsigned char counters[4 * kBlock], stream[4 * kBlock];
    while (length > 0) {
        if (n == 0 && length >= kBlock) {
            // Up to four whole keystream blocks per cipher call; streamBlock keeps the last.
            const int blocks = std::min(4, length / kBlock);
            for (int j = 0; j < blocks; ++j) {
                std::memcpy(counters + kBlock * j, nonceCounter, kBlock);
                incrementCounter(nonceCounter);
            }
            engine.run(counters, stream, blocks);
            xorBytes(output, input, stream, kBlock * blocks);
            std::memcpy(streamBlock, stream + kBlock * (blocks - 1), kBlock);
            input += kBlock * blocks;
            output += kBlock * blocks;
            length -= kBlock * blocks;
            continue;
        }
        if (n == 0) {
            engine.run(nonceCounter, streamBlock, 1);
            incrementCounter(nonceCounter);
        }
        *output++ = static_cast<unsigned char>(*input++ ^ streamBlock[n]);
        n = (n + 1) & 15;
        --length;
    }
    secureZero(stream, sizeof stream);
    return n;
}

}  // namespace Fulgor
