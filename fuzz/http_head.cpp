// Fuzz target: arbitrary bytes as a server's answer through the response head reader (in portions
// of a size the first byte picks), the head parser, the header list and, for a Location, the
// redirect resolution against a fixed URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/http/httpResponseHead.h"
#include "net/http/httpUrl.h"
#include "net/http/httpResponse.h"
#include "tests/net/http/MemoryTransport.h"

using namespace Fulgor;
using namespace Fulgor::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int portion = data[0] % 32;
    httptest::MemoryTransport transport(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), {portion});
    httpInput input(transport);
    char head[kMaxResponseHeadBytes + 1];
    int length = 0;
    if (readResponseHead(input, head, &length, 5) != 0) return 0;
    if (length <= 0 || length > kMaxResponseHeadBytes || head[length] != 0) std::abort();
    httpResponseHead parsed;
    if (parseResponseHead(head, static_cast<size_t>(length), &parsed) != 0) return 0;
    if (parsed.code < 100 || parsed.code > 599) std::abort();
    if (parsed.chunked && parsed.contentLength >= 0) std::abort();
    httpData* headers = nullptr;
    if (!collectResponseHeaders(head, static_cast<size_t>(length), &headers)) std::abort();
    detail::freeHttpData(headers);
    if (parsed.location != nullptr) {
        if (parsed.location < head || parsed.location + parsed.locationLength > head + length) std::abort();
        httpUrl base;
        if (!parseHttpUrl("https://example.test:8443/a/b/c?q=1", &base)) std::abort();
        std::string next;
        httpUrl nextUrl;
        if (resolveLocation(base, parsed.location, parsed.locationLength, &next, &nextUrl) && nextUrl.host.empty())
            std::abort();
    }
    return 0;
}
