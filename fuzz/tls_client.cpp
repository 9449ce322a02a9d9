// The whole client over a socket pair: the input is everything the server sends (records of
// any kind), the client runs its handshake and reads until the end or a failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "net/tls/SSL.h"
#include "net/tls/tlsInternals.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 60000) return 0;
    // No anchors: parsing and the checks before the signatures run, without loading a bundle.
    static const bool once = (Fulgor::tlsSetTrustAnchorFile("/nonexistent/fuzz-anchors.pem"), true);
    (void)once;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
    int buffer = 1 << 20;
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = send(pair[0], data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    shutdown(pair[0], SHUT_WR);
    {
        Fulgor::SSL ssl;
        Fulgor::sslInternals* s = ssl.internals;
        s->hostname = static_cast<char*>(std::malloc(10));
        std::memcpy(s->hostname, "localhost", 10);
        s->hostnameLength = 9;
        if (Fulgor::sslSetUp(s, pair[1])) {
            unsigned char out[4096];
            for (int i = 0; i < 64 && ssl.read(out, sizeof out, 1) > 0; ++i) {
            }
        }
    }
    close(pair[0]);
    return 0;
}
