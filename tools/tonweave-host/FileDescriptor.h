#pragma once

// An open file descriptor that closes itself. Move-only; `release` hands the descriptor back
// for a close whose result matters (a written file), see `closeChecked`.

#include <unistd.h>

#include <utility>

namespace tonweavehost {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) : fd(descriptor) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return fd; }
    bool isOpen() const { return fd >= 0; }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    // Closes now; false when the system reports an error (a write that failed late, on NFS or a
    // full disk, shows up here).
    bool closeChecked() { return fd < 0 || ::close(std::exchange(fd, -1)) == 0; }

private:
    int fd = -1;
};

}  // namespace tonweavehost
