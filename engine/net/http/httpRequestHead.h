#pragma once
// The request as it goes on the wire: the part every hop shares (cache and encoding lines, the
// body part) composed once, and each hop's head around it (request line, Host, header lines).
//
// IMPLEMENTATION NOTES
// - Body part, by the first case that applies: a file upload as multipart/form-data (the form
//   fields first, then the file as "userfile"); the custom content with its type, sent by its
//   length (binary bytes included); the form fields url-encoded; otherwise no body. GET and
//   DELETE with form fields send them in the query instead ("&" joins them to a query the URL
//   already has).
// - The multipart boundary is random per request (kernel entropy), so no file or field can hold
//   it by design. The upload is not held in memory: each hop streams it from the start of the
//   file with the closing delimiter after it.
// - Text that the head carries is checked first: a method or header name that is not a token, a
//   header value or content type holding CR, LF or NUL, or a multipart name or file name that
//   would leave its quotes refuses the request (nothing is sent).
// - Authorization, Proxy-Authorization and Cookie lines go only to the origin of the request's
//   own URL, never to another host a redirect leads to.
// Thread: the sending thread. Allocates.
#include <cstdint>
#include <cstdio>
#include <string>

#include "net/http/httpText.h"
#include "net/http/httpUrl.h"
#include "net/http/httpRequest.h"

namespace Fulgor::detail {

struct httpRequestBody {
    FulgString tail;        // from the cache line to the end of the head, custom content included
    std::string query;      // form fields of GET and DELETE, percent-encoded
    FILE* file = nullptr;   // the upload, sent after the head
    int64_t fileSize = 0;
    std::string closing;    // the multipart closing delimiter, sent after the file

    httpRequestBody() = default;
    ~httpRequestBody();
    httpRequestBody(const httpRequestBody&) = delete;
    httpRequestBody& operator=(const httpRequestBody&) = delete;
};

// 0, or httpStatus::OutOfMemory, FileError (the upload cannot be opened or sized) or
// RequestRefused.
[[nodiscard]] int composeRequestBody(const httpRequest& request, httpRequestBody* body);

// The whole head of one hop into head (which starts empty). withCredentials: whether the
// request's Authorization, Proxy-Authorization and Cookie lines go along. 0, or
// httpStatus::OutOfMemory or RequestRefused.
[[nodiscard]] int composeRequestHead(const httpRequest& request, const httpUrl& url, const httpRequestBody& body,
                                     bool withCredentials, FulgString* head);

}  // namespace Fulgor::detail
