// see net/netSocket.h. Linux form of netConnect: name resolution, then a non-blocking connect to
// each address in turn, waited for with poll within the timeout. The macOS form (same file name
// under platform/macos/) goes through the platform's socket streams instead.
#include <cerrno>
#include <chrono>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/netSocket.h"

namespace Fulgor {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for a non-blocking connect in progress and reads its outcome.
bool finishConnect(int socket, int timeout) {
    const auto deadline = Clock::now() + std::chrono::seconds(timeout);
    if (detail::netWaitFor(socket, POLLOUT, deadline) != 1) return false;
    int error = 0;
    socklen_t size = sizeof error;
    return getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

bool connectBlocking(int socket, const addrinfo* address) {
    if (connect(socket, address->ai_addr, address->ai_addrlen) == 0) return true;
    // A signal leaves the connect running in the background; wait for its outcome.
    return errno == EINTR && finishConnect(socket, 24 * 3600);
}

bool connectWithin(int socket, const addrinfo* address, int timeout) {
    if (timeout <= 0) return connectBlocking(socket, address);
    if (netSetNonBlocking(socket) != 0) return false;
    bool connected = connect(socket, address->ai_addr, address->ai_addrlen) == 0;
    if (!connected && (errno == EINPROGRESS || errno == EINTR)) connected = finishConnect(socket, timeout);
    return connected && netSetBlocking(socket) == 0;
}

}  // namespace

namespace detail {
bool netConnectAddresses(int* socket, const addrinfo* addresses, int timeout) {
    *socket = -1;
    for (const addrinfo* address = addresses; address; address = address->ai_next) {
        const int candidate = ::socket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (candidate < 0) continue;
        if (connectWithin(candidate, address, timeout)) {
            *socket = candidate;
            return true;
        }
        close(candidate);
    }
    return false;
}
}  // namespace detail

bool netConnect(int* socket, const char* host, int port, int timeout) {
    *socket = -1;
    addrinfo* list = detail::netResolve(host, port, 0);
    if (!list) return false;
    const bool connected = detail::netConnectAddresses(socket, list, timeout);
    freeaddrinfo(list);
    return connected;
}

}  // namespace Fulgor
