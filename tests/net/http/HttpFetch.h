#pragma once
// One request through httpRequest::sendBlocking with everything a test looks at collected: the
// final response's fields, the callbacks seen, and the response headers.
#include <functional>
#include <string>
#include <vector>

#include "net/http/httpRequest.h"

namespace httptest {

struct Fetched {
    int status = -1;
    bool hasData = false;
    std::string data;           // memory mode: the body; streaming mode: the portions joined
    std::string filePath;       // file mode
    int32_t dataSizeBytes = 0;
    int32_t contentLengthBytes = 0;
    int32_t receivedBytes = 0;
    int completionCalls = 0;    // callbacks with a status other than 7
    int progressCalls = 0;      // callbacks with status 7
    std::vector<std::string> traces;
    std::vector<std::pair<std::string, std::string>> headers;
    double seconds = 0;

    // The value of the first response header of that name (ASCII case ignored), blanks trimmed.
    std::string header(const std::string& name) const;
};

struct FetchOptions {
    const char* temporaryFolder = nullptr;
    int cancelAtProgress = -1;  // return false at that progress call (1 = the first)
    std::function<void(Fulgor::httpRequest&)> configure;
};

Fetched fetch(const std::string& url, const FetchOptions& options = {});

}  // namespace httptest
