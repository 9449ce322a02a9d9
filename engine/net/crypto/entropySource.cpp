// see entropySource.h
#include "net/crypto/entropySource.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/random.h>
#endif

namespace Fulgor {

namespace {

std::atomic<const detail::EntropyOverride*> entropyOverride{nullptr};

bool readDevUrandom(unsigned char* out, size_t n) {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, out + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    ::close(fd);
    return got == n;
}

bool readKernel(unsigned char* out, size_t n) {
#if defined(__linux__)
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::getrandom(out + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno == ENOSYS) return readDevUrandom(out, n);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
#else
    return readDevUrandom(out, n);
#endif
}

}  // namespace

bool readEntropy(unsigned char* out, size_t n) {
    if (const detail::EntropyOverride* source = entropyOverride.load(std::memory_order_acquire))
        return source->read(source->context, out, n);
    return readKernel(out, n);
}

namespace detail {
void setEntropyOverride(const EntropyOverride* source) { entropyOverride.store(source, std::memory_order_release); }
}  // namespace detail

}  // namespace Fulgor
