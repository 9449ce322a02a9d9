/*
 * Wraps BSD socket calls in functions with plain results: a count, a bool or one of the kNet
 * codes. Timed waits run through netWaitFor, which recomputes the time left on each pass, so
 * signals cannot stretch a deadline. Receives and sends hand errno to mapFailure straight after
 * the failing call. netBind takes its addresses from netResolve and tries them in order, closing a
 * descriptor that cannot listen before moving on.
 */
#include "net/netSocket.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Fulgor {
namespace {

using Clock = std::chrono::steady_clock;

// Decimal port text for getaddrinfo (at most five digits and the terminator, more for bad values
// that resolution then refuses).
struct PortText {
    char text[16];
    explicit PortText(int port) { std::snprintf(text, sizeof text, "%d", port); }
};

int mapFailure(int error) {
    if (error == EAGAIN || error == EWOULDBLOCK) return kNetWouldBlock;
    if (error == EPIPE || error == ECONNRESET) return kNetConnectionGone;
    if (error == EINTR) return kNetInterrupted;
    return kNetError;
}

// Clamped at 0 because poll takes a negative timeout as no limit: a deadline that passed 3 ms ago
// gives 0, so poll checks once and returns.
int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool listenOn(int socket, const addrinfo* address) {
    const int reuse = 1;
    // Address reuse has to be set before bind, the call it influences.
    return setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) == 0 &&
           bind(socket, address->ai_addr, address->ai_addrlen) == 0 && listen(socket, 10) == 0;
}

int setNonBlockingFlag(int socket, bool on) {
    const int flags = fcntl(socket, F_GETFL, 0);
    if (flags < 0) return -1;
    return fcntl(socket, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

}  // namespace

namespace detail {

int netWaitFor(int socket, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        pollfd entry{socket, events, 0};
        const int result = poll(&entry, 1, millisecondsLeft(deadline));
        // A positive result also covers POLLERR and POLLHUP, which poll reports unasked, so 1 does
        // not promise that the next call on the socket succeeds.
        if (result >= 0) return result > 0 ? 1 : 0;
        if (errno != EINTR) return -1;
    }
}

addrinfo* netResolve(const char* host, int port, int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = flags;
    addrinfo* list = nullptr;
    const PortText portText(port);
    if (getaddrinfo(host, portText.text, &hints, &list) != 0) return nullptr;
    return list;
}

}  // namespace detail

int netRecv(int socket, unsigned char* buffer, int size, int timeout) {
    if (timeout > 0 && detail::netWaitFor(socket, POLLIN, Clock::now() + std::chrono::seconds(timeout)) != 1) return kNetError;
    // A size of 0 or less asks for no bytes; with a positive size, a result of 0 means that the
    // peer has ended its side.
    const ssize_t received = read(socket, buffer, size > 0 ? static_cast<size_t>(size) : 0);
    return received >= 0 ? static_cast<int>(received) : mapFailure(errno);
}

int netSend(int socket, const unsigned char* data, int length) {
    int sent = 0;
    // Each pass sends what is left: if 600 of 1000 bytes are taken, the next call starts at data +
    // 600 with length 400.
    while (sent < length) {
        const ssize_t result = send(socket, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (result > 0) {
            sent += static_cast<int>(result);
            continue;
        }
        if (result < 0 && errno == EINTR) continue;
        // A non-blocking socket that takes part of the data reports what it took.
        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && sent > 0) return sent;
        return result == 0 ? kNetError : mapFailure(errno);
    }
    return sent;
}

void netClose(int socket) {
    if (socket < 0) return;
    // shutdown acts on the connection itself, so it ends even if a duplicate descriptor still
    // refers to the socket; close alone would then leave it open.
    shutdown(socket, SHUT_RDWR);
    close(socket);
}

bool netBind(int* socket, const char* host, int port) {
    *socket = -1;
    addrinfo* list = detail::netResolve(host, port, host ? 0 : AI_PASSIVE);
    if (!list) return false;
    bool listening = false;
    for (const addrinfo* address = list; address && !listening; address = address->ai_next) {
        *socket = ::socket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (*socket < 0) continue;
        listening = listenOn(*socket, address);
        if (!listening) {
            close(*socket);
            *socket = -1;
        }
    }
    freeaddrinfo(list);
    return listening;
}

bool netAccept(int listeningSocket, int* socket, unsigned char* peerAddress) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    static_assert(sizeof(sockaddr_storage) >= 128, "the peer buffer holds any address");
    *socket = accept(listeningSocket, reinterpret_cast<sockaddr*>(&peer), &size);
    if (*socket < 0) return false;
    // The result does not tell which family was written, so a caller that passes a buffer needs
    // room for 16 bytes even when it expects IPv4.
    if (peerAddress) {
        if (peer.ss_family == AF_INET) {
            std::memcpy(peerAddress, &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr, 4);
        } else {
            std::memcpy(peerAddress, &reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr, 16);
        }
    }
    return true;
}

int netSetBlocking(int socket) { return setNonBlockingFlag(socket, false); }
int netSetNonBlocking(int socket) { return setNonBlockingFlag(socket, true); }

}  // namespace Fulgor
