#pragma once
// Fulgor::httpResponse: the result of one HTTP transfer (httpRequest::sendBlocking), and the
// transfer codes that stand in its statusCode beside the HTTP statuses.
//
// Where the body lands:
// - memory mode (no temporary folder, not streaming): `data` holds the body and a terminating
//   zero byte after it; `dataSizeBytes` counts the body bytes.
// - file mode (a temporary folder): `filePath` names a new file holding the body, which then
//   belongs to the caller (the response never removes it); `dataSizeBytes` is the Content-Length.
// - streaming mode: `data` is a reused 1 MiB buffer that holds the latest portion during the
//   transfer (`dataSizeBytes` its size); it is freed at the end, when `dataSizeBytes` becomes
//   `receivedBytes`.
// Thread: a response belongs to one thread at a time. Nothing here is for the audio thread.
#include <cstdint>

#include "net/http/httpRequest.h"

namespace Fulgor {

// Transfer codes (statusCodeToString gives their texts). Every other statusCode is the HTTP
// status of the final response.
namespace httpStatus {
constexpr int OutOfMemory = 1;
constexpr int FileError = 2;          // local file missing or unreadable, temporary file not written
constexpr int NetworkError = 3;       // connect, send or receive failed; a body cut short (over TLS
                                      // also one that ends without close_notify), too large, or stalled
constexpr int InvalidResponse = 4;    // malformed head or body framing, an unusable redirect, an
                                      // https server whose certificate does not verify
constexpr int TooManyRedirects = 5;
constexpr int Canceled = 6;           // the callback returned false
constexpr int Buffering = 7;          // progress report during the body
constexpr int OK = 200;
constexpr int RequestRefused = 400;   // the request itself is malformed: nothing was sent
}  // namespace httpStatus

struct httpResponse {
    char* data;                  // owned (see above)
    char* filePath;              // owned; for "file://" with a temporary folder, the local path
    int32_t dataSizeBytes;
    int32_t statusCode;          // an HTTP status, or a transfer code 1..7
    int32_t contentLengthBytes;  // the Content-Length header's value, 0 when absent
    int32_t receivedBytes;       // body bytes received so far
    httpData* headers;           // the final response's header lines, owned (mode 2)

    httpResponse();
    ~httpResponse();
    httpResponse(const httpResponse&) = delete;
    httpResponse& operator=(const httpResponse&) = delete;
};

}  // namespace Fulgor
