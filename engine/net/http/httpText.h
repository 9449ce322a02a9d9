#pragma once
// Text helpers of the HTTP client: the growable text that composes request heads, formatting into
// a new buffer, form encoding and a case-insensitive search.
// Thread: any but the audio thread (they allocate). No state is shared.
#include <cstdint>

#include "net/http/httpRequest.h"

namespace Fulgor {

// A growable, zero-terminated text. Starts with a capacity of 1024 bytes and an empty text
// (buffer null when that allocation failed; every append then fails).
struct FulgString {
    uint32_t length;
    uint32_t capacity;
    char* buffer;

    FulgString();
    ~FulgString();
    FulgString(const FulgString&) = delete;
    FulgString& operator=(const FulgString&) = delete;

    // Formats at the end of the text. sizeHint is the expected length of the addition: when
    // hint + length reaches the capacity, the buffer first grows to that sum rounded up to a
    // multiple of 1024; a hint that falls short makes it grow further. False when the buffer
    // cannot grow (the text is unchanged) or the format fails (the text is emptied).
    [[nodiscard]] bool append(uint32_t sizeHint, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Appends length bytes as they are (zero bytes included); false when the buffer cannot grow.
    [[nodiscard]] bool appendBytes(const char* bytes, uint32_t count);

private:
    [[nodiscard]] bool reserve(uint64_t total);
};

// Formats into a new buffer of maximumLength + 8 bytes; on success frees *text and stores the new
// one there (cut to fit when longer). False when the allocation fails (*text stays).
[[nodiscard]] bool printToString(char** text, int maximumLength, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// key=value pairs joined by "&", both sides percent-encoded (blanks as "+" when blankAsPlus, else
// "%20"). A new text (free() it), or null for an empty list or a failed allocation. Nodes with a
// null key or value count as empty text.
[[nodiscard]] char* urlencodedData(const httpData* form, bool blankAsPlus);

// The first place in text where the lower-case pattern occurs when text's upper-case ASCII
// letters are lowered; null when absent (or either is null).
[[nodiscard]] const char* stringFindCaseInsensitive(const char* text, const char* lowerCasePattern);

}  // namespace Fulgor
