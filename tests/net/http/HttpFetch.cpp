/*
 * Runs one blocking request and copies its outcome into a Fetched value. An Observer on fetch's
 * stack is the client data of both callbacks, which count calls and collect traces and streamed
 * portions while sendBlocking runs. After it returns, the response's fields and headers are copied
 * out before the response is deleted.
 */
#include "net/http/HttpFetch.h"

#include <strings.h>

#include <chrono>

#include "net/http/httpResponse.h"

namespace httptest {
namespace {

struct Observer {
    Fetched* fetched;
    int cancelAt;
    bool streaming;
};

bool observe(void* clientData, Fulgor::httpRequest*, Fulgor::httpResponse* response) {
    auto* observer = static_cast<Observer*>(clientData);
    Fetched& f = *observer->fetched;
    if (response->statusCode != Fulgor::httpStatus::Buffering) {
        ++f.completionCalls;
        return true;
    }
    ++f.progressCalls;
    // Streaming mode hands out each portion in data: collect them.
    if (observer->streaming && response->data != nullptr && response->dataSizeBytes > 0)
        f.data.append(response->data, static_cast<size_t>(response->dataSizeBytes));
    // A negative cancelAt never cancels. With cancelAt 2, the first call gives 1 < 2 and goes on,
    // the second gives 2 < 2 and returns false.
    return observer->cancelAt < 0 || f.progressCalls < observer->cancelAt;
}

void traceText(void* clientData, const char* text) {
    static_cast<Observer*>(clientData)->fetched->traces.emplace_back(text);
}

std::string trimmed(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    const size_t end = text.find_last_not_of(" \t");
    // For " a b " begin is 1 and end is 3, so three characters are kept; a text of blanks alone
    // gives an empty string.
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

}  // namespace

std::string Fetched::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return trimmed(value);
    }
    return {};
}

Fetched fetch(const std::string& url, const FetchOptions& options) {
    Fulgor::httpRequest request(url.c_str());
    request.timeoutSeconds = 10;
    // Runs after the default timeout is set, so it can override it, and before streaming is read
    // for the observer.
    if (options.configure) options.configure(request);
    Fetched f;
    Observer observer{&f, options.cancelAtProgress, request.streaming};
    const auto started = std::chrono::steady_clock::now();
    Fulgor::httpResponse* response = request.sendBlocking(observe, &observer, options.temporaryFolder, false, traceText);
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Without a response the status stays -1, while the duration, traces and callback counts are
    // still reported.
    if (response == nullptr) return f;
    f.status = response->statusCode;
    f.hasData = response->data != nullptr;
    if (response->data != nullptr) f.data.assign(response->data, static_cast<size_t>(response->dataSizeBytes));
    if (response->filePath != nullptr) f.filePath = response->filePath;
    f.dataSizeBytes = response->dataSizeBytes;
    f.contentLengthBytes = response->contentLengthBytes;
    f.receivedBytes = response->receivedBytes;
    for (const Fulgor::httpData* node = response->headers; node != nullptr; node = node->next)
        f.headers.emplace_back(node->key, node->value);
    delete response;
    return f;
}

}  // namespace httptest
