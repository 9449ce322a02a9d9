#pragma once
// Fulgor::httpRequest: one HTTP request (URL, method, header lines, form data, an optional body
// or file to upload, and its limits), and httpData, the node of its key/value lists.
//
// IMPLEMENTATION NOTES
// - Every char* field but `method` is owned (malloc'd, freed by the destructor). `method` points
//   at caller text that must outlive the request (string literals in practice).
// - The lists are doubly linked, appended at the tail; the head is the first node. Each node says
//   per string who owns it (httpDataMode): borrowed strings are never freed, owned ones are
//   freed with the list, copied ones are duplicated when the node is added.
// - Players and readers take a request as a template and copy() it for each URL they fetch, so
//   the caller's headers, method and limits apply to every request made on its behalf; a copy is
//   independent of its original (every owned string duplicated, the method too, so that a copy
//   handed to a background thread never points into its caller's memory).
// - The custom content is kept by its length, so binary bodies with zero bytes survive; a
//   terminating zero follows the copy.
// - sendBlocking performs the whole transfer on the calling thread (see net/http/httpResponse.h for
//   the result and the status codes); sendAsync runs it on a thread of its own.
// Thread: a request belongs to one thread at a time. Nothing here is for the audio thread.
#include <cstdint>

namespace Fulgor {

struct httpResponse;
class httpRequest;

enum httpDataMode : int32_t {
    httpDataModeBorrowed = 0,   // never freed by the list
    httpDataModeOwned = 1,      // malloc'd by the caller, freed by the list
    httpDataModeOwnedToo = 2,   // the same as 1
    httpDataModeCopy = 3,       // duplicated when added, the list frees the copy
};

struct httpData {
    char* key;
    char* value;
    httpDataMode keyMode;
    httpDataMode valueMode;
    httpData* prev;
    httpData* next;
};

// Progress and completion: called on the transferring thread with the status 7 ("Buffering...")
// after every portion of the body (false cancels the transfer), and once more with the final
// response (not after a cancel). The response stays the caller's (sendBlocking) or the
// sending thread's (sendAsync).
typedef bool (*httpCallback)(void* clientData, httpRequest* request, httpResponse* response);
// Receives the request head before it is sent and the response head when it has arrived.
typedef void (*httpTraceCallback)(void* clientData, const char* text);

class httpRequest {
public:
    char* url;
    char* postFilePath;
    char* postFileName;       // null: the last path component of postFilePath
    char* customContent;
    char* customContentType;
    const char* method;       // not owned; "GET" by default
    httpData* formData;
    httpData* headers;
    int32_t timeoutSeconds;           // 60
    int32_t maximumRedirects;         // 20
    int32_t maximumBytesToReceive;    // 104857600
    uint32_t customContentLengthBytes;
    bool sendNoCacheHeaders;          // true
    bool streaming;                   // false
    bool acceptAnyStatus;             // false

    static constexpr int32_t defaultTimeoutSeconds = 60;
    static constexpr int32_t defaultMaximumRedirects = 20;
    static constexpr int32_t defaultMaximumBytesToReceive = 104857600;  // 100 MiB

    // A null URL leaves `url` null.
    explicit httpRequest(const char* url);
    explicit httpRequest(char* url);
    // Formats the URL into a buffer of maximumLength + 8 bytes (url stays null when that
    // allocation fails).
    httpRequest(int maximumLength, const char* format, ...) __attribute__((format(printf, 3, 4)));
    ~httpRequest();
    httpRequest(const httpRequest&) = delete;
    httpRequest& operator=(const httpRequest&) = delete;

    // Replace the URL with a copy (null clears it).
    void setURL(const char* newUrl);
    void setURL(char* newUrl);
    // Formats into a buffer of maximumLength + 8 bytes; returns the formatted length, 0 when the
    // buffer cannot be allocated.
    int setURL(int maximumLength, const char* format, ...) __attribute__((format(printf, 3, 4)));

    void setCustomContent(const char* contentType, const char* content, unsigned int lengthBytes);
    void addFileToPost(const char* path, const char* fileName);

    // Append a node; null when its allocation fails (strings handed over in an owned mode are
    // then freed, so nothing leaks).
    httpData* addData(char* key, httpDataMode keyMode, char* value, httpDataMode valueMode);
    httpData* addHeader(char* key, httpDataMode keyMode, char* value, httpDataMode valueMode);
    // "Key: value" split at the first colon; both sides copied, the value unchanged. Null for a
    // line without a colon or starting with one. Without a colon among the first 256
    // characters, the key is the first 255 characters and the value starts at the 257th.
    httpData* addFullHeader(const char* line);

    // A new request for newUrl (this request's URL when null) with this request's method, limits,
    // upload file and both lists; the custom content, streaming and acceptAnyStatus keep their
    // defaults. Null when memory runs out.
    [[nodiscard]] httpRequest* copy(const char* newUrl = nullptr) const;

    // Performs the request on the calling thread and returns a new response, which the caller
    // deletes (null only when the response itself cannot be allocated). temporaryFolder (null:
    // none) selects file mode: the body lands in a new file there, flushed after every write when
    // flushEachWrite. Both callbacks may be null. Raises a timeoutSeconds of 0 or less to 1.
    // Thread: any but the audio thread. Blocks for the whole transfer; allocates.
    [[nodiscard]] httpResponse* sendBlocking(httpCallback callback, void* clientData, const char* temporaryFolder,
                                             bool flushEachWrite, httpTraceCallback trace);
    // Takes ownership of this request (allocated with new), copies temporaryFolder and runs
    // sendBlocking on a new thread at nice 18, which then deletes the response and the request.
    // The outcome reaches the caller only through the callback. Aborts when its argument record
    // cannot be allocated. Thread: any but the audio thread; does not block.
    void sendAsync(httpCallback callback, void* clientData, const char* temporaryFolder, bool flushEachWrite,
                   httpTraceCallback trace);

private:
    void setDefaults();
    // Points `method` at a copy that this request owns; false when memory runs out.
    [[nodiscard]] bool ownMethod();

    char* ownedMethod;  // the copy `method` points at, or null
};

namespace detail {
// The list operations behind httpRequest, for the HTTP client's response headers.
// Appends a node at the tail (see addHeader); null when memory runs out.
httpData* appendHttpData(httpData** head, char* key, httpDataMode keyMode, char* value, httpDataMode valueMode);
// Frees every node and each string the list owns by its mode.
void freeHttpData(httpData* head);
// A request for url made on a caller's behalf: a copy() of pattern, or a new request when there
// is no pattern. Null when memory runs out (for the URL too).
[[nodiscard]] httpRequest* requestFromTemplate(const httpRequest* pattern, const char* url);
}  // namespace detail

}  // namespace Fulgor
