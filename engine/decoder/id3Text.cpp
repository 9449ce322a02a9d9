// see id3Text.h
#include "decoder/id3Text.h"

#include <cstdlib>
#include <cstring>

#include "foundation/ByteOrder.h"

namespace Fulgor {

// Turns raw tag bytes into sizes and UTF-8 strings. The text functions pick a conversion by the
// encoding byte or type number, and the UTF-16 forms of both share one converter. Each string is
// malloc'd for its worst case and zero-terminated, so callers must check for null and free it.
uint32_t id3PackedLength(int version, const unsigned char* b, bool isTagHeader) {
    uint32_t value;
    if (version == 3 && !isTagHeader) {
        value = readBE32(b);
    } else if (version == 4 && ((b[0] | b[1] | b[2] | b[3]) & 0x80) != 0) {
        // A synchsafe byte never has its top bit set, so a single set bit shows that the size is a
        // plain integer. This branch takes version 4 tag headers as well as frames.
        value = readBE32(b);
    } else if (version == 2 && !isTagHeader) {
        value = readBE24(b);
    } else {
        // Each byte carries seven bits: 00 00 02 01 gives 2 * 128 + 1 = 257.
        value = ((uint32_t(b[0]) * 128 + b[1]) * 128 + b[2]) * 128 + b[3];
    }
    return value > ID3MaximumSize ? ID3MaximumSize : value;
}

namespace {

// Appends one UTF-16 unit as UTF-8; surrogates and 0xFFFF are dropped.
char* putUnit(char* out, uint32_t unit) {
    // 0x20AC takes the last branch and becomes E2 82 AC, the three-byte maximum that sizes the
    // buffer in utf16ToUtf8.
    if (unit < 0x80) {
        *out++ = static_cast<char>(unit);
    } else if (unit < 0x800) {
        *out++ = static_cast<char>(0xC0 | (unit >> 6));
        *out++ = static_cast<char>(0x80 | (unit & 0x3F));
    } else if (unit == 0xFFFF || (unit >= 0xD800 && unit <= 0xDFFF)) {
        // dropped
    } else {
        *out++ = static_cast<char>(0xE0 | (unit >> 12));
        *out++ = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (unit & 0x3F));
    }
    return out;
}

// Reads up to 2 * count bytes, so the caller must have checked that they exist.
char* utf16ToUtf8(const unsigned char* units, int count, bool bigEndian) {
    if (count < 0) count = 0;
    char* text = static_cast<char*>(std::malloc(size_t(count) * 3 + 1));
    if (text == nullptr) return nullptr;
    char* out = text;
    for (int i = 0; i < count; ++i) {
        const unsigned char* p = units + 2 * i;
        const uint32_t unit = bigEndian ? readBE16(p) : readLE16(p);
        if (unit == 0) break;
        out = putUnit(out, unit);
    }
    *out = 0;
    return text;
}

}  // namespace

char* id3TextToUtf8(const unsigned char* data, int bytes) {
    if (data == nullptr || bytes < 3) return nullptr;
    const unsigned char encoding = data[0];
    if (encoding == 1 || encoding == 2) {
        const int headerBytes = encoding == 1 ? 3 : 1;  // encoding byte (+ byte-order mark)
        if (bytes < (encoding == 1 ? 6 : 4)) return nullptr;
        int count = (bytes - 2) / 2;
        const int whole = (bytes - headerBytes) / 2;
        // With encoding 1, 6 bytes give a count of 2, but only one whole unit follows the 3 header
        // bytes; taking the lower figure avoids reading past the payload.
        if (count > whole) count = whole;
        // With encoding 1, anything but an FE FF mark is read as little-endian.
        const bool bigEndian = encoding == 2 || (data[1] == 0xFE && data[2] == 0xFF);
        return utf16ToUtf8(data + headerBytes, count, bigEndian);
    }
    const int count = bytes - 1;
    if (encoding == 3) {
        // UTF-8 (ID3v2.4): already the output form. Read as ISO-8859-1 it would be encoded twice.
        char* text = static_cast<char*>(std::malloc(size_t(count) + 1));
        if (text == nullptr) return nullptr;
        const size_t length = strnlen(reinterpret_cast<const char*>(data + 1), size_t(count));
        std::memcpy(text, data + 1, length);
        text[length] = 0;
        return text;
    }
    // An ISO-8859-1 byte grows to two bytes at most: E9 becomes C3 A9.
    char* text = static_cast<char*>(std::malloc(size_t(count) * 2 + 1));
    if (text == nullptr) return nullptr;
    char* out = text;
    for (int i = 1; i <= count; ++i) {
        const unsigned char c = data[i];
        if (c == 0) break;
        if (c < 0x80) {
            *out++ = static_cast<char>(c);
        } else {
            *out++ = static_cast<char>(0xC0 | (c >> 6));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    *out = 0;
    return text;
}

char* qtMetaDup(const unsigned char* bytes, int type, int byteCount) {
    if (bytes == nullptr || byteCount < 0) return nullptr;
    // Unlike the ID3 conversions this copies zero bytes too, and a byteCount of 0 gives an empty
    // string rather than null.
    if (type == 1) {
        char* text = static_cast<char*>(std::malloc(size_t(byteCount) + 1));
        if (text == nullptr) return nullptr;
        std::memcpy(text, bytes, size_t(byteCount));
        text[byteCount] = 0;
        return text;
    }
    // The halving drops an odd last byte.
    if (type == 2) return utf16ToUtf8(bytes, byteCount / 2, true);
    return nullptr;
}

}  // namespace Fulgor
