// see progressiveAudioFileReader.h
#include "net/progressiveAudioFileReader.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <algorithm>
#include <new>

#include "decoder/audioFormatHelp.h"
#include "decoder/localAudioFileReader.h"
#include "foundation/CommonData.h"
#include "bytesource/DecoderStatus.h"
#include "net/http/httpResponse.h"
#include "net/progressiveDownload.h"
#include "net/progressiveReaderInternals.h"

namespace Fulgor {

namespace {

bool isHttpUrl(const char* url) { return strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0; }

// Sizes in the reader are int, so a file of 3,000,000,000 bytes is reported as 2,147,483,647.
int clampToInt(int64_t value) { return value > INT_MAX ? INT_MAX : static_cast<int>(value); }

// Reads up to count bytes at offset; the bytes read (short at the end of the file or on an error).
int64_t readAt(int fd, unsigned char* destination, int64_t count, int64_t offset) {
    // pread may return less than asked, so each pass resumes at offset + done; only EINTR is
    // retried.
    int64_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, destination + done, static_cast<size_t>(count - done), offset + done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += got;
    }
    return done;
}

}  // namespace

// Stores the pointers without using them yet. The local reader must outlive this object, because
// the destructor's close() still calls it if the reader had switched to the finished file.
progressiveAudioFileReader::progressiveAudioFileReader(float* bufferedStart, float* bufferedEnd,
                                                       localAudioFileReader* localReader,
                                                       void (*downloaded)(void* user, const char* path), void* user)
    : internals(new progressiveReaderInternals()) {
    fast = true;  // nothing open: nothing to wait for
    internals->bufferedStart = bufferedStart;
    internals->bufferedEnd = bufferedEnd;
    internals->localReader = localReader;
    internals->downloadedCallback = downloaded;
    internals->clientData = user;
}

progressiveAudioFileReader::~progressiveAudioFileReader() { close(); }

// Attaches the reader to a download and returns without waiting for data; only a transfer that has
// already failed or finished shows in the result. When the download's error is returned, the
// reader stays attached until close() or an open of another URL.
int progressiveAudioFileReader::open(const char* url, bool preload, audioFormatHelp*, int, int, httpRequest* request) {
    if (tempFolderPath() == nullptr) return DecoderStatus::NoTempFolder;
    if (url == nullptr) return DecoderStatus::PathIsNull;
    if (!preload) return DecoderStatus::OpenErrorNoPreload;
    // Only downloads land in the temporary folder (and are removed from it).
    if (!isHttpUrl(url)) return DecoderStatus::FileOpenError;
    progressiveReaderInternals* in = internals.get();
    if (in->download != nullptr && in->url == url) return DecoderStatus::OK;
    // The old download has to be left first: attaching overwrites the reader's list links, which
    // would strand it in the old record's reader list.
    close();
    in->url = url;
    in->preload = preload;
    fast = false;
    waiting = true;
    sizeUnknown = false;
    networkFailure = false;
    size = 0;
    lastOffset = 0;
    int status = DecoderStatus::OK;
    progressiveDownload* download = attachToDownload(url, in, request, &status);
    if (download == nullptr) {
        in->url.clear();
        return status;
    }
    if (in->bufferedStart != nullptr) *in->bufferedStart = 0;
    refreshProgress();
    const int error = download->errorStatus.load(std::memory_order_acquire);
    if (error != 0) return error;
    // A record still listed after its transfer lets the reader skip the window altogether. If the
    // switch fails, open still succeeds and the next read tries again.
    if (download->finished.load(std::memory_order_acquire)) (void)switchToLocalFile();
    return DecoderStatus::OK;
}

// Can be called repeatedly, as each step checks or resets what it releases. Once
// detachFromDownload returns, the download thread may delete the record at any moment, so nothing
// after it touches the record.
void progressiveAudioFileReader::close() {
    progressiveReaderInternals* in = internals.get();
    detachFromDownload(in);
    if (in->usingLocalReader) in->localReader->close();
    in->usingLocalReader = false;
    in->window.reset();
    in->windowCapacity = in->windowStart = in->windowEnd = 0;
    in->url.clear();
    if (in->fd >= 0) ::close(in->fd);
    in->fd = -1;
    in->downloadedReported = false;
    size = 0;
    lastOffset = 0;
    bytesPerSecond = 0;
    waiting = false;
    fast = true;
}

void progressiveAudioFileReader::refreshProgress() {
    progressiveReaderInternals* in = internals.get();
    const progressiveDownload* download = in->download;
    if (download == nullptr) return;
    bytesPerSecond = download->bytesPerSecond.load(std::memory_order_relaxed);
    if (in->usingLocalReader) return;
    // This acquire pairs with the release store that ends runTransfer, so the final byte count and
    // the path, both written earlier, can be read here without further ordering.
    if (download->finished.load(std::memory_order_acquire)) {
        size = clampToInt(download->availableBytes.load(std::memory_order_relaxed));
        sizeUnknown = false;
        if (in->bufferedEnd != nullptr) *in->bufferedEnd = 1.0f;
        if (!in->downloadedReported && in->downloadedCallback != nullptr)
            in->downloadedCallback(in->clientData, download->path.c_str());
        in->downloadedReported = true;
        return;
    }
    const int64_t length = download->contentLength.load(std::memory_order_relaxed);
    // Without a content length, the size is what has arrived so far and grows with each refresh:
    // after 100,000 bytes it is 100,000. sizeUnknown then keeps readFromWindow from taking that
    // for the end of the file.
    size = clampToInt(length > 0 ? length : download->availableBytes.load(std::memory_order_acquire));
    sizeUnknown = length <= 0;
    if (in->bufferedEnd != nullptr) *in->bufferedEnd = download->fraction.load(std::memory_order_relaxed);
}

// Callers check finished first, since pathKnown can already be true during the transfer. On a
// false result the reader's own fields are unchanged, so the window stays in use and a later read
// can try again.
bool progressiveAudioFileReader::switchToLocalFile() {
    progressiveReaderInternals* in = internals.get();
    const progressiveDownload* download = in->download;
    if (download == nullptr || !download->pathKnown.load(std::memory_order_acquire)) return false;
    audioFormatHelp scratch{};
    if (in->localReader->open(download->path.c_str(), in->preload, &scratch, 0, 0, nullptr) != DecoderStatus::OK)
        return false;
    freeFormatHelpItems(&scratch);
    in->usingLocalReader = true;
    size = in->localReader->size;
    fast = true;
    waiting = false;
    sizeUnknown = false;
    if (in->bufferedEnd != nullptr) *in->bufferedEnd = 1.0f;
    in->window.reset();
    in->windowCapacity = in->windowStart = in->windowEnd = 0;
    if (in->fd >= 0) ::close(in->fd);
    in->fd = -1;
    // Needed when the download finishes between refreshProgress and the finished check that
    // follows it: from then on refreshProgress returns early, so the path would go unreported. The
    // flag, cleared by close(), prevents a second call.
    if (!in->downloadedReported && in->downloadedCallback != nullptr)
        in->downloadedCallback(in->clientData, download->path.c_str());
    in->downloadedReported = true;
    return true;
}

int progressiveAudioFileReader::readAudioBytesUnaligned(unsigned char** data, int offset, int* bytes, int* error) {
    progressiveReaderInternals* in = internals.get();
    // The pointer stays valid during the call, because a record is not deleted while this reader
    // is attached to it.
    const progressiveDownload* download = in->download;
    if (!in->usingLocalReader && download != nullptr) {
        refreshProgress();
        if (download->finished.load(std::memory_order_acquire)) (void)switchToLocalFile();
    }
    if (in->usingLocalReader) {
        waiting = sizeUnknown = false;
        const int result = in->localReader->readAudioBytesUnaligned(data, offset, bytes, error);
        lastOffset = in->localReader->lastOffset;
        return result;
    }
    if (download == nullptr) {
        if (error != nullptr) *error = DecoderStatus::FileOpenError;
        return ReadFailed;
    }
    const int status = download->errorStatus.load(std::memory_order_acquire);
    if (status != 0) {
        if (status == httpStatus::NetworkError) networkFailure = true;
        if (error != nullptr) *error = status;
        return ReadFailed;
    }
    return readFromWindow(data, offset, bytes, error);
}

bool progressiveAudioFileReader::prepareWindow(int bytes) {
    progressiveReaderInternals* in = internals.get();
    // The file is opened on first need, once its path is published, and the descriptor is kept for
    // later reads until close() or the switch to the local reader.
    if (in->fd < 0) {
        if (!in->download->pathKnown.load(std::memory_order_acquire)) return false;
        in->fd = ::open(in->download->path.c_str(), O_RDONLY | O_CLOEXEC);
        if (in->fd < 0) return false;
    }
    const int capacity = bytes > kWindowBytes ? bytes : kWindowBytes;
    if (in->windowCapacity >= capacity) return true;
    in->window.reset(new (std::nothrow) unsigned char[static_cast<size_t>(capacity)]);
    in->windowCapacity = in->window != nullptr ? capacity : 0;
    // A new buffer holds no file data, so the range is emptied to force a refill.
    in->windowStart = in->windowEnd = 0;
    return in->window != nullptr;
}

// Serves the request from the window, refilling it at offset when needed. *data points into the
// window, so the bytes last only until a later read refills or replaces it, the reader switches to
// the local file, or close() runs.
int progressiveAudioFileReader::readFromWindow(unsigned char** data, int offset, int* bytes, int* error) {
    progressiveReaderInternals* in = internals.get();
    int wanted = *bytes;
    if (offset < 0 || wanted < 0) {
        if (error != nullptr) *error = DecoderStatus::FileOpenError;
        return ReadFailed;
    }
    // With 100,000 bytes available the limit is 67,232: a read at 67,231 can be served, one at
    // 67,232 has to wait.
    const int64_t limit = in->download->availableBytes.load(std::memory_order_acquire) - kMarginBytes;
    if (offset >= limit) return ReadNotYet;
    bool toEnd = false;
    if (!sizeUnknown && size > 0 && int64_t(offset) + wanted >= size) {
        if (offset >= size) {
            *bytes = 0;
            lastOffset = size;
            return ReadDataToEnd;
        }
        wanted = size - offset;
        toEnd = true;
    }
    // Tested after the trim above, so with a known size only bytes that exist in the file count
    // towards the maximum.
    if (wanted > kLargestWindowBytes) {
        if (error != nullptr) *error = DecoderStatus::OpenErrorBuffer;
        return ReadFailed;
    }
    if (!prepareWindow(wanted)) {
        if (error != nullptr) *error = DecoderStatus::FileOpenError;
        return ReadFailed;
    }
    // A window over 0 to 262,144 serves 4,096 bytes at 200,000, but the same request at 260,000
    // ends at 264,096 and causes a refill starting at 260,000.
    if (offset < in->windowStart || int64_t(offset) + wanted > in->windowEnd) {
        const int64_t count = std::min<int64_t>(in->windowCapacity, limit - offset);
        const int64_t got = readAt(in->fd, in->window.get(), count, offset);
        if (got < count || got == 0) {
            lastOffset = offset;
            return ReadNotYet;
        }
        in->windowStart = offset;
        in->windowEnd = static_cast<int32_t>(offset + got);
    }
    // The caller has to use the returned count. With 100,000 bytes available, 10,000 wanted at
    // 60,000 gives 7,232, because the refill stops at the limit of 67,232.
    const int served = std::min<int64_t>(wanted, in->windowEnd - offset);
    *data = in->window.get() + (offset - in->windowStart);
    *bytes = served;
    lastOffset = offset;
    return toEnd && served == wanted ? ReadDataToEnd : ReadData;
}

}  // namespace Fulgor
