#pragma once
// Listening sockets of the test process on 127.0.0.1 (or ::1), for the socket tests.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fulgortest {

// A listening socket on 127.0.0.1 at a port the system picks (backlog as given).
struct LoopbackListener {
    int fd = -1;
    int port = 0;
    explicit LoopbackListener(int backlog = 10) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(fd, backlog), 0);
        socklen_t size = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
    }
    // On ::1 instead; port stays 0 where the machine has no IPv6 loopback.
    struct Ipv6 {};
    LoopbackListener(Ipv6, int backlog) {
        fd = socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        socklen_t size = sizeof address;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, backlog) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port = ntohs(address.sin6_port);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    ~LoopbackListener() {
        if (fd >= 0) close(fd);
    }
    int acceptOne() const { return accept(fd, nullptr, nullptr); }
    // Hands the listening descriptor to a caller that closes it itself.
    int release() {
        const int released = fd;
        fd = -1;
        return released;
    }
};

// A port on 127.0.0.1 where nothing listens (bound once, then released).
inline int closedLoopbackPort() {
    LoopbackListener probe;
    return probe.port;
}

}  // namespace fulgortest
