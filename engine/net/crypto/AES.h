#pragma once
// AES (FIPS 197) with 128-, 192- and 256-bit keys and the modes of SP 800-38A over it: ECB on one
// block, CBC, CFB-128, CFB-8 and CTR, as streaming operations whose caller keeps the IV, counter,
// keystream block and offset between calls, so a message cut anywhere gives the same bytes.
//
// IMPLEMENTATION NOTES
// - Two paths with bit-identical results: the processor's AES instructions when CPUID says they
//   are there (asked once per process, on first use), else a constant-time software path. The
//   software path is bitsliced (the S-box is a Boolean circuit evaluated on bit planes, four
//   blocks at once), so no table is ever indexed by key or data bytes and its timing does not
//   depend on them.
// - encryptionKeys holds the FIPS 197 key schedule: round key r is words 4r..4r+3, its 16 bytes in
//   the standard's order in memory (the first key byte is the low byte of word 0), so the
//   instruction path loads each round key as one 16-byte block. decryptionKeys is the schedule of
//   the equivalent inverse cipher: decryption round key 0 is encryption round key Nr, round key
//   i (0 < i < Nr) is InvMixColumns of encryption round key Nr - i, round key Nr is round key 0.
// - The object owns no memory. Its schedules are key material: owners wipe it with
//   secureZeroObject when done. The mode operations wipe their own stack temporaries.
//
// Thread: a keyed object may be used by any number of threads at once (the operations only read
// it; each thread brings its own IV, counter and buffers); setKey must not run concurrently with
// other uses of the same object. Nothing allocates, blocks or makes a system call.
#include <cstdint>

namespace Fulgor {

struct AES {
    uint32_t encryptionKeys[68];
    uint32_t decryptionKeys[68];
    int32_t rounds;  // 10, 12 or 14

    // keyBits must be 128, 192 or 256; any other value gives false and leaves the object exactly
    // as it was. Both schedules are computed before the object is written.
    [[nodiscard]] bool setKey(const unsigned char* key, unsigned int keyBits);
    // One 16-byte block through the cipher (encrypt) or the inverse cipher. In-place allowed.
    void cryptECB(bool encrypt, const unsigned char* input, unsigned char* output) const;
    // CBC over length bytes. A length that is not a multiple of 16 gives false and writes nothing,
    // the IV included; a length of 0 or less does nothing. On return iv holds the last ciphertext
    // block, so the next call continues the stream. In-place allowed.
    [[nodiscard]] bool cryptCBC(bool encrypt, unsigned char* iv, int length, const unsigned char* input,
                                unsigned char* output) const;
    // CFB-128, resumable at any byte: iv holds the current keystream block whose first `offset`
    // bytes (taken modulo 16) were already replaced by ciphertext. Returns the offset after the
    // last byte; a length of 0 or less returns offset as given. In-place allowed.
    int cryptCFB128(bool encrypt, int offset, unsigned char* iv, int length, const unsigned char* input,
                    unsigned char* output) const;
    // CFB-8: iv is the 16-byte shift register, left as it stands after the last byte. In-place
    // allowed; a length of 0 or less does nothing.
    void cryptCFB8(bool encrypt, unsigned char* iv, int length, const unsigned char* input,
                   unsigned char* output) const;
    // CTR (the same call encrypts and decrypts): streamBlock holds the keystream block whose first
    // `offset` bytes (modulo 16) are used; nonceCounter is incremented as one 128-bit big-endian
    // number after each keystream block. Returns the offset after the last byte; a length of 0
    // or less returns offset as given. In-place allowed.
    int cryptCTR(unsigned char* nonceCounter, int offset, unsigned char* streamBlock, int length,
                 const unsigned char* input, unsigned char* output) const;
};

// The key expansion alone (encryption schedule and rounds); false for a bad key size, before
// anything is written.
[[nodiscard]] bool AESSetEncryptionKey(AES* aes, const unsigned char* key, unsigned int keyBits);

// The software cipher and inverse cipher of one block over a schedule (constant time). Input and
// output may be the same buffer.
void ecbEncrypt(const uint32_t* roundKeys, int rounds, const unsigned char* input, unsigned char* output);
void ecbDecrypt(const uint32_t* roundKeys, int rounds, const unsigned char* input, unsigned char* output);

}  // namespace Fulgor
