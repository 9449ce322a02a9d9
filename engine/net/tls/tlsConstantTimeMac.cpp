// The inbound record MAC of the CBC suites over a plaintext of secret length, in constant time.
// see tlsInternals.h
//
// IMPLEMENTATION NOTES
// After decryption the padding length is secret, so the length d of the MACed plaintext is too;
// only the record's length is public, which bounds d to [minData, maxData]. The HMAC's inner
// hash absorbs the ipad block, the 13 bytes of counter and header and the d plaintext bytes, then
// its padding: 0x80, zeros and the bit length in the last bytes of its final block. Counting the
// ipad block, the message ends at byte T = B + 13 + d (B the block size) and its final block is
// floor((T + L) / B) (L the length field's size).
//
// - Blocks that end before B + 13 + minData hold message bytes whatever d is: they are absorbed
//   as usual, at a cost set by the public bound.
// - Every later block, up to the final block of the longest message, is built byte by byte with
//   masks (message byte, 0x80, zero, or a length byte when the block is d's final block) and
//   compressed; the state after d's final block is kept with a masked copy. So the number of
//   compressions, the addresses read and the branches taken depend on the record length only.
// - The outer hash (opad, then the inner digest) has a fixed length.
// Secret: d, the plaintext and MAC bytes, the key pads. Public: the record length, the MAC type.
#include <cstring>

#include "foundation/ByteOrder.h"
#include "net/crypto/ct.h"
#include "net/crypto/secureZero.h"
#include "net/tls/tlsInternals.h"

namespace Fulgor::detail {

namespace {

constexpr uint32_t kCounterAndHeaderBytes = 13;
constexpr uint32_t kPaddingStart = 0x80;

// The size of the bit-length field that closes a hash's padding: 16 bytes for 128-byte blocks.
uint32_t lengthFieldBytes(uint32_t block) { return block == 128 ? 16 : 8; }

// Byte `index` of the message stream after the ipad block: the counter and header, then the
// record's bytes (zero past them). index (Public).
unsigned char streamByte(const unsigned char* counterAndHeader, const unsigned char* message, uint32_t n,
                         uint32_t index) {
    if (index < kCounterAndHeaderBytes) return counterAndHeader[index];
    index -= kCounterAndHeaderBytes;
    return index < n ? message[index] : 0;
}

// Block `blockIndex` (Public) of the inner hash's input for a message ending at `end` (Secret),
// counting the ipad block as block 0.
void buildBlock(unsigned char* block, uint32_t blockBytes, uint32_t blockIndex, uint32_t end,
                const unsigned char* counterAndHeader, const unsigned char* message, uint32_t n) {
    const uint32_t lengthBytes = lengthFieldBytes(blockBytes);
    const ct::Mask isFinal = ct::eq(blockIndex, (end + lengthBytes) / blockBytes);
    const uint64_t bits = uint64_t{end} * 8;
    for (uint32_t k = 0; k < blockBytes; ++k) {
        const uint32_t position = blockIndex * blockBytes + k;
        const uint32_t byte = streamByte(counterAndHeader, message, n, position - blockBytes);
        uint32_t value = ct::select(ct::lt(position, end), byte, 0);
        value |= ct::select(ct::eq(position, end), kPaddingStart, 0);
        // The length field: big-endian, in the last bytes of the final block.
        const uint32_t fromEnd = blockBytes - 1 - k;
        if (fromEnd < 8) value |= ct::select(isFinal, static_cast<uint32_t>(bits >> (8 * fromEnd)) & 0xff, 0);
        block[k] = static_cast<unsigned char>(value);
    }
}

// The digest of a finished state: big-endian words, truncated to the digest size.
void writeDigest(const hasher& h, uint32_t blockBytes, uint32_t digestBytes, unsigned char* output) {
    if (blockBytes == 128) {
        unsigned char words[64];
        for (int i = 0; i < 8; ++i) writeBE64(words + 8 * i, h.state[i]);
        std::memcpy(output, words, digestBytes);
        secureZero(words, sizeof words);
        return;
    }
    for (uint32_t i = 0; 4 * i < digestBytes; ++i) writeBE32(output + 4 * i, h.state32[i]);
}

}  // namespace

bool tlsConstantTimeHmac(const hasher* mac, const unsigned char* counterAndHeader, const unsigned char* message,
                         int n, int minData, int maxData, uint32_t dataLength, unsigned char* output) {
    // MD5 closes its padding with a little-endian length; no CBC suite MACs with it.
    if (mac->type != SHA1 && mac->type != SHA224 && mac->type != SHA256 && mac->type != SHA384 &&
        mac->type != SHA512)
        return false;
    const uint32_t blockBytes = hashGetBlockBytes(mac->type);
    const uint32_t digestBytes = hashGetSizeBytes(mac->type);
    const uint32_t lengthBytes = lengthFieldBytes(blockBytes);
    const uint32_t shortestEnd = blockBytes + kCounterAndHeaderBytes + static_cast<uint32_t>(minData);
    const uint32_t longestEnd = blockBytes + kCounterAndHeaderBytes + static_cast<uint32_t>(maxData);
    const uint32_t end = blockBytes + kCounterAndHeaderBytes + dataLength;

    hasher running = *mac;
    // Whole blocks of message bytes: absorbed as usual (none, or at least one block, which
    // covers the 13 bytes of counter and header).
    const uint32_t firstBuilt = shortestEnd / blockBytes;
    const uint32_t fixedBytes = (firstBuilt - 1) * blockBytes;
    if (fixedBytes > 0) {
        running.hashUpdate(counterAndHeader, static_cast<int>(kCounterAndHeaderBytes));
        running.hashUpdate(message, static_cast<int>(fixedBytes - kCounterAndHeaderBytes));
    }
    hasher inner = running;
    unsigned char block[kMaxHashBlockBytes];
    const uint32_t lastBuilt = (longestEnd + lengthBytes) / blockBytes;
    for (uint32_t j = firstBuilt; j <= lastBuilt; ++j) {
        buildBlock(block, blockBytes, j, end, counterAndHeader, message, static_cast<uint32_t>(n));
        running.hashProcess(block);
        ct::ccopy(ct::eq(j, (end + lengthBytes) / blockBytes), inner.state, running.state, sizeof inner.state);
    }
    unsigned char innerDigest[kMaxDigestBytes];
    writeDigest(inner, blockBytes, digestBytes, innerDigest);

    hasher outer = *mac;
    outer.hashStart(mac->type);
    outer.hashUpdate(mac->opad, static_cast<int>(blockBytes));
    outer.hashUpdate(innerDigest, static_cast<int>(digestBytes));
    outer.hashFinish(output);

    secureZeroObject(running);
    secureZeroObject(inner);
    secureZeroObject(outer);
    secureZero(block, sizeof block);
    secureZero(innerDigest, sizeof innerDigest);
    return true;
}

}  // namespace Fulgor::detail
