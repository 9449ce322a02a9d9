// see net/http/httpText.h
#include "net/http/httpText.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/asciiText.h"
#include "net/urlCoding.h"

namespace Fulgor {
namespace {

constexpr uint32_t kGrowthStep = 1024;
// Also keeps reserve's rounding within uint32_t: the largest total rounds up to 0x80000000.
constexpr uint64_t kLargestText = 0x7FFFFFFF;  // lengths travel as int on the wire functions


}  // namespace

FulgString::FulgString()
    : length(0), capacity(kGrowthStep), buffer(static_cast<char*>(std::malloc(kGrowthStep))) {
    // A capacity of 0 goes with a null buffer, and reserve then refuses every request.
    if (buffer != nullptr) buffer[0] = 0;
    else capacity = 0;
}

FulgString::~FulgString() { std::free(buffer); }

bool FulgString::reserve(uint64_t total) {
    if (buffer == nullptr || total > kLargestText) return false;
    // Strictly less, because the byte after the text is needed for the terminator. With 1000 bytes
    // held and 24 more asked for, total is 1024, so a full 1024-byte buffer grows to 2048.
    if (total < capacity) return true;
    const uint64_t rounded = (total / kGrowthStep + 1) * kGrowthStep;
    // The result goes to a local first: when realloc fails, the old block is still valid and still
    // owned by buffer.
    auto* grown = static_cast<char*>(std::realloc(buffer, rounded));
    if (grown == nullptr) return false;
    buffer = grown;
    capacity = static_cast<uint32_t>(rounded);
    return true;
}

bool FulgString::append(uint32_t sizeHint, const char* format, ...) {
    if (!reserve(static_cast<uint64_t>(sizeHint) + length)) return false;
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    // The first vsnprintf uses up arguments, so a second pass needs its own copy, ended on each
    // path.
    va_copy(again, arguments);
    int written = std::vsnprintf(buffer + length, capacity - length, format, arguments);
    va_end(arguments);
    if (written >= 0 && static_cast<uint64_t>(written) >= capacity - length) {
        // The hint fell short: grow to the real size and format again.
        if (!reserve(static_cast<uint64_t>(written) + length)) {
            // The cut-off first attempt has already written past length; putting the terminator
            // back restores the old text.
            buffer[length] = 0;
            va_end(again);
            return false;
        }
        written = std::vsnprintf(buffer + length, capacity - length, format, again);
    }
    va_end(again);
    if (written < 0) {
        length = 0;
        buffer[0] = 0;
        return false;
    }
    length += static_cast<uint32_t>(written);
    return true;
}

bool FulgString::appendBytes(const char* bytes, uint32_t count) {
    if (!reserve(static_cast<uint64_t>(count) + length)) return false;
    if (count > 0) std::memcpy(buffer + length, bytes, count);
    length += count;
    buffer[length] = 0;
    return true;
}

bool printToString(char** text, int maximumLength, const char* format, ...) {
    if (maximumLength < 0) maximumLength = 0;
    // The spare bytes leave room for the terminator even when maximumLength is 0. The cut falls at
    // the buffer's size, so up to maximumLength + 7 characters can survive.
    const size_t bytes = static_cast<size_t>(maximumLength) + 8;
    auto* formatted = static_cast<char*>(std::malloc(bytes));
    if (formatted == nullptr) return false;
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(formatted, bytes, format, arguments);
    va_end(arguments);
    if (written < 0) formatted[0] = 0;
    // Freed only after formatting, so the arguments may point into the old text.
    std::free(*text);
    *text = formatted;
    return true;
}

char* urlencodedData(const httpData* form, bool blankAsPlus) {
    if (form == nullptr) return nullptr;
    size_t joined = 0;
    for (const httpData* node = form; node != nullptr; node = node->next) {
        // The 2 covers the "=" and the "&" of each pair.
        joined += (node->key ? std::strlen(node->key) : 0) + (node->value ? std::strlen(node->value) : 0) + 2;
    }
    // Keeps joined * 3 + 1 within kLargestText; a longer form gives null, just as a failed
    // allocation does.
    if (joined > kLargestText / 3) return nullptr;
    // Room for each byte to become "%XX". For the single pair a, "b c", joined is 1 + 3 + 2 = 6
    // and 19 bytes are allocated, while "a=b%20c" needs 8 with its terminator.
    auto* out = static_cast<char*>(std::malloc(joined * 3 + 1));
    if (out == nullptr) return nullptr;
    char* at = out;
    for (const httpData* node = form; node != nullptr; node = node->next) {
        if (node != form) *at++ = '&';
        at = urlEncode(node->key ? node->key : "", at, blankAsPlus);
        *at++ = '=';
        at = urlEncode(node->value ? node->value : "", at, blankAsPlus);
    }
    *at = 0;
    return out;
}

const char* stringFindCaseInsensitive(const char* text, const char* lowerCasePattern) {
    if (text == nullptr || lowerCasePattern == nullptr) return nullptr;
    // An empty pattern matches at the start, even in an empty text, which the loop would never
    // enter.
    if (*lowerCasePattern == 0) return text;
    for (; *text != 0; ++text) {
        size_t i = 0;
        while (lowerCasePattern[i] != 0 && lowered(text[i]) == lowerCasePattern[i]) ++i;
        if (lowerCasePattern[i] == 0) return text;
    }
    return nullptr;
}

}  // namespace Fulgor
