// see httpRequest.h
#include "net/http/httpRequest.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Fulgor {

namespace {

// Builds, changes, copies and destroys the description of an HTTP request, including its linked
// lists of form fields and headers. A request holds its own copies of the strings set on it, while
// each list node records by mode whether its key and value are to be freed with the list. Adding
// to a list, whether from a caller or while copying a request, ends in appendNode(), which settles
// ownership also when it fails. Copying gathers the outcome of its steps and gives up the whole
// result if one of them ran out of memory.
char* duplicate(const char* text) { return text != nullptr ? strdup(text) : nullptr; }

// Copy mode counts as owned because the node then holds a duplicate made for it, not the caller's
// text.
bool listOwns(httpDataMode mode) {
    return mode == httpDataModeOwned || mode == httpDataModeOwnedToo || mode == httpDataModeCopy;
}

void freeNodes(httpData* node) {
    while (node != nullptr) {
        // Read before the node is freed, as the link lives inside it.
        httpData* next = node->next;
        if (listOwns(node->keyMode)) std::free(node->key);
        if (listOwns(node->valueMode)) std::free(node->value);
        std::free(node);
        node = next;
    }
}

// Modes other than the four known ones count as borrowed.
httpDataMode knownMode(httpDataMode mode) {
    return listOwns(mode) ? mode : httpDataModeBorrowed;
}

// The string a node keeps for (text, mode): a copy for mode 3, the text itself otherwise. Sets
// *failed when a copy cannot be made.
char* nodeString(char* text, httpDataMode mode, bool* failed) {
    // A null text stays null in every mode and is not a failure.
    if (mode != httpDataModeCopy || text == nullptr) return text;
    char* copy = strdup(text);
    if (copy == nullptr) *failed = true;
    return copy;
}

// Adds a node at the end of the list and returns it, or null when memory runs out. Strings passed
// in an owned mode belong to the list from the call on, even if it fails, so the caller must not
// free them afterwards. Text passed in copy mode remains the caller's in both cases.
httpData* appendNode(httpData** head, char* key, httpDataMode keyMode, char* value, httpDataMode valueMode) {
    keyMode = knownMode(keyMode);
    valueMode = knownMode(valueMode);
    bool failed = false;
    char* nodeKey = nodeString(key, keyMode, &failed);
    char* nodeValue = nodeString(value, valueMode, &failed);
    auto* node = static_cast<httpData*>(std::calloc(1, sizeof(httpData)));
    // A failed copy and a failed node are handled together, since either may leave the other
    // pieces allocated.
    if (node == nullptr || failed) {
        std::free(node);
        // What the list would have owned is freed, so a failed append leaks nothing.
        if (keyMode == httpDataModeCopy) std::free(nodeKey);
        else if (listOwns(keyMode)) std::free(key);
        if (valueMode == httpDataModeCopy) std::free(nodeValue);
        else if (listOwns(valueMode)) std::free(value);
        return nullptr;
    }
    *node = httpData{nodeKey, nodeValue, keyMode, valueMode, nullptr, nullptr};
    if (*head == nullptr) {
        *head = node;
        return node;
    }
    // The walk to the end keeps the nodes in the order they were added.
    httpData* tail = *head;
    while (tail->next != nullptr) tail = tail->next;
    tail->next = node;
    node->prev = tail;
    return node;
}

// Node by node with the same modes; every string the source list owns is duplicated. False when
// memory runs out (the nodes copied so far stay in *destination).
bool copyList(const httpData* source, httpData** destination) {
    for (; source != nullptr; source = source->next) {
        // Owned strings are appended in copy mode, which makes appendNode() duplicate them; two
        // lists holding the same pointer would free it twice. Borrowed strings are shared, so they
        // must outlive both lists.
        const httpDataMode keyMode = listOwns(source->keyMode) ? httpDataModeCopy : httpDataModeBorrowed;
        const httpDataMode valueMode = listOwns(source->valueMode) ? httpDataModeCopy : httpDataModeBorrowed;
        httpData* node = appendNode(destination, source->key, keyMode, source->value, valueMode);
        if (node == nullptr) return false;
        // The copying was only a means: with the source's modes restored the new node looks like
        // the original, and its duplicates are still freed because those modes own them too.
        node->keyMode = source->keyMode;
        node->valueMode = source->valueMode;
    }
    return true;
}

__attribute__((format(printf, 2, 0))) char* formatText(int maximumLength, const char* format, va_list arguments,
                                                       int* length) {
    // A negative maximum would wrap to a huge size in the conversion below.
    if (maximumLength < 0) maximumLength = 0;
    // The buffer is a little larger than asked: a maximum of 10 gives 18 bytes, so up to 17
    // characters fit before the text is cut.
    const size_t bytes = static_cast<size_t>(maximumLength) + 8;
    auto* text = static_cast<char*>(std::malloc(bytes));
    if (text == nullptr) {
        *length = 0;
        return nullptr;
    }
    // vsnprintf returns the length the full text would have had, so a cut text needs its length
    // clamped: with a maximum of 0 and 20 characters of output, 7 are kept and the length is 7.
    const int written = format != nullptr ? std::vsnprintf(text, bytes, format, arguments) : 0;
    // A null format, a formatting error and an empty result all end as an empty string, not as
    // null.
    if (written <= 0) {
        text[0] = 0;
        *length = 0;
    } else {
        *length = written < static_cast<int>(bytes) ? written : static_cast<int>(bytes) - 1;
    }
    return text;
}

}  // namespace

namespace detail {
httpData* appendHttpData(httpData** head, char* key, httpDataMode keyMode, char* value, httpDataMode valueMode) {
    return appendNode(head, key, keyMode, value, valueMode);
}
void freeHttpData(httpData* head) { freeNodes(head); }

httpRequest* requestFromTemplate(const httpRequest* pattern, const char* url) {
    // A null url makes the copy keep the pattern's own URL; without a pattern it leaves the
    // request without one.
    httpRequest* request = pattern != nullptr ? pattern->copy(url) : new (std::nothrow) httpRequest(url);
    // Covers a URL that was never given as well as one that could not be duplicated, so callers
    // receive either a request with a URL or null.
    if (request != nullptr && request->url == nullptr) {
        delete request;
        return nullptr;
    }
    return request;
}

}  // namespace detail

// Each constructor reaches this before it allocates, so every pointer the destructor frees starts
// out null.
void httpRequest::setDefaults() {
    url = postFilePath = postFileName = customContent = customContentType = nullptr;
    // A literal, which must not be freed; that is why the destructor frees ownedMethod and leaves
    // method alone.
    method = "GET";
    formData = headers = nullptr;
    timeoutSeconds = defaultTimeoutSeconds;
    maximumRedirects = defaultMaximumRedirects;
    maximumBytesToReceive = defaultMaximumBytesToReceive;
    customContentLengthBytes = 0;
    sendNoCacheHeaders = true;
    streaming = false;
    acceptAnyStatus = false;
    ownedMethod = nullptr;
}

httpRequest::httpRequest(const char* newUrl) {
    setDefaults();
    url = duplicate(newUrl);
}

httpRequest::httpRequest(char* newUrl) : httpRequest(static_cast<const char*>(newUrl)) {}

httpRequest::httpRequest(int maximumLength, const char* format, ...) {
    setDefaults();
    va_list arguments;
    va_start(arguments, format);
    int length = 0;
    url = formatText(maximumLength, format, arguments, &length);
    va_end(arguments);
}

httpRequest::~httpRequest() {
    std::free(url);
    std::free(postFilePath);
    std::free(postFileName);
    std::free(customContent);
    std::free(customContentType);
    std::free(ownedMethod);
    freeNodes(formData);
    freeNodes(headers);
}

void httpRequest::setURL(const char* newUrl) {
    // Duplicated before the old URL is freed, so newUrl may be the current url or a part of it.
    char* copy = duplicate(newUrl);
    std::free(url);
    url = copy;
}

void httpRequest::setURL(char* newUrl) { setURL(static_cast<const char*>(newUrl)); }

int httpRequest::setURL(int maximumLength, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int length = 0;
    // Formatted before the old URL is freed, so the arguments may refer to it.
    char* text = formatText(maximumLength, format, arguments, &length);
    va_end(arguments);
    // The previous URL stays when memory runs out. A result of 0 can also mean an empty text, and
    // in that case the URL has been replaced.
    if (text == nullptr) return 0;
    std::free(url);
    url = text;
    return length;
}

void httpRequest::setCustomContent(const char* contentType, const char* content, unsigned int lengthBytes) {
    std::free(customContentType);
    std::free(customContent);
    customContentType = duplicate(contentType);
    // Null until the copy exists, so a null content or a failed allocation leaves no pointer to
    // the block just freed.
    customContent = nullptr;
    customContentLengthBytes = lengthBytes;
    if (content == nullptr) return;
    // By length: binary content may hold zero bytes. A zero follows, so text stays text.
    customContent = static_cast<char*>(std::malloc(static_cast<size_t>(lengthBytes) + 1));
    if (customContent == nullptr) return;
    std::memcpy(customContent, content, lengthBytes);
    customContent[lengthBytes] = 0;
}

// A request posts at most one file: a second call replaces the first. Both strings are copied.
void httpRequest::addFileToPost(const char* path, const char* fileName) {
    std::free(postFilePath);
    std::free(postFileName);
    postFilePath = duplicate(path);
    postFileName = duplicate(fileName);
}

// The returned node belongs to the request and is freed with it.
httpData* httpRequest::addData(char* key, httpDataMode keyMode, char* value, httpDataMode valueMode) {
    return appendNode(&formData, key, keyMode, value, valueMode);
}

httpData* httpRequest::addHeader(char* key, httpDataMode keyMode, char* value, httpDataMode valueMode) {
    return appendNode(&headers, key, keyMode, value, valueMode);
}

httpData* httpRequest::addFullHeader(const char* line) {
    if (line == nullptr) return nullptr;
    const char* colon = std::strchr(line, ':');
    // A line without a colon, or with nothing before it, adds no header.
    if (colon == nullptr || colon == line) return nullptr;
    constexpr size_t longestKey = 255;
    // The value starts right after the colon and keeps its leading blank: "Accept: text" gives
    // "Accept" and " text".
    size_t keyLength = static_cast<size_t>(colon - line);
    const char* value = colon + 1;
    if (keyLength >= longestKey + 1) {
        // No colon among the first 256 characters.
        keyLength = longestKey;
        value = line + longestKey + 1;
    }
    char* key = strndup(line, keyLength);
    char* valueCopy = strdup(value);
    if (key == nullptr || valueCopy == nullptr) {
        std::free(key);
        std::free(valueCopy);
        return nullptr;
    }
    // Both strings pass to the list here; if the append fails they have already been freed, so no
    // cleanup follows.
    return addHeader(key, httpDataModeOwned, valueCopy, httpDataModeOwned);
}

httpRequest* httpRequest::copy(const char* newUrl) const {
    auto* result = new (std::nothrow) httpRequest(newUrl != nullptr ? newUrl : url);
    if (result == nullptr) return nullptr;
    // Compares only whether both are null: a missing source URL is no failure, but one that could
    // not be duplicated is.
    bool complete = (result->url != nullptr) == ((newUrl != nullptr ? newUrl : url) != nullptr);
    if (postFilePath != nullptr) {
        result->postFilePath = strdup(postFilePath);
        result->postFileName = duplicate(postFileName);
        complete = complete && result->postFilePath != nullptr && (postFileName == nullptr || result->postFileName != nullptr);
    }
    result->method = method;
    // Until this call the copy's method points at the source's text, which would dangle once the
    // source is destroyed.
    complete = result->ownMethod() && complete;
    result->timeoutSeconds = timeoutSeconds;
    result->maximumRedirects = maximumRedirects;
    result->maximumBytesToReceive = maximumBytesToReceive;
    result->sendNoCacheHeaders = sendNoCacheHeaders;
    complete = copyList(formData, &result->formData) && complete;
    complete = copyList(headers, &result->headers) && complete;
    if (!complete) {
        // Lists copied only in part already hang from result, so its destructor frees them along
        // with the strings.
        delete result;
        return nullptr;
    }
    return result;
}

bool httpRequest::ownMethod() {
    // Nothing to do for a null method or one this request already holds, so repeated calls are
    // harmless.
    if (method == nullptr || method == ownedMethod) return true;
    char* copy = strdup(method);
    if (copy == nullptr) return false;
    // Freed only after the duplicate exists; if the copy fails, method and ownedMethod are left as
    // they were.
    std::free(ownedMethod);
    ownedMethod = copy;
    method = copy;
    return true;
}

}  // namespace Fulgor
