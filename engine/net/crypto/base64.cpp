// see base64.h
#include "net/crypto/base64.h"

#include <cstdint>

namespace Fulgor {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The reverse of the standard alphabet: 64 for characters outside it.
struct ReverseAlphabet {
    unsigned char values[256];
    constexpr ReverseAlphabet() : values() {
        for (unsigned char& v : values) v = 64;
        for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    }
};
constexpr ReverseAlphabet kReverse;

// Three bytes into four characters.
inline void encodeGroup(const unsigned char* in, char* out) {
    const uint32_t v = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = kAlphabet[v & 63];
}

}  // namespace

int base64EncodeGetMaxOutputBytes(int length) {
    // Computed wide: a size that does not fit an int is refused rather than wrapped small.
    const long long size = (static_cast<long long>(length < 0 ? 0 : length) + 2) / 3 * 4 + 1;
    return size > 0x7FFFFFFF ? -1 : static_cast<int>(size);
}

int base64Encode(const unsigned char* input, int length, char* output, bool lineBreaks) {
    char* out = output;
    int column = 0;
    auto put = [&](char c) {
        *out++ = c;
        if (lineBreaks && ++column == 64) {
            *out++ = '\n';
            column = 0;
        }
    };
    int i = 0;
    // Twelve bytes (sixteen characters) per step without line breaks; the same characters as
    // the plain three-byte step.
    if (!lineBreaks) {
        for (; length - i >= 12; i += 12, out += 16) {
            encodeGroup(input + i, out);
            encodeGroup(input + i + 3, out + 4);
            encodeGroup(input + i + 6, out + 8);
            encodeGroup(input + i + 9, out + 12);
        }
    }
    for (; length - i >= 3; i += 3) {
        char group[4];
        encodeGroup(input + i, group);
        for (char c : group) put(c);
    }
    if (length - i > 0) {
        const unsigned char tail[3] = {input[i], length - i > 1 ? input[i + 1] : static_cast<unsigned char>(0), 0};
        char group[4];
        encodeGroup(tail, group);
        put(group[0]);
        put(group[1]);
        put(length - i > 1 ? group[2] : '=');
        put('=');
    }
    if (lineBreaks && column > 0) *out++ = '\n';
    *out = 0;
    return static_cast<int>(out - output);
}

int base64Decode(const char* input, unsigned char* output, const unsigned char* reverseTable) {
    const unsigned char* table = reverseTable ? reverseTable : kReverse.values;
    const auto* in = reinterpret_cast<const unsigned char*>(input);
    unsigned char* out = output;
    uint32_t group = 0;
    int count = 0;
    // Reading runs ahead of writing (four characters give three bytes), so in-place is safe.
    for (;; ++in) {
        const unsigned char v = *in ? table[*in] : 64;
        if (v >= 64) break;
        group = (group << 6) | v;
        if (++count == 4) {
            *out++ = static_cast<unsigned char>(group >> 16);
            *out++ = static_cast<unsigned char>(group >> 8);
            *out++ = static_cast<unsigned char>(group);
            group = 0;
            count = 0;
        }
    }
    if (count == 2) {
        *out++ = static_cast<unsigned char>(group >> 4);
    } else if (count == 3) {
        *out++ = static_cast<unsigned char>(group >> 10);
        *out++ = static_cast<unsigned char>(group >> 2);
    }
    *out = 0;
    return static_cast<int>(out - output);
}

}  // namespace Fulgor
