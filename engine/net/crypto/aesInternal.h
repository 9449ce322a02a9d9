#pragma once
// The two AES paths behind AES.h, for the files of this folder and their tests only (nothing
// else may use them).
#include <cstdint>

namespace Fulgor::detail {

// True when the AES instructions are used: CPUID leaf 1, ECX bit 25, asked on first use and kept
// for the process (relaxed atomics: concurrent first uses store the same answers).
bool aesUseInstructions();
// Test switch: true makes every AES operation take the software path from now on, false returns
// to what the processor offers. Lets one machine check that both paths give the same bytes.
void aesForceSoftware(bool force);

// Software path. A round-key schedule converted to bit planes once per operation (15 round
// keys x 8 planes; wiped by its destructor).
struct AesSoftKey {
    uint64_t planes[15][8];
    int rounds;
    AesSoftKey(const uint32_t* roundKeys, int rounds);
    ~AesSoftKey();
    AesSoftKey(const AesSoftKey&) = delete;
    AesSoftKey& operator=(const AesSoftKey&) = delete;
};
// One to four blocks at once (the bitsliced state always holds four; fewer cost the same).
void aesSoftEncrypt(const AesSoftKey& key, const unsigned char* input, unsigned char* output, int blocks);
void aesSoftDecrypt(const AesSoftKey& key, const unsigned char* input, unsigned char* output, int blocks);
// SubWord and its inverse on four packed bytes, in constant time (key expansion, tests).
uint32_t aesSubWord(uint32_t word);
uint32_t aesInvSubWord(uint32_t word);
// InvMixColumns of one round-key word, in constant time.
uint32_t aesInvMixColumnsWord(uint32_t word);

// Instruction path (only called when aesUseInstructions() is true).
void aesNiEncrypt(const uint32_t* roundKeys, int rounds, const unsigned char* input, unsigned char* output,
                  int blocks);
void aesNiDecrypt(const uint32_t* roundKeys, int rounds, const unsigned char* input, unsigned char* output,
                  int blocks);
void aesNiCbcEncrypt(const uint32_t* roundKeys, int rounds, unsigned char* iv, int blocks,
                     const unsigned char* input, unsigned char* output);
void aesNiCbcDecrypt(const uint32_t* roundKeys, int rounds, unsigned char* iv, int blocks,
                     const unsigned char* input, unsigned char* output);
// AESIMC over 16 bytes (one round key).
void aesNiInvMixColumns(const uint32_t* in, uint32_t* out);

}  // namespace Fulgor::detail
