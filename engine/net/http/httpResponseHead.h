#pragma once
// The response head: reading it from a connection, and reading what the client acts on out of
// it (status, body framing, Location) and the header list the caller gets.
//
// IMPLEMENTATION NOTES
// - The head is the status line and the header lines up to the first empty line (a line of
//   nothing but carriage returns). It must fit kMaxResponseHeadBytes; a longer head is an invalid
//   response rather than a head cut short whose rest would be read as body.
// - Framing follows RFC 9112, section 6.3: a Transfer-Encoding whose last coding is "chunked"
//   means chunked (any Content-Length is then ignored); another Transfer-Encoding means the body
//   runs to the end of the connection; otherwise Content-Length, which must be decimal digits
//   only (64-bit, overflow-checked) and the same in every Content-Length line.
// - Keys are compared without regard to ASCII case and must match exactly ("Content-Length :"
//   is some other header).
// Thread: any. parseResponseHead does not allocate; collectResponseHeaders does.
#include <cstddef>
#include <cstdint>

#include "net/http/httpConnection.h"
#include "net/http/httpRequest.h"

namespace Fulgor::detail {

constexpr int kMaxResponseHeadBytes = 4096;

struct httpResponseHead {
    int code = 0;                   // 100..599
    bool chunked = false;
    bool untilClose = false;        // a Transfer-Encoding other than chunked
    int64_t contentLength = -1;     // -1: none (or ignored beside a Transfer-Encoding)
    const char* location = nullptr;  // the first Location value within the head, or null
    size_t locationLength = 0;
};

// Reads the head into head (kMaxResponseHeadBytes + 1 bytes; zero-terminated) within
// timeoutSeconds: 0 and its length, or httpStatus::NetworkError (the connection failed, timed out
// or closed first) or httpStatus::InvalidResponse (longer than kMaxResponseHeadBytes).
[[nodiscard]] int readResponseHead(httpInput& input, char* head, int* length, int timeoutSeconds);

// 0, or httpStatus::InvalidResponse for a status line other than "HTTP/1.0" or "HTTP/1.1", a blank
// and a three-digit code of 100..599, or a malformed or conflicting Content-Length.
[[nodiscard]] int parseResponseHead(const char* head, size_t length, httpResponseHead* out);

// Appends one node per header line that holds a colon after its first character: the key before
// the first colon and the value after it, unchanged but for its line end (both owned, mode 2).
// False when memory runs out.
[[nodiscard]] bool collectResponseHeaders(const char* head, size_t length, httpData** list);

}  // namespace Fulgor::detail
