// see progressiveDownload.h
#include "net/progressiveDownload.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>

#include "foundation/CommonData.h"
#include "foundation/InternalThread.h"
#include "bytesource/DecoderStatus.h"
#include "net/http/httpRequest.h"
#include "net/http/httpResponse.h"
#include "net/progressiveReaderInternals.h"

namespace Fulgor {

namespace {

constexpr std::chrono::milliseconds kLingerAfterTransfer{500};

// The list and every record's reader list. Made on first use, never destroyed (threads may
// still run when the process exits).
std::mutex& listMutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

std::condition_variable& readersGone() {
    static auto* condition = new std::condition_variable();
    return *condition;
}

progressiveDownload* downloads = nullptr;  // head of the list (listMutex)

int64_t secondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The string is written once, before the release store, so readers that load pathKnown with
// acquire can read it without a lock. Writing it again would race with them, hence the early
// return.
void publishPath(progressiveDownload* download, const char* path) {
    if (path == nullptr || download->pathKnown.load(std::memory_order_relaxed)) return;
    download->path = path;
    download->pathKnown.store(true, std::memory_order_release);
}

// Averages over whole seconds: 100,000 bytes at second 10 and 400,000 at second 12 give 150,000
// per second. Calls within the same second return early, which also keeps the divisor above 0.
void sampleRate(progressiveDownload* download, int64_t received) {
    const int64_t now = secondsNow();
    if (now <= download->lastSecond) return;
    // A negative lastSecond means no sample yet; that call only records the starting point.
    if (download->lastSecond >= 0) {
        const int64_t rate = (received - download->lastReceived) / (now - download->lastSecond);
        download->bytesPerSecond.store(static_cast<int32_t>(rate > 0 && rate < 2147483647 ? rate : 0),
                                       std::memory_order_relaxed);
    }
    download->lastSecond = now;
    download->lastReceived = received;
}

// The HTTP client's progress report, after every portion of the body and once at the end.
bool progressCallback(void* clientData, httpRequest*, httpResponse* response) {
    auto* download = static_cast<progressiveDownload*>(clientData);
    publishPath(download, response->filePath);
    int64_t length = download->contentLength.load(std::memory_order_relaxed);
    // The first positive length is kept; later reports do not replace it.
    if (length <= 0 && response->contentLengthBytes > 0) {
        length = response->contentLengthBytes;
        download->contentLength.store(length, std::memory_order_relaxed);
    }
    const int64_t received = response->receivedBytes;
    // Capped at the announced length: with 1,000 bytes announced and 1,200 received, readers see
    // 1,000.
    download->availableBytes.store(length > 0 && received > length ? length : received, std::memory_order_release);
    download->fraction.store(length > 0 ? static_cast<float>(double(received) / double(length)) : 0.0f,
                             std::memory_order_relaxed);
    sampleRate(download, received);
    // The last reader gone: cancel the transfer.
    return !download->abandoned.load(std::memory_order_acquire);
}

// Runs the transfer on the download's own thread and leaves the outcome in finished or
// errorStatus, which readers poll.
void runTransfer(progressiveDownload* download) {
    const char* folder = tempFolderPath();
    if (folder == nullptr) {
        download->errorStatus.store(DecoderStatus::NoTempFolder, std::memory_order_release);
        return;
    }
    std::unique_ptr<httpRequest> request(detail::requestFromTemplate(download->requestTemplate, download->url.c_str()));
    if (request == nullptr) {
        download->errorStatus.store(httpStatus::OutOfMemory, std::memory_order_release);
        return;
    }
    // With a template, the limit stays as requestFromTemplate set it.
    if (download->requestTemplate == nullptr) request->maximumBytesToReceive = progressiveDownload::kLargestDownload;
    download->errorStatus.store(0, std::memory_order_relaxed);
    std::unique_ptr<httpResponse> response(request->sendBlocking(progressCallback, download, folder, true, nullptr));
    if (response == nullptr) {
        download->errorStatus.store(httpStatus::OutOfMemory, std::memory_order_release);
        return;
    }
    // Covers a path that no progress report carried; if one is already published, this does
    // nothing.
    publishPath(download, response->filePath);
    const int status = response->statusCode;
    // A transfer that did not complete (codes 1 to 7) leaves no file behind; any final status does.
    download->fileKept = response->filePath != nullptr && status > httpStatus::Buffering;
    if (status != httpStatus::OK) {
        download->errorStatus.store(status, std::memory_order_release);
        return;
    }
    if (response->filePath == nullptr) {
        download->errorStatus.store(500, std::memory_order_release);
        return;
    }
    download->availableBytes.store(response->receivedBytes, std::memory_order_relaxed);
    download->fraction.store(1.0f, std::memory_order_relaxed);
    // Stored last, so that a reader seeing finished also sees the final count and fraction.
    download->finished.store(true, std::memory_order_release);
}

// Keeps the record listed for the linger (a reader opening the URL again soon finds the file),
// then until no reader is attached, and takes it out of the list.
void retireWhenUnused(progressiveDownload* download) {
    const auto lingerEnd = std::chrono::steady_clock::now() + kLingerAfterTransfer;
    // Both waits release the mutex while they sleep, so readers can attach and detach meanwhile.
    // The first has a predicate that is always false, so a notification cannot cut the linger
    // short.
    std::unique_lock<std::mutex> lock(listMutex());
    (void)readersGone().wait_until(lock, lingerEnd, [] { return false; });
    // From the moment no reader is found until the record is unlinked the mutex stays held, so
    // attachToDownload cannot hand out a record that is about to be deleted.
    readersGone().wait(lock, [download] { return download->readers == nullptr; });
    for (progressiveDownload** link = &downloads; *link != nullptr; link = &(*link)->next) {
        if (*link == download) {
            *link = download->next;
            break;
        }
    }
}

void* progressiveDownloadThread(void* argument) {
    setCurrentThreadRole(ThreadRole::ProgressiveDownload);
    auto* download = static_cast<progressiveDownload*>(argument);
    runTransfer(download);
    retireWhenUnused(download);
    // By now the record is out of the list and has no readers, so this thread alone uses it and
    // needs no lock to remove the file and delete it.
    if (download->fileKept) (void)::unlink(download->path.c_str());
    delete download;
    destroyInternalThread();
}

// Called with listMutex held. It overwrites the reader's links, so the reader must not be in
// another record's list.
void addReader(progressiveDownload* download, progressiveReaderInternals* reader) {
    reader->next = download->readers;
    download->readers = reader;
    reader->download = download;
}

}  // namespace

progressiveDownload::~progressiveDownload() { delete requestTemplate; }

// Joins a live record for the URL or starts a new one. request counts only for a new record; a
// reader that joins shares the transfer already set up.
progressiveDownload* attachToDownload(const char* url, progressiveReaderInternals* reader, const httpRequest* request,
                                      int* status) {
    std::lock_guard<std::mutex> lock(listMutex());
    progressiveDownload** tail = &downloads;
    for (progressiveDownload* download = downloads; download != nullptr; download = download->next) {
        // An abandoned record can stay listed until its thread retires it, so it is passed over
        // and a fresh one for the same URL is added behind it.
        if (download->url == url && !download->abandoned.load(std::memory_order_relaxed)) {
            addReader(download, reader);
            return download;
        }
        tail = &download->next;
    }
    auto* download = new (std::nothrow) progressiveDownload();
    if (download != nullptr) {
        download->url = url;
        if (request != nullptr) download->requestTemplate = request->copy(url);
    }
    if (download == nullptr || (request != nullptr && download->requestTemplate == nullptr)) {
        delete download;
        *status = DecoderStatus::OutOfMemory;
        return nullptr;
    }
    // Attached before the mutex is released, so the new record cannot look unused before its first
    // reader is in it.
    addReader(download, reader);
    *tail = download;
    // Started under the lock: a thread that cannot start takes its record out again at once.
    if (!createInternalThread(progressiveDownloadThread, download)) {
        *tail = nullptr;
        // Without this reset, the reader's next detach would follow a pointer to the deleted
        // record.
        reader->download = nullptr;
        reader->next = nullptr;
        delete download;
        *status = DecoderStatus::OutOfMemory;
        return nullptr;
    }
    return download;
}

void detachFromDownload(progressiveReaderInternals* reader) {
    std::lock_guard<std::mutex> lock(listMutex());
    progressiveDownload* download = reader->download;
    if (download == nullptr) return;
    for (progressiveReaderInternals** link = &download->readers; *link != nullptr; link = &(*link)->next) {
        if (*link == reader) {
            *link = reader->next;
            break;
        }
    }
    reader->next = nullptr;
    reader->download = nullptr;
    if (download->readers != nullptr) return;
    // A finished record remains open to new readers during its linger. An unfinished one, failed
    // transfers included, is abandoned: progressCallback then cancels a running transfer, and the
    // next open of the URL starts afresh.
    if (!download->finished.load(std::memory_order_acquire)) download->abandoned.store(true, std::memory_order_release);
    // All waiters are woken because every record's thread shares this condition, and each has to
    // check its own reader list.
    readersGone().notify_all();
}

}  // namespace Fulgor
