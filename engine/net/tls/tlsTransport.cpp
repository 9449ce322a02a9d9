// see tlsTransport.h
#include "net/tls/tlsTransport.h"

#include "net/netSocket.h"

namespace Fulgor {
namespace {

int socketRead(void* context, unsigned char* buffer, int size, int timeout) {
    return netRecv(*static_cast<const int*>(context), buffer, size, timeout);
}

int socketWrite(void* context, const unsigned char* data, int length) {
    return netSend(*static_cast<const int*>(context), data, length);
}

}  // namespace

// Keeps the caller's pointer, not the descriptor's value, as the context, so the int must outlive
// the use of the returned transport.
tlsTransport tlsSocketTransport(int* socket) { return {socketRead, socketWrite, socket}; }

}  // namespace Fulgor
