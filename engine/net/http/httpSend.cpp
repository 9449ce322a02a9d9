// httpRequest::sendBlocking: one request through its hops (redirects) to the final response.
//
// IMPLEMENTATION NOTES
// - Each hop: split the URL, compose the head, connect (TCP, or TLS for https), send the head
//   and the upload, read and parse the response head, then decide: a final status without a body,
//   a redirect to the next hop, or the body.
// - Without acceptAnyStatus a code below 200, above 308, or 304 is the final status; 2xx codes
//   report as 200. With it every code is the status and its body is received. 3xx codes that get
//   that far (304 never does) are redirects while the budget lasts (maximumRedirects - 1).
// - Redirects go to http and https only, never from https down to http; the method and body stay
//   the same (an upload is sent again from the start of its file).
// - Responses to HEAD, and 1xx, 204 and 304 responses, have no body (RFC 9112, section 6.3).
// - A failed allocation anywhere gives status 1; nothing is thrown out of sendBlocking.
// - An https server whose certificate does not verify ends the request with 4 ("Invalid server
//   response."), not with 3, the network error of a connection that failed.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "net/http/httpBody.h"
#include "net/http/httpConnection.h"
#include "net/http/httpLocalFile.h"
#include "net/http/httpRequestHead.h"
#include "net/http/httpResponseHead.h"
#include "net/http/httpUrl.h"
#include "net/http/httpResponse.h"

namespace Fulgor {
namespace {

using namespace detail;

constexpr int kUploadScratchBytes = 16384;
constexpr int32_t kLargestInt32 = 0x7FFFFFFF;

bool isHead(const httpRequest& request) { return request.method != nullptr && strcasecmp(request.method, "HEAD") == 0; }

bool hasNoBody(const httpRequest& request, int code) {
    return isHead(request) || code < 200 || code == 204 || code == 304;
}

BodyPlan planBody(const httpRequest& request, const httpResponseHead& head) {
    BodyPlan plan;
    if (hasNoBody(request, head.code)) return plan;
    if (head.chunked) {
        plan.framing = BodyFraming::Chunked;
    } else if (head.contentLength >= 0 && !head.untilClose) {
        plan.framing = BodyFraming::Sized;
        plan.length = head.contentLength;
    } else {
        plan.framing = BodyFraming::UntilClose;
    }
    return plan;
}

class httpTransfer {
public:
    httpTransfer(httpRequest& request, httpResponse& response, httpCallback callback, void* clientData,
                 const char* temporaryFolder, bool flushEachWrite, httpTraceCallback trace)
        : request_(request), response_(response), callback_(callback), clientData_(clientData),
          folder_(temporaryFolder), flush_(flushEachWrite), trace_(trace) {}

    // The final status in the response; false after a cancel (no completion call then).
    bool run();

private:
    [[nodiscard]] int runHops();
    [[nodiscard]] int sendHead(nethandler& connection);
    [[nodiscard]] int followRedirect(const httpResponseHead& head);
    [[nodiscard]] int receiveBody(httpInput& input, const httpResponseHead& head);
    void traceText(const char* text) const {
        if (trace_ != nullptr) trace_(clientData_, text);
    }

    httpRequest& request_;
    httpResponse& response_;
    httpCallback callback_;
    void* clientData_;
    const char* folder_;
    bool flush_;
    httpTraceCallback trace_;

    httpRequestBody body_;
    httpUrl origin_;
    httpUrl hop_;
    int redirects_ = 0;
    int code_ = 0;
};

bool httpTransfer::run() {
    if (request_.url != nullptr && isFileUrl(request_.url)) {
        serveLocalFile(request_, &response_, folder_);
        return true;
    }
    const int status = runHops();
    if (status == httpStatus::Canceled) {
        response_.statusCode = status;
        return false;
    }
    if (status != 0) response_.statusCode = status;
    return true;
}

// 0 when the response carries its final status already, else the status.
int httpTransfer::runHops() {
    if (!parseHttpUrl(request_.url, &origin_)) return httpStatus::RequestRefused;
    if (const int status = composeRequestBody(request_, &body_)) return status;
    hop_ = origin_;
    for (;;) {
        nethandler connection;
        httpInput input(connection);
        if (const int status = sendHead(connection)) return status;
        char head[kMaxResponseHeadBytes + 1];
        int headLength = 0;
        if (const int status = readResponseHead(input, head, &headLength, request_.timeoutSeconds)) return status;
        httpResponseHead parsed;
        if (const int status = parseResponseHead(head, static_cast<size_t>(headLength), &parsed)) return status;
        traceText(head);
        code_ = parsed.code;
        if (!request_.acceptAnyStatus && (code_ == 304 || code_ < 200 || code_ > 308)) return code_;
        if (request_.acceptAnyStatus) response_.statusCode = code_;
        if (code_ >= 300 && code_ <= 399 && code_ != 304) {
            if (const int status = followRedirect(parsed)) return status;
            continue;
        }
        if (!collectResponseHeaders(head, static_cast<size_t>(headLength), &response_.headers))
            return httpStatus::OutOfMemory;
        return receiveBody(input, parsed);
    }
}

int httpTransfer::sendHead(nethandler& connection) {
    FulgString head;
    if (const int status = composeRequestHead(request_, hop_, body_, sameOrigin(origin_, hop_), &head)) return status;
    traceText(head.buffer);
    if (!connection.connect(hop_, request_.timeoutSeconds)) return httpStatus::NetworkError;
    std::unique_ptr<unsigned char[]> scratch;
    if (body_.file != nullptr) scratch.reset(new unsigned char[kUploadScratchBytes]);
    const bool sent = connection.blockingWrite(head.buffer, static_cast<int>(head.length), body_.file, body_.fileSize,
                                               body_.closing.c_str(), scratch.get(), request_.timeoutSeconds);
    if (sent) return 0;
    // The TLS handshake runs with the first write: a server whose certificate does not verify
    // answered, wrongly, where a dead network did not answer at all.
    return connection.certificateRefused() ? httpStatus::InvalidResponse : httpStatus::NetworkError;
}

int httpTransfer::followRedirect(const httpResponseHead& head) {
    const int budget = request_.maximumRedirects - 1 > 0 ? request_.maximumRedirects - 1 : 0;
    if (redirects_ >= budget) return httpStatus::TooManyRedirects;
    std::string next;
    httpUrl nextUrl;
    if (head.location == nullptr || !resolveLocation(hop_, head.location, head.locationLength, &next, &nextUrl))
        return httpStatus::InvalidResponse;
    // Never from an encrypted connection down to a plain one.
    if (hop_.tls && !nextUrl.tls) return httpStatus::InvalidResponse;
    hop_ = std::move(nextUrl);
    ++redirects_;
    return 0;
}

int httpTransfer::receiveBody(httpInput& input, const httpResponseHead& head) {
    const int64_t limit = request_.maximumBytesToReceive > 0 ? request_.maximumBytesToReceive : 0;
    if (head.contentLength >= 0)
        response_.contentLengthBytes = static_cast<int32_t>(head.contentLength < kLargestInt32 ? head.contentLength : kLargestInt32);
    const BodyPlan plan = planBody(request_, head);
    // A length beyond the limit is refused before anything is allocated for it.
    if (plan.framing == BodyFraming::Sized && plan.length > limit) return httpStatus::NetworkError;
    const BodyMode mode = folder_ != nullptr ? BodyMode::File : request_.streaming ? BodyMode::Stream : BodyMode::Memory;
    httpBodySink sink(&response_, mode, limit, flush_);
    int status = sink.open(folder_, plan.framing == BodyFraming::Sized ? plan.length
                                    : plan.framing == BodyFraming::None ? 0 : -1);
    if (status == 0) {
        httpBodyReceiver receiver(input, sink, &request_, &response_, callback_, clientData_, request_.timeoutSeconds);
        status = receiver.receive(plan);
    }
    const int finished = sink.finish(status == 0);
    if (status == 0) status = finished;
    if (mode == BodyMode::File) response_.dataSizeBytes = response_.contentLengthBytes;
    if (status != 0) return status;
    response_.statusCode = request_.acceptAnyStatus ? code_ : httpStatus::OK;
    return 0;
}

}  // namespace

httpResponse* httpRequest::sendBlocking(httpCallback callback, void* clientData, const char* temporaryFolder,
                                        bool flushEachWrite, httpTraceCallback trace) {
    if (timeoutSeconds <= 0) timeoutSeconds = 1;
    auto* response = new (std::nothrow) httpResponse();
    if (response == nullptr) return nullptr;
    bool complete = true;
    try {
        httpTransfer transfer(*this, *response, callback, clientData, temporaryFolder, flushEachWrite, trace);
        complete = transfer.run();
    } catch (const std::bad_alloc&) {
        response->statusCode = httpStatus::OutOfMemory;
    }
    if (complete && callback != nullptr) (void)callback(clientData, this, response);
    return response;
}

}  // namespace Fulgor
