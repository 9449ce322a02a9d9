#pragma once
// Most-significant-bit-first reader over a bounded byte range, internal to the Layer III core.
// Bits past `end` read as zeros; the reader never touches memory at or past `end`. `position`
// counts bits from the start byte, so callers can measure what they consumed and may find it
// beyond the real data (an overrun), which they check against their budget.
#include <bit>
#include <cstdint>
#include <cstring>

namespace mp3detail {  // nothing outside the Layer III core may use this

class BitReader {
public:
    BitReader(const unsigned char* start, int bitOffset, const unsigned char* end)
        : base_(start), next_(start), end_(end), position_(bitOffset) {
        refill();
        skip(bitOffset);
        position_ = bitOffset;
    }

    // Up to 24 bits ahead without consuming them (0 bits read as 0).
    uint32_t peek(int bits) const { return static_cast<uint32_t>((cache_ >> 1) >> (63 - bits)); }
    // The same for 1 ... 24 bits given as 64 - bits, which a loop can work out once.
    uint32_t peekBy(int rightShift) const { return static_cast<uint32_t>(cache_ >> rightShift); }

    // `bits` (1 ... 24) bits that follow the next `after` (0 ... 39) bits.
    uint32_t peekAfter(int after, int bits) const { return static_cast<uint32_t>((cache_ << after) >> (64 - bits)); }

    // 0 or -1 from the bit that follows the next `after` (0 ... 63) bits: a sign as a mask.
    int signAfter(int after) const { return static_cast<int>(static_cast<int64_t>(cache_ << after) >> 63); }

    void skip(int bits) {
        skipWithoutRefill(bits);
        if (cached_ < 32) refill();
    }

    // For hot loops: after ensure32(), up to 32 bits may be consumed by skipWithoutRefill.
    void ensure32() {
        if (cached_ < 32) refill();
    }
    void skipWithoutRefill(int bits) {
        cache_ <<= bits;
        cached_ -= bits;
        position_ += bits;
    }

    uint32_t read(int bits) {
        uint32_t value = peek(bits);
        skip(bits);
        return value;
    }

    // For longer reads (linbits up to 13 plus a sign need no more than 24).
    uint32_t readLong(int bits) {
        if (bits <= 24) return read(bits);
        uint32_t high = read(bits - 16);
        return (high << 16) | read(16);
    }

    int position() const { return position_; }
    const unsigned char* base() const { return base_; }

private:
    void refill() {
        if (end_ - next_ >= 8) {
            // Eight bytes at once; bits loaded past the ones counted are the true following
            // bits, which the next refill ORs in again unchanged.
            uint64_t word;
            std::memcpy(&word, next_, sizeof(word));
            if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
            cache_ |= word >> cached_;
            next_ += (63 - cached_) >> 3;
            cached_ |= 56;
            return;
        }
        while (cached_ <= 56) {
            uint64_t byte = next_ < end_ ? *next_ : 0;
            if (next_ < end_) ++next_;
            cache_ |= byte << (56 - cached_);
            cached_ += 8;
        }
    }

    const unsigned char* base_;
    const unsigned char* next_;
    const unsigned char* end_;
    uint64_t cache_ = 0;
    int cached_ = 0;
    int position_ = 0;
};

}  // namespace mp3detail
