// Dispatching hash operations and the block buffering shared by the six algorithms.
// see hasher.h
#include "net/crypto/hasher.h"

#include <cstring>

namespace Fulgor {

namespace detail {

namespace {

template <void (*Process)(hasher*, const unsigned char*), size_t Block>
void eachBlock(hasher* h, const unsigned char* data, size_t blocks) {
    for (; blocks > 0; --blocks, data += Block) Process(h, data);
}

}  // namespace

const HashAlgorithm* hashAlgorithm(hashType type) {
    static constexpr HashAlgorithm rows[6] = {
        {16, 64, md5Init, MD5Process, MD5Finish, eachBlock<MD5Process, 64>},
        {20, 64, sha1Init, SHA1Process, SHA1Finish, eachBlock<SHA1Process, 64>},
        {28, 64, sha224Init, SHA224256Process, SHA224Finish, sha224256Blocks},
        {32, 64, sha256Init, SHA224256Process, SHA256Finish, sha224256Blocks},
        {48, 128, sha384Init, SHA384512Process, SHA384Finish, eachBlock<SHA384512Process, 128>},
        {64, 128, sha512Init, SHA384512Process, SHA512Finish, eachBlock<SHA384512Process, 128>},
    };
    if (type < MD5 || type > SHA512) return nullptr;
    return &rows[type - MD5];
}

void hashAbsorb(hasher* h, const unsigned char* data, int length, void (*process)(hasher*, const unsigned char*)) {
    if (length <= 0) return;
    const size_t block = hashGetBlockBytes(h->type);
    const size_t position = static_cast<size_t>(h->total[0] & (block - 1));
    const uint64_t before = h->total[0];
    h->total[0] += static_cast<uint64_t>(length);
    if (block == 128 && h->total[0] < before) ++h->total[1];  // 128-bit count of SHA-384/512

    size_t left = static_cast<size_t>(length);
    if (position != 0) {
        const size_t fill = block - position;
        if (left < fill) {
            std::memcpy(h->buffer + position, data, left);
            return;
        }
        std::memcpy(h->buffer + position, data, fill);
        process(h, h->buffer);
        data += fill;
        left -= fill;
    }
    if (left >= block) {
        const size_t blocks = left / block;
        const HashAlgorithm* a = hashAlgorithm(h->type);
        if (a && a->process == process) {
            a->processBlocks(h, data, blocks);
        } else {
            for (size_t i = 0; i < blocks; ++i) process(h, data + i * block);
        }
        data += blocks * block;
        left -= blocks * block;
    }
    if (left != 0) std::memcpy(h->buffer, data, left);
}

void hashPad(hasher* h, const unsigned char* lengthBytes, int lengthSize,
             void (*process)(hasher*, const unsigned char*)) {
    // One 0x80 and zeros: the padding bytes that every finish feeds in.
    static constexpr unsigned char padding[128] = {0x80};
    const int block = hashGetBlockBytes(h->type);
    const int position = static_cast<int>(h->total[0] & static_cast<uint64_t>(block - 1));
    const int room = block - lengthSize;
    const int padLength = position < room ? room - position : block + room - position;
    hashAbsorb(h, padding, padLength, process);
    hashAbsorb(h, lengthBytes, lengthSize, process);
}

}  // namespace detail

unsigned char hashGetSizeBytes(hashType type) {
    const detail::HashAlgorithm* a = detail::hashAlgorithm(type);
    return a ? a->digestBytes : 0;
}

unsigned char hashGetBlockBytes(hashType type) {
    const detail::HashAlgorithm* a = detail::hashAlgorithm(type);
    return a ? a->blockBytes : 0;
}

void hasher::hashStart(hashType t) {
    type = t;
    const detail::HashAlgorithm* a = detail::hashAlgorithm(t);
    if (!a) return;
    total[0] = total[1] = 0;
    a->init(this);
}

void hasher::hashUpdate(const unsigned char* data, int length) {
    const detail::HashAlgorithm* a = detail::hashAlgorithm(type);
    if (a) detail::hashAbsorb(this, data, length, a->process);
}

void hasher::hashFinish(unsigned char* output) {
    const detail::HashAlgorithm* a = detail::hashAlgorithm(type);
    if (a) a->finish(this, output);
}

void hasher::hashProcess(const unsigned char* block) {
    const detail::HashAlgorithm* a = detail::hashAlgorithm(type);
    if (a) a->process(this, block);
}

}  // namespace Fulgor
