// JSON text to tree (see Json.h).
//
// IMPLEMENTATION NOTES
// Recursive descent over a zero-terminated text. Bytes 1 to 32 count as white space everywhere.
// Each array element / object member is linked into its parent before its value is read, so a
// failure leaves a partial tree attached to the root and parse releases it all at once.
//
// Numbers: the integer and fraction digits are collected into a buffer of at most
// maxNumberDigits digits; the value is rebuilt from the digits and the decimal point position P
// (integer digit count plus exponent). Integer results saturate at the 64-bit limits instead of
// overflowing, and the exponent saturates, so no input reaches undefined arithmetic.
//
// Strings: a first pass finds the closing quotation mark; the copy never reads past that mark and
// writes at most one byte per character it consumes (an escape pair gives 1, \uXXXX at most 3,
// a surrogate pair's twelve characters 4), so a buffer of the quoted length plus one holds it.
#include "foundation/Json.h"
#include "foundation/JsonDetail.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace Fulgor {
namespace {

constexpr int maxNumberDigits = 43;
// |exponent| beyond this cannot change the outcome of any rule below, and keeps P in range.
constexpr int exponentSaturation = 100000000;

const char* skipWhiteSpace(const char* text) {
    while (*text != '\0' && static_cast<unsigned char>(*text) <= 32) text++;
    return text;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hexadecimal digits at text (which must hold at least four characters before end), or -1.
int readHex4(const char* text) {
    int value = 0;
    for (int i = 0; i < 4; i++) {
        const int digit = hexValue(text[i]);
        if (digit < 0) return -1;
        value = (value << 4) | digit;
    }
    return value;
}

// Magnitude accumulated with saturation: once it passes 2^64 - 1 it stays saturated.
struct Magnitude {
    uint64_t value = 0;
    bool saturated = false;

    void appendDigit(int digit) {
        if (saturated) return;
        if (value > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(digit)) / 10) {
            saturated = true;
            return;
        }
        value = value * 10 + static_cast<uint64_t>(digit);
    }
    void timesTen() { appendDigit(0); }
};

// The signed 64-bit integer of a magnitude, saturated at the limits.
long long toSignedInteger(const Magnitude& magnitude, bool negative) {
    constexpr uint64_t largest = static_cast<uint64_t>(std::numeric_limits<long long>::max());
    if (negative) {
        if (magnitude.saturated || magnitude.value > largest + 1) return std::numeric_limits<long long>::min();
        if (magnitude.value == largest + 1) return std::numeric_limits<long long>::min();
        return -static_cast<long long>(magnitude.value);
    }
    if (magnitude.saturated || magnitude.value > largest) return std::numeric_limits<long long>::max();
    return static_cast<long long>(magnitude.value);
}

// 10^-1 ... 10^-17: the place values of fraction digits that count.
constexpr double negativePowersOfTen[18] = {1.0,   1e-1,  1e-2,  1e-3,  1e-4,  1e-5,
                                            1e-6,  1e-7,  1e-8,  1e-9,  1e-10, 1e-11,
                                            1e-12, 1e-13, 1e-14, 1e-15, 1e-16, 1e-17};

const char* parseNumber(json* item, const char* text) {
    bool negative = false;
    if (*text == '-') {
        negative = true;
        text++;
    }
    unsigned char digits[maxNumberDigits];
    int count = 0;
    int integerDigits = 0;

    if (*text == '0') {  // a leading zero is the whole integer part
        digits[count++] = 0;
        integerDigits = 1;
        text++;
    } else {
        while (isDigit(*text)) {
            if (count == maxNumberDigits) {
                // 44 or more integer digits: the limit of the sign; the number ends after them.
                while (isDigit(*text)) text++;
                item->type = json::JSON_Integer;
                item->intValue = negative ? std::numeric_limits<long long>::min()
                                          : std::numeric_limits<long long>::max();
                return text;
            }
            digits[count++] = static_cast<unsigned char>(*text++ - '0');
        }
        integerDigits = count;
    }

    bool hasPoint = false;
    if (*text == '.') {
        hasPoint = true;
        text++;
        while (isDigit(*text)) {
            if (count == maxNumberDigits) {
                // Too many digits with the fraction: the largest finite double.
                while (isDigit(*text)) text++;
                item->type = json::JSON_Double;
                item->doubleValue = negative ? -std::numeric_limits<double>::max()
                                             : std::numeric_limits<double>::max();
                return text;
            }
            digits[count++] = static_cast<unsigned char>(*text++ - '0');
        }
    }

    bool hasExponent = false;
    int exponent = 0;
    if (*text == 'e' || *text == 'E') {
        hasExponent = true;
        text++;
        bool negativeExponent = false;
        if (*text == '+' || *text == '-') negativeExponent = *text++ == '-';
        while (isDigit(*text)) {
            if (exponent < exponentSaturation) exponent = exponent * 10 + (*text - '0');
            text++;
        }
        if (exponent > exponentSaturation) exponent = exponentSaturation;
        if (negativeExponent) exponent = -exponent;
    }

    if (count == 0) {  // no digit at all ("-", "-.", "-e5"): the integer 0
        item->type = json::JSON_Integer;
        item->intValue = 0;
        return text;
    }

    if (!hasPoint && !hasExponent) {
        Magnitude magnitude;
        for (int j = 0; j < count; j++) magnitude.appendDigit(digits[j]);
        item->type = json::JSON_Integer;
        item->intValue = toSignedInteger(magnitude, negative);
        return text;
    }

    const int point = integerDigits + exponent;  // P
    double value = 0.0;
    if (point < 0) {
        // Only digits whose place value is at least 10^-17 count.
        for (int j = 0; j < count; j++) {
            const int power = point - j - 1;
            if (power < -17) break;
            value += digits[j] * negativePowersOfTen[-power];
        }
        item->type = json::JSON_Double;
        item->doubleValue = negative ? -value : value;
        return text;
    }

    if (point < count) {
        bool fractionIsZero = true;
        for (int j = point; j < count; j++) fractionIsZero = fractionIsZero && digits[j] == 0;
        if (fractionIsZero) {
            Magnitude magnitude;
            for (int j = 0; j < point; j++) magnitude.appendDigit(digits[j]);
            item->type = json::JSON_Integer;
            item->intValue = toSignedInteger(magnitude, negative);
            return text;
        }
        // Integer part exactly in 64 bits where it fits, in double precision beyond that.
        Magnitude magnitude;
        for (int j = 0; j < point; j++) magnitude.appendDigit(digits[j]);
        if (!magnitude.saturated) {
            value = static_cast<double>(magnitude.value);
        } else {
            for (int j = 0; j < point; j++) value = value * 10.0 + digits[j];
        }
        for (int k = 0; k < 17 && point + k < count; k++) {
            value += digits[point + k] * negativePowersOfTen[k + 1];
        }
        item->type = json::JSON_Double;
        item->doubleValue = negative ? -value : value;
        return text;
    }

    // P >= b: all digits times 10^(P - b), saturating.
    Magnitude magnitude;
    for (int j = 0; j < count; j++) magnitude.appendDigit(digits[j]);
    if (magnitude.value != 0) {
        for (int k = point - count; k > 0 && !magnitude.saturated; k--) magnitude.timesTen();
    }
    item->type = json::JSON_Integer;
    item->intValue = toSignedInteger(magnitude, negative);
    return text;
}

// Writes a code point as UTF-8 (1 to 4 bytes); returns the new output position.
char* writeUtf8(char* out, uint32_t codePoint) {
    if (codePoint < 0x80) {
        *out++ = static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        *out++ = static_cast<char>(0xC0 | (codePoint >> 6));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (codePoint >> 12));
        *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (codePoint >> 18));
        *out++ = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    return out;
}

// Reads the string after the opening quotation mark at text into a new heap text. Returns the
// position after the closing quotation mark (or the end of the text), or null when memory runs
// out.
const char* parseStringText(const char* text, char** result) {
    const char* start = text + 1;
    // First pass: the closing quotation mark. A backslash and the character after it go as a pair
    // (an escaped quotation mark does not end the string); a backslash at the very end of the
    // text ends it.
    const char* end = start;
    while (*end != '\0' && *end != '"') {
        if (*end == '\\' && end[1] != '\0') end++;
        end++;
    }
    char* output = static_cast<char*>(std::malloc(static_cast<size_t>(end - start) + 1));
    if (output == nullptr) return nullptr;

    char* out = output;
    const char* p = start;
    while (p < end) {
        if (*p != '\\') {
            *out++ = *p++;
            continue;
        }
        // p[1] exists and lies before end (the first pass kept escape pairs within the string).
        if (p + 1 >= end) break;
        const char escaped = p[1];
        switch (escaped) {
            case 'b': *out++ = '\b'; p += 2; continue;
            case 'f': *out++ = '\f'; p += 2; continue;
            case 'n': *out++ = '\n'; p += 2; continue;
            case 'r': *out++ = '\r'; p += 2; continue;
            case 't': *out++ = '\t'; p += 2; continue;
            case 'u': break;
            default: *out++ = escaped; p += 2; continue;
        }
        // \uXXXX. No skip goes past the end of the string.
        if (end - p < 6) break;
        const int first = readHex4(p + 2);
        p += 6;
        if (first <= 0) continue;                       // invalid digits or code point 0
        if (first >= 0xDC00 && first <= 0xDFFF) continue;  // lone low surrogate
        if (first >= 0xD800 && first <= 0xDBFF) {
            if (end - p < 2 || p[0] != '\\' || p[1] != 'u') continue;  // high surrogate alone
            if (end - p < 6) break;
            const int second = readHex4(p + 2);
            p += 6;
            if (second < 0xDC00 || second > 0xDFFF) continue;  // not a pair: both write nothing
            const uint32_t codePoint = 0x10000 + ((static_cast<uint32_t>(first & 0x3FF) << 10) |
                                                  static_cast<uint32_t>(second & 0x3FF));
            out = writeUtf8(out, codePoint);
            continue;
        }
        out = writeUtf8(out, static_cast<uint32_t>(first));
    }
    *out = '\0';
    *result = output;
    return *end == '"' ? end + 1 : end;
}

const char* parseValue(json* item, const char* text, int depth);

const char* parseString(json* item, const char* text) {
    char* value = nullptr;
    const char* after = parseStringText(text, &value);
    if (after == nullptr) return nullptr;
    item->type = json::JSON_String;
    item->stringValue = value;
    return after;
}

using detail::keysEqual;
using detail::newNode;

const char* parseArray(json* item, const char* text, int depth) {
    item->type = json::JSON_Array;
    if (depth >= json::maxParseDepth) return nullptr;
    text = skipWhiteSpace(text + 1);
    if (*text == ']') return text + 1;

    json* last = nullptr;
    for (;;) {
        json* element = newNode();
        if (element == nullptr) return nullptr;
        if (last == nullptr) {
            item->child = element;
        } else {
            last->next = element;
            element->prev = last;
        }
        last = element;
        text = parseValue(element, skipWhiteSpace(text), depth + 1);
        if (text == nullptr) return nullptr;
        text = skipWhiteSpace(text);
        if (*text == ']') return text + 1;
        if (*text != ',') return nullptr;
        text++;
    }
}

const char* parseObject(json* item, const char* text, int depth) {
    item->type = json::JSON_Object;
    if (depth >= json::maxParseDepth) return nullptr;
    text = skipWhiteSpace(text + 1);
    if (*text == '}') return text + 1;

    json* last = nullptr;
    for (;;) {
        json* member = newNode();
        if (member == nullptr) return nullptr;
        if (last == nullptr) {
            item->child = member;
        } else {
            last->next = member;
            member->prev = last;
        }
        text = skipWhiteSpace(text);
        if (*text != '"') {
            if (last == nullptr) item->child = nullptr; else last->next = nullptr;
            std::free(member);
            return nullptr;
        }
        text = parseStringText(text, &member->key);
        if (text == nullptr) {
            if (last == nullptr) item->child = nullptr; else last->next = nullptr;
            std::free(member);
            return nullptr;
        }
        text = skipWhiteSpace(text);
        if (*text != ':') return nullptr;
        text = parseValue(member, skipWhiteSpace(text + 1), depth + 1);
        if (text == nullptr) return nullptr;
        text = skipWhiteSpace(text);

        // The first member with a key wins; a later one with the same key (any case) is dropped.
        bool duplicateKey = false;
        for (json* earlier = item->child; earlier != member; earlier = earlier->next) {
            if (keysEqual(earlier->key, member->key)) {
                duplicateKey = true;
                break;
            }
        }
        if (duplicateKey) {
            if (last == nullptr) item->child = nullptr; else last->next = nullptr;
            member->dealloc();
        } else {
            last = member;
        }

        if (*text == '}') return text + 1;
        if (*text != ',') return nullptr;
        text++;
    }
}

const char* parseValue(json* item, const char* text, int depth) {
    if (text == nullptr) return nullptr;
    if (std::strncmp(text, "null", 4) == 0) {
        item->type = json::JSON_Null;
        return text + 4;
    }
    if (std::strncmp(text, "false", 5) == 0) {
        item->type = json::JSON_Bool;
        item->boolValue = 0;
        return text + 5;
    }
    if (std::strncmp(text, "true", 4) == 0) {
        item->type = json::JSON_Bool;
        item->boolValue = 1;
        return text + 4;
    }
    if (*text == '"') return parseString(item, text);
    if (*text == '-' || isDigit(*text)) return parseNumber(item, text);
    if (*text == '[') return parseArray(item, text, depth);
    if (*text == '{') return parseObject(item, text, depth);
    return nullptr;
}

}  // namespace

json* json::parse(const char* text, const char** parseEnd, bool requireEnd) {
    if (text == nullptr) return nullptr;
    json* root = newNode();
    if (root == nullptr) return nullptr;
    const char* end = parseValue(root, skipWhiteSpace(text), 0);
    if (end != nullptr && requireEnd) {
        end = skipWhiteSpace(end);
        if (*end != '\0') end = nullptr;
    }
    if (end == nullptr) {
        root->dealloc();
        return nullptr;
    }
    if (parseEnd != nullptr) *parseEnd = end;
    return root;
}

}  // namespace Fulgor
