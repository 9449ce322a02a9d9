// The whole client over bytes in memory: the input is everything the server sends (records of
// any kind), the client runs its handshake and reads until the end or a failure. What the
// client sends is dropped.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "net/tls/SSL.h"
#include "net/tls/tlsInternals.h"

namespace {

struct ServerBytes {
    const uint8_t* data;
    size_t size;
    size_t taken;
};

int readServer(void* context, unsigned char* buffer, int size, int) {
    auto* server = static_cast<ServerBytes*>(context);
    const size_t left = server->size - server->taken;
    const size_t count = left < static_cast<size_t>(size) ? left : static_cast<size_t>(size);
    if (count > 0) std::memcpy(buffer, server->data + server->taken, count);
    server->taken += count;
    return static_cast<int>(count);
}

int dropClient(void*, const unsigned char*, int length) { return length; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 60000) return 0;
    // No anchors: parsing and the checks before the signatures run, without loading a bundle.
    static const bool once = (Fulgor::tlsSetTrustAnchorFile("/nonexistent/fuzz-anchors.pem"), true);
    (void)once;
    ServerBytes server{data, size, 0};
    Fulgor::SSL ssl;
    if (Fulgor::sslConnectOver(ssl.internals, "localhost", {readServer, dropClient, &server})) {
        unsigned char out[4096];
        for (int i = 0; i < 64 && ssl.read(out, sizeof out, 1) > 0; ++i) {
        }
    }
    return 0;
}
