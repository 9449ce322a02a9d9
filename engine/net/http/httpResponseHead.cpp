// see httpResponseHead.h
#include "net/http/httpResponseHead.h"

#include <cstdlib>
#include <cstring>

#include "net/asciiText.h"
#include "net/http/httpResponse.h"

namespace Fulgor::detail {
namespace {

// Reads the head of a response and extracts the status code, the body framing, the redirect target
// and the header list. readResponseHead gathers the raw lines up to and including the empty one;
// parseResponseHead and collectResponseHeaders then each walk those bytes through forEachHeader.
// The parsed location points into the head buffer, which must therefore outlive it, while the
// collected headers are copies.
constexpr int64_t kLargestLength = INT64_MAX;


bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A line holding nothing but carriage returns before its line feed ends the head.
bool isEmptyLine(const char* line, int length) {
    // The length counts the line feed, so "\r\n" has one character to check and a bare "\n" none.
    for (int i = 0; i < length - 1; ++i) {
        if (line[i] != '\r') return false;
    }
    return true;
}

// One header line of the head: [begin, colon) is the key, (colon, end) the value without its line
// end.
struct HeaderLine {
    const char* begin;
    const char* colon;
    const char* end;
};

bool keyIs(const HeaderLine& line, const char* lowerName) {
    const size_t length = static_cast<size_t>(line.colon - line.begin);
    // Without the length check a key that is only the beginning of the name would match.
    if (std::strlen(lowerName) != length) return false;
    for (size_t i = 0; i < length; ++i) {
        if (lowered(line.begin[i]) != lowerName[i]) return false;
    }
    return true;
}

// Calls visit for every header line with a colon after its first character; stops at the empty
// line. visit returns false to stop early (then so does this).
template <typename Visit>
bool forEachHeader(const char* head, size_t length, Visit visit) {
    const char* end = head + length;
    // The first line is the status line, so the walk starts behind its line feed.
    const char* line = static_cast<const char*>(std::memchr(head, '\n', length));
    if (line == nullptr) return true;
    for (++line; line < end;) {
        const char* feed = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
        // A last line without a line feed ends where the head ends.
        const char* lineEnd = feed != nullptr ? feed : end;
        const char* valueEnd = lineEnd;
        while (valueEnd > line && valueEnd[-1] == '\r') --valueEnd;
        if (valueEnd == line) break;  // the empty line
        const char* colon = static_cast<const char*>(std::memchr(line, ':', static_cast<size_t>(valueEnd - line)));
        // A line without a colon, or with nothing before it, is skipped rather than treated as an
        // error.
        if (colon != nullptr && colon != line && !visit(HeaderLine{line, colon, valueEnd})) return false;
        line = lineEnd + 1;
    }
    return true;
}

// The value with the blanks around it dropped.
void trimValue(const HeaderLine& line, const char** begin, const char** end) {
    *begin = line.colon + 1;
    *end = line.end;
    while (*begin < *end && isBlank(**begin)) ++*begin;
    while (*end > *begin && isBlank((*end)[-1])) --*end;
}

// Decimal digits only, at least one, without overflow.
bool parseLength(const HeaderLine& line, int64_t* value) {
    const char* at = nullptr;
    const char* end = nullptr;
    trimValue(line, &at, &end);
    if (at == end) return false;
    int64_t result = 0;
    for (; at < end; ++at) {
        if (*at < '0' || *at > '9') return false;
        const int digit = *at - '0';
        // Tests before multiplying, as signed overflow is undefined. After 922337203685477580 a 7
        // still fits and gives INT64_MAX, while an 8 is refused.
        if (result > (kLargestLength - digit) / 10) return false;
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}

// Whether the last coding of a Transfer-Encoding value is "chunked".
bool endsWithChunked(const HeaderLine& line) {
    const char* begin = nullptr;
    const char* end = nullptr;
    trimValue(line, &begin, &end);
    // Walks back to the last comma, then over the blanks behind it: "gzip, chunked" leaves
    // "chunked" and passes, "chunked, gzip" leaves "gzip" and fails.
    const char* comma = end;
    while (comma > begin && comma[-1] != ',') --comma;
    while (comma < end && isBlank(*comma)) ++comma;
    static constexpr char kChunked[] = "chunked";
    if (static_cast<size_t>(end - comma) != sizeof kChunked - 1) return false;
    for (size_t i = 0; i < sizeof kChunked - 1; ++i) {
        if (lowered(comma[i]) != kChunked[i]) return false;
    }
    return true;
}

bool parseStatusLine(const char* head, size_t length, int* code) {
    static constexpr char kVersion[] = "http/1.";
    constexpr size_t kVersionLength = sizeof kVersion - 1;
    // "HTTP/1.1 200" takes 12 characters, and the one after the code is read too.
    if (length < 13) return false;
    for (size_t i = 0; i < kVersionLength; ++i) {
        if (lowered(head[i]) != kVersion[i]) return false;
    }
    if ((head[7] != '0' && head[7] != '1') || head[8] != ' ') return false;
    int value = 0;
    for (size_t i = 9; i < 12; ++i) {
        if (head[i] < '0' || head[i] > '9') return false;
        value = value * 10 + (head[i] - '0');
    }
    // Keeps a longer number such as 2000 from passing as 200. A line end may follow directly, so
    // the reason phrase is optional.
    if (head[12] != ' ' && head[12] != '\r' && head[12] != '\n') return false;
    if (value < 100 || value > 599) return false;
    *code = value;
    return true;
}

}  // namespace

int readResponseHead(httpInput& input, char* head, int* length, int timeoutSeconds) {
    // One deadline covers the whole head, so a server sending line by line cannot extend the wait
    // with each line.
    const auto deadline = httpInput::Clock::now() + std::chrono::seconds(timeoutSeconds);
    int used = 0;
    for (;;) {
        // The room shrinks by what is already used, which limits the head as a whole and not each
        // line; head must hold kMaxResponseHeadBytes + 1 bytes.
        const int got = input.readLine(head + used, kMaxResponseHeadBytes + 1 - used, deadline);
        if (got == kHttpLineTooLong) return httpStatus::InvalidResponse;
        if (got <= 0) return httpStatus::NetworkError;
        // An empty first line does not end the head; it stays in the buffer, and parseStatusLine
        // then rejects it.
        const bool ends = used > 0 && isEmptyLine(head + used, got);
        used += got;
        if (ends) break;
    }
    *length = used;
    return 0;
}

int parseResponseHead(const char* head, size_t length, httpResponseHead* out) {
    // Filled locally, so out is untouched when the head is refused.
    httpResponseHead result;
    if (!parseStatusLine(head, length, &result.code)) return httpStatus::InvalidResponse;
    bool transferEncoding = false;
    bool lengthValid = true;
    forEachHeader(head, length, [&](const HeaderLine& line) {
        if (keyIs(line, "transfer-encoding")) {
            transferEncoding = true;
            // With several such lines the last one decides, as if their values were joined into
            // one list.
            result.chunked = endsWithChunked(line);
        } else if (keyIs(line, "content-length")) {
            int64_t value = 0;
            // Repeated lengths must agree: 5 and 5 pass, 5 and 6 do not. A list such as "5, 5" in
            // one line fails at the comma.
            if (!parseLength(line, &value) || (result.contentLength >= 0 && result.contentLength != value))
                lengthValid = false;
            else
                result.contentLength = value;
        } else if (keyIs(line, "location") && result.location == nullptr) {
            // The first Location counts. Its value is not trimmed, so a blank after the colon is
            // part of it.
            result.location = line.colon + 1;
            result.locationLength = static_cast<size_t>(line.end - result.location);
        }
        return true;
    });
    // Judged only after all lines are seen, because the two headers may come in either order.
    // Transfer-Encoding overrides any Content-Length, even an invalid one; if its last coding is
    // not chunked, the body runs until the connection closes.
    if (transferEncoding) {
        result.untilClose = !result.chunked;
        result.contentLength = -1;
    } else if (!lengthValid) {
        return httpStatus::InvalidResponse;
    }
    *out = result;
    return 0;
}

// Returns false when memory runs out; nodes added before that stay in the list for the caller to
// free.
bool collectResponseHeaders(const char* head, size_t length, httpData** list) {
    return forEachHeader(head, length, [list](const HeaderLine& line) {
        char* key = strndup(line.begin, static_cast<size_t>(line.colon - line.begin));
        char* value = strndup(line.colon + 1, static_cast<size_t>(line.end - line.colon - 1));
        // One of the two copies may have succeeded, so both are freed; free ignores a null.
        if (key == nullptr || value == nullptr) {
            std::free(key);
            std::free(value);
            return false;
        }
        // The node takes over both strings, and a failed append frees them itself, so freeing them
        // here would be a double free.
        return appendHttpData(list, key, httpDataModeOwnedToo, value, httpDataModeOwnedToo) != nullptr;
    });
}

}  // namespace Fulgor::detail
