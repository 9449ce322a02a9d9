// see httpStatusText.h
#include "net/http/httpStatusText.h"

namespace Fulgor {

// Tests disjoint ranges, so the order of the checks does not matter. Codes outside them (0,
// negatives, 8..199, 600 and up) return defaultText exactly as passed, null included. The other
// results are string literals: they stay valid for the whole run and must not be freed.
const char* statusCodeToString(int code, const char* defaultText) {
    static constexpr const char* TransferTexts[] = {
        "Out of memory.",                        // 1
        "File open/read/write error.",           // 2
        "Network socket error. No internet?",    // 3
        "Invalid server response.",              // 4
        "Too many redirections.",                // 5
        "Canceled.",                             // 6
        "Buffering...",                          // 7
    };
    static constexpr const char* ClientErrorTexts[] = {
        "Bad request.", "Unauthorized.", "Payment required.", "Forbidden.", "Not found.",
        "Method not allowed.", "Not acceptable.", "Proxy authentication failed.", "Request timeout.",
        "Conflict.", "Gone.", "Length required.", "Precondition failed.", "Payload too large.",
        "URI too long.", "Unsupported media type.", "Range not satisfiable.", "Expectation failed.",
    };  // 400..417
    static constexpr const char* ServerErrorTexts[] = {
        "Server error.", "Not implemented.", "Bad gateway.", "Service unavailable.", "Gateway timeout.",
        "HTTP version not supported.",
    };  // 500..505
    // The bounds here must match the table's size, as nothing else guards the index. Code 4 reads
    // entry 3, "Invalid server response."
    if (code >= 1 && code <= 7) return TransferTexts[code - 1];
    if (code >= 200 && code <= 299) return "OK";
    if (code >= 300 && code <= 399) return "Redirection.";
    // 404 reads entry 4, "Not found."; 418..499 have no entry and share one general text below.
    if (code >= 400 && code <= 417) return ClientErrorTexts[code - 400];
    if (code >= 418 && code <= 499) return "Client error.";
    if (code >= 500 && code <= 505) return ServerErrorTexts[code - 500];
    if (code >= 506 && code <= 599) return "Server error.";
    return defaultText;
}

}  // namespace Fulgor
