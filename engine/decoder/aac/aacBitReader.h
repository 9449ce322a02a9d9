#pragma once
// Most-significant-bit-first reader over one AAC access unit.
//
// The reader never touches memory outside [data, data + bytes): bits past the end read as zero
// and the position keeps counting, so a parse step detects a truncated block by comparing the
// position with its bit budget (overrun()) instead of trusting the stream.
#include <cstdint>
#include <cstring>

namespace Fulgor::aac {

class BitReader {
public:
    void start(const uint8_t* data, int bytes, int bitBudget) {
        data_ = data;
        bytes_ = bytes < 0 ? 0 : bytes;
        pos_ = 0;
        limit_ = bitBudget;
    }

    // Up to 32 upcoming bits, left-aligned (the next bit is bit 31); not consumed.
    uint32_t peek32() const {
        const int byte = pos_ >> 3;
        uint64_t window;
        if (byte + 8 <= bytes_) {
            std::memcpy(&window, data_ + byte, sizeof window);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            window = __builtin_bswap64(window);
#endif
            window >>= 24;  // the five bytes from `byte` on
        } else {
            window = 0;
            for (int i = 0; i < 5; i++) {
                window <<= 8;
                if (byte + i < bytes_) window |= data_[byte + i];
            }
        }
        return uint32_t(window >> (8 - (pos_ & 7)));
    }

    void skip(int bits) { pos_ += bits; }

    // n = 0 .. 32 bits, most significant first.
    uint32_t read(int n) {
        if (n == 0) return 0;
        const uint32_t v = peek32() >> (32 - n);
        pos_ += n;
        return v;
    }
    uint32_t read1() { return read(1); }

    // Skips to the next byte boundary of the block (every block starts on a byte).
    void byteAlign() { pos_ = (pos_ + 7) & ~7; }

    // Skips whole bytes without reading them.
    void skipBytes(int count) { pos_ += count * 8; }

    int position() const { return pos_; }
    int limit() const { return limit_; }
    int bytes() const { return bytes_; }
    bool overrun() const { return pos_ > limit_; }
    bool bytesExhausted() const { return (pos_ >> 3) >= bytes_; }
    const uint8_t* data() const { return data_; }

private:
    const uint8_t* data_ = nullptr;
    int bytes_ = 0;
    int pos_ = 0;
    int limit_ = 0;
};

// The next bits of a BitReader held in a register, for the Huffman loops, where the reader's
// load per peek would stand in every codeword's chain of dependent steps. After fill() at least
// 32 bits are available; they are consumed from the top. Bits past the block's end read as zero,
// as with the reader; commit() moves the reader on by what was consumed.
class BitCache {
public:
    explicit BitCache(const BitReader& reader) : data_(reader.data()), bytes_(reader.bytes()), pos_(reader.position()) {
        load();
    }

    void fill() {
        if (available_ < 32) load();
    }
    uint32_t peek32() const { return uint32_t(cache_ >> 32); }
    void skip(int bits) {  // bits <= the bits available
        cache_ <<= bits;
        available_ -= bits;
        pos_ += bits;
    }
    void commit(BitReader& reader) const { reader.skip(pos_ - reader.position()); }

private:
    void load() {
        const int byte = pos_ >> 3;
        uint64_t window = 0;
        if (byte + 8 <= bytes_) {
            std::memcpy(&window, data_ + byte, sizeof window);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            window = __builtin_bswap64(window);
#endif
        } else {
            for (int i = 0; i < 8; i++) window = (window << 8) | (byte + i < bytes_ ? data_[byte + i] : 0u);
        }
        cache_ = window << (pos_ & 7);
        available_ = 64 - (pos_ & 7);
    }

    const uint8_t* data_;
    int bytes_;
    int pos_;
    uint64_t cache_ = 0;
    int available_ = 0;
};

}  // namespace Fulgor::aac
