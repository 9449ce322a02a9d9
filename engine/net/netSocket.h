#pragma once
// Blocking TCP operations over BSD sockets and name resolution: the transport of the HTTP client
// (plain connections) and of the TLS client (its records).
//
// IMPLEMENTATION NOTES
// - Every operation is a free function on a plain int descriptor (-1: no socket) and keeps no
//   state of its own. Ports travel as int and go to name resolution as decimal text.
// - netConnect honours its timeout: each address is connected non-blocking and waited for with
//   poll, then the socket goes back to blocking mode. A timeout of 0 or less waits as long as the
//   system lets a blocking connect wait.
// - The macOS build has its own netConnect (platform/macos/netConnect.cpp): the platform's socket
//   streams connect, the timeout bounds only the wait for them to open (when it runs out, the
//   first send or receive reports how the connection went), and *socket is written only on
//   success. Everything else here is shared by both builds.
// - netSend loops until every byte is sent and retries after signals, so a result of 0 or more
//   always means the whole buffer went out on a blocking socket (callers rely on that).
// - Waits use poll, which works for every descriptor value (select's fixed set stops at 1024).
// - No signal is ever raised by a peer that has gone: sends use MSG_NOSIGNAL.
//
// The listening side, netBind and netAccept, is declared in netListen.h.
//
// Thread: any; one descriptor is used by one thread at a time. Everything here may block.
#include <chrono>
#include <cstdint>

#include "net/netListen.h"

struct addrinfo;

namespace Fulgor {

// Results of netRecv and netSend besides counts of 0 or more.
constexpr int kNetError = -1;            // any other failure, also a receive that timed out
constexpr int kNetWouldBlock = -1000;    // non-blocking socket, the operation would block
constexpr int kNetConnectionGone = -1002;  // EPIPE or ECONNRESET
constexpr int kNetInterrupted = -1003;   // interrupted by a signal

// Resolves host and port (any family, stream sockets, TCP) and connects to the first address that
// accepts within the timeout (seconds, per address). On failure no socket is left open, and
// *socket is -1 (Linux) or left as it was (macOS).
[[nodiscard]] bool netConnect(int* socket, const char* host, int port, int timeout);
// Waits up to timeout whole seconds for data (timeout <= 0: no wait first), then reads once.
[[nodiscard]] int netRecv(int socket, unsigned char* buffer, int size, int timeout);
// Sends all length bytes: the count, or one of the codes above.
[[nodiscard]] int netSend(int socket, const unsigned char* data, int length);
// Shuts the connection down both ways and closes it; a negative descriptor is ignored.
void netClose(int socket);
// Clear or set O_NONBLOCK; the result of the fcntl that writes the flags (0, or -1).
int netSetBlocking(int socket);
int netSetNonBlocking(int socket);

namespace detail {
// For the socket functions and their tests only.
// Connects to the addresses of a resolved list in order, each within timeout seconds (Linux).
[[nodiscard]] bool netConnectAddresses(int* socket, const addrinfo* addresses, int timeout);
// getaddrinfo for TCP stream sockets of any family: the list (free it with freeaddrinfo), or null.
[[nodiscard]] addrinfo* netResolve(const char* host, int port, int flags);
// poll for one event until the deadline, retrying after signals: 1 ready, 0 timed out, -1 failed.
[[nodiscard]] int netWaitFor(int socket, short events, std::chrono::steady_clock::time_point deadline);
}  // namespace detail

}  // namespace Fulgor
