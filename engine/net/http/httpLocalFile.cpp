// see httpLocalFile.h
#include "net/http/httpLocalFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "net/http/httpResponse.h"

namespace Fulgor::detail {
namespace {

constexpr char kFileScheme[] = "file://";
// sizeof counts the terminating zero, so this is 8 - 1 = 7.
constexpr size_t kFileSchemeLength = sizeof kFileScheme - 1;

// Closes the descriptor on every way out.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

bool readWhole(int fd, char* data, int64_t size) {
    for (int64_t done = 0; done < size;) {
        const ssize_t got = ::read(fd, data + done, static_cast<size_t>(size - done));
        // A signal may interrupt the read before any byte arrives; the same range is then asked
        // for again.
        if (got < 0 && errno == EINTR) continue;
        // Zero here means the file ended before the size measured earlier, so the content would be
        // incomplete.
        if (got <= 0) return false;
        done += got;
    }
    return true;
}

void setSizes(httpResponse* response, int64_t size) {
    response->receivedBytes = response->contentLengthBytes = response->dataSizeBytes = static_cast<int32_t>(size);
}

}  // namespace

bool isFileUrl(const char* url) { return url != nullptr && strncasecmp(url, kFileScheme, kFileSchemeLength) == 0; }

void serveLocalFile(const httpRequest& request, httpResponse* response, const char* temporaryFolder) {
    const char* path = request.url + kFileSchemeLength;
    // Non-blocking only for the open: a FIFO must not wait for a writer.
    const Descriptor file{::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    struct stat info {};
    // The checks use the open descriptor rather than the path, so they describe the very file that
    // is read below. A size equal to the limit still passes.
    if (file.fd < 0 || fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > static_cast<off_t>(request.maximumBytesToReceive)) {
        response->statusCode = httpStatus::FileError;
        return;
    }
    const int64_t size = static_cast<int64_t>(info.st_size);
    if (temporaryFolder != nullptr) {
        response->filePath = strdup(path);
        response->statusCode = response->filePath != nullptr ? httpStatus::OK : httpStatus::OutOfMemory;
        if (response->filePath != nullptr) setSizes(response, size);
        return;
    }
    // The extra byte holds the terminator, so an empty file still gets a valid, empty string.
    response->data = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
    if (response->data == nullptr) {
        response->statusCode = httpStatus::OutOfMemory;
        return;
    }
    if (!readWhole(file.fd, response->data, size)) {
        std::free(response->data);
        // Cleared so that the response does not keep a pointer to freed memory.
        response->data = nullptr;
        response->statusCode = httpStatus::FileError;
        return;
    }
    response->data[size] = 0;
    setSizes(response, size);
    response->statusCode = httpStatus::OK;
}

}  // namespace Fulgor::detail
