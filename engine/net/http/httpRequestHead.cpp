// see httpRequestHead.h
#include "net/http/httpRequestHead.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "net/asciiText.h"
#include "net/crypto/entropySource.h"
#include "net/http/httpResponse.h"

namespace Fulgor::detail {
namespace {

// Writes an HTTP/1.1 request as text in two stages that share a httpRequestBody.
// composeRequestBody runs first: it checks the method, then fills the query, the open upload and
// the tail, which runs from the cache line through the blank line to any body held in memory.
// composeRequestHead then puts the request line, Host and header lines before that tail, leaving
// the body unchanged so that it can serve another hop. Helpers return 0 or an httpStatus code,
// which passes straight up to the caller.
constexpr int kBoundaryRandomBytes = 12;  // 24 hex digits after 26 dashes, 50 characters in all
constexpr char kBoundaryDashes[] = "--------------------------";
constexpr char kCacheLine[] = "Cache-Control: no-cache, no-store, must-revalidate\r\n";
constexpr char kEncodingLine[] = "Accept-Encoding: identity\r\n";

struct FreeText {
    void operator()(char* text) const { std::free(text); }
};
using OwnedText = std::unique_ptr<char, FreeText>;


// Only a is lowered, so the second string must already be lower case. Both must end together:
// "Cookie" equals "cookie", but "cookie2" does not.
bool equalsIgnoringCase(const char* a, const char* lowerB) {
    for (; *a != 0 && *lowerB != 0; ++a, ++lowerB) {
        if (lowered(*a) != *lowerB) return false;
    }
    return *a == 0 && *lowerB == 0;
}

bool isCredential(const char* key) {
    return equalsIgnoringCase(key, "authorization") || equalsIgnoringCase(key, "proxy-authorization") ||
           equalsIgnoringCase(key, "cookie");
}

bool headSafe(const char* text) { return text == nullptr || isHeadSafe(text, std::strlen(text)); }

// A multipart name or file name stands between quotes.
bool quotable(const char* text) { return headSafe(text) && (text == nullptr || std::strchr(text, '"') == nullptr); }

// Without form fields even a GET is no query method, so its custom content, if any, still goes out
// as a body.
bool isQueryMethod(const httpRequest& request) {
    return request.formData != nullptr &&
           (equalsIgnoringCase(request.method, "get") || equalsIgnoringCase(request.method, "delete"));
}

bool randomBoundary(std::string* boundary) {
    unsigned char random[kBoundaryRandomBytes];
    if (!readEntropy(random, sizeof random)) return false;
    static constexpr char kHex[] = "0123456789abcdef";
    *boundary = kBoundaryDashes;
    // Each byte gives two digits, high half first: 0xA7 becomes "a7".
    for (unsigned char byte : random) {
        *boundary += kHex[byte >> 4];
        *boundary += kHex[byte & 15];
    }
    return true;
}

// The name the file part announces: postFileName, else the last component of the path.
const char* uploadName(const httpRequest& request) {
    if (request.postFileName != nullptr) return request.postFileName;
    const char* name = request.postFilePath;
    // Both kinds of slash separate, so "up/a.txt" and "up\a.txt" both give "a.txt"; a path without
    // either is the name itself.
    for (const char* at = request.postFilePath; *at != 0; ++at) {
        if (*at == '/' || *at == '\\') name = at + 1;
    }
    return name;
}

int openUpload(const httpRequest& request, httpRequestBody* body) {
    body->file = std::fopen(request.postFilePath, "rb");
    struct stat info {};
    // The size becomes part of Content-Length, so only a regular file will do; a directory or pipe
    // has no usable one. On failure the file may stay open in body, whose destructor closes it.
    if (body->file == nullptr || fstat(fileno(body->file), &info) != 0 || !S_ISREG(info.st_mode))
        return httpStatus::FileError;
    body->fileSize = static_cast<int64_t>(info.st_size);
    return 0;
}

int composeMultipart(const httpRequest& request, httpRequestBody* body) {
    // The upload is opened before any text is built because Content-Length needs its size.
    if (const int status = openUpload(request, body)) return status;
    const char* name = uploadName(request);
    if (!quotable(name)) return httpStatus::RequestRefused;
    std::string boundary;
    if (!randomBoundary(&boundary)) return httpStatus::OutOfMemory;
    std::string prologue;
    for (const httpData* field = request.formData; field != nullptr; field = field->next) {
        const char* key = field->key != nullptr ? field->key : "";
        if (!quotable(key)) return httpStatus::RequestRefused;
        // The key stands inside a quoted header parameter and so was checked above; the value is
        // body data and goes in as it is.
        prologue += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + key + "\"\r\n\r\n" +
                    (field->value != nullptr ? field->value : "") + "\r\n";
    }
    prologue += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"userfile\"; filename=\"" + name +
                "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    body->closing = "\r\n--" + boundary + "--\r\n";
    // Counts everything after the blank line. The closing delimiter is 4 + 50 + 4 = 58 bytes, so a
    // 1000-byte file behind a 200-byte prologue announces 1258.
    const int64_t length = body->fileSize + static_cast<int64_t>(prologue.size() + body->closing.size());
    // The fixed text is 85 characters and the length at most 19 digits, 104 together, which the
    // 128 beside the boundary covers.
    const bool ok = body->tail.append(
        static_cast<uint32_t>(boundary.size()) + 128,
        "Connection: Close\r\nContent-Type: multipart/form-data; boundary=%s\r\nContent-Length: %lld\r\n\r\n",
        boundary.c_str(), static_cast<long long>(length));
    return ok && body->tail.appendBytes(prologue.data(), static_cast<uint32_t>(prologue.size()))
               ? 0
               : httpStatus::OutOfMemory;
}

int composeCustomContent(const httpRequest& request, httpRequestBody* body) {
    // The caller has already made sure that the type and the content are not null.
    if (!headSafe(request.customContentType)) return httpStatus::RequestRefused;
    const bool ok = body->tail.append(static_cast<uint32_t>(std::strlen(request.customContentType)) + 96,
                                      "Connection: Close\r\nContent-Type: %s\r\nContent-Length: %u\r\n\r\n",
                                      request.customContentType, request.customContentLengthBytes);
    return ok && body->tail.appendBytes(request.customContent, request.customContentLengthBytes)
               ? 0
               : httpStatus::OutOfMemory;
}

int composeForm(const httpRequest& request, httpRequestBody* body) {
    const OwnedText form(urlencodedData(request.formData, true));
    if (form == nullptr) return httpStatus::OutOfMemory;
    // The encoded text is the whole body, so its length is the Content-Length: "a=1&b=2" announces
    // 7.
    const size_t length = std::strlen(form.get());
    const bool ok = body->tail.append(static_cast<uint32_t>(length) + 128,
                                      "Connection: Close\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                      "Content-Length: %zu\r\n\r\n%s",
                                      length, form.get());
    return ok ? 0 : httpStatus::OutOfMemory;
}

int composeBodyPart(const httpRequest& request, httpRequestBody* body) {
    // The order decides when several sources are set: an upload wins over custom content, and
    // custom content over form fields. Content without a type is passed over.
    if (request.postFilePath != nullptr) return composeMultipart(request, body);
    if (request.customContent != nullptr && request.customContentType != nullptr && !isQueryMethod(request))
        return composeCustomContent(request, body);
    if (request.formData != nullptr && !isQueryMethod(request)) return composeForm(request, body);
    // The second line end is the blank line that closes the head, so it is needed even without a
    // body.
    return body->tail.append(32, "Connection: Close\r\n\r\n") ? 0 : httpStatus::OutOfMemory;
}

int appendHeaderLines(const httpRequest& request, bool withCredentials, FulgString* head) {
    for (const httpData* node = request.headers; node != nullptr; node = node->next) {
        const char* value = node->value != nullptr ? node->value : "";
        // Checked before the credential test below, so a malformed credential line refuses the
        // request even on a hop that would leave it out.
        if (!isToken(node->key) || !headSafe(value)) return httpStatus::RequestRefused;
        if (!withCredentials && isCredential(node->key)) continue;
        // No space follows the colon because the value brings its own: "Accept: x" split at the
        // colon has the value " x". The 4 covers the colon, the line end and a terminating zero.
        if (!head->append(static_cast<uint32_t>(std::strlen(node->key) + std::strlen(value)) + 4, "%s:%s\r\n",
                          node->key, value))
            return httpStatus::OutOfMemory;
    }
    return 0;
}

}  // namespace

httpRequestBody::~httpRequestBody() {
    if (file != nullptr) std::fclose(file);
}

int composeRequestBody(const httpRequest& request, httpRequestBody* body) {
    // composeRequestHead prints the method without a check of its own and relies on this one.
    if (!isToken(request.method)) return httpStatus::RequestRefused;
    // Everything here appends to the tail, so body must start out empty, and after a failure it is
    // only partly filled.
    if (request.sendNoCacheHeaders && !body->tail.append(sizeof kCacheLine, "%s", kCacheLine))
        return httpStatus::OutOfMemory;
    if (!body->tail.append(sizeof kEncodingLine, "%s", kEncodingLine)) return httpStatus::OutOfMemory;
    if (isQueryMethod(request)) {
        const OwnedText query(urlencodedData(request.formData, false));
        if (query == nullptr) return httpStatus::OutOfMemory;
        // Copied, since the encoded text is freed at the end of this block.
        body->query = query.get();
    }
    return composeBodyPart(request, body);
}

int composeRequestHead(const httpRequest& request, const httpUrl& url, const httpRequestBody& body,
                       bool withCredentials, FulgString* head) {
    std::string target = url.target();
    // With the query "y=2", the target "/a" becomes "/a?y=2" and "/a?x=1" becomes "/a?x=1&y=2".
    if (!body.query.empty()) target += (url.hasQuery ? "&" : "?") + body.query;
    const std::string host = url.hostHeader();
    if (!head->append(static_cast<uint32_t>(std::strlen(request.method) + target.size() + host.size()) + 32,
                      "%s %s HTTP/1.1\r\nHost: %s\r\n", request.method, target.c_str(), host.c_str()))
        return httpStatus::OutOfMemory;
    if (const int status = appendHeaderLines(request, withCredentials, head)) return status;
    // The tail must come last: it holds the blank line, and a header line after that would be read
    // as body. It is appended by length because custom content may hold zero bytes.
    return head->appendBytes(body.tail.buffer, body.tail.length) ? 0 : httpStatus::OutOfMemory;
}

}  // namespace Fulgor::detail
