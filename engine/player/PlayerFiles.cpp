/*
 * Copies and moves files through plain POSIX descriptors. A copy streams the source through an
 * 8192-byte stack buffer, and the first failed read or write ends it, passing false up to the
 * caller. A move tries a rename first and runs the copy only when the rename fails; it returns
 * nothing, so its caller is not told how it went.
 */
#include "player/PlayerFiles.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace Fulgor {

namespace {

constexpr size_t copyBufferBytes = 8192;
constexpr mode_t privateFileMode = 0600;

bool writeAll(int fd, const char* data, size_t bytes) {
    while (bytes > 0) {
        const ssize_t written = ::write(fd, data, bytes);
        if (written < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as a failure, since retrying it could loop forever.
        if (written <= 0) return false;
        // A write may take only part of the data: of 8192 bytes, 5000 written leaves 3192 for the
        // next turn.
        data += written;
        bytes -= static_cast<size_t>(written);
    }
    return true;
}

bool copyContents(int from, int to) {
    char buffer[copyBufferBytes];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (!writeAll(to, buffer, static_cast<size_t>(got))) return false;
    }
}

}  // namespace

bool copyfile(const char* source, const char* destination) {
    if (source == nullptr || destination == nullptr) return false;
    const int from = ::open(source, O_RDONLY | O_CLOEXEC);
    if (from < 0) return false;
    const int to = ::open(destination, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, privateFileMode);
    if (to < 0) {
        ::close(from);
        return false;
    }
    bool ok = copyContents(from, to);
    ::close(from);
    if (::close(to) != 0) ok = false;  // a delayed write error shows here
    return ok;
}

void movefile(const char* source, const char* destination) {
    if (source == nullptr || destination == nullptr) return;
    if (std::rename(source, destination) == 0) return;
    (void)copyfile(source, destination);
}

}  // namespace Fulgor
