#pragma once
// The listening side of the socket layer: a listening TCP socket and the accepting of one
// connection. Nothing in the library calls them; they are exported for callers. Descriptors are
// plain ints (-1: no socket), closed by the caller.
//
// Thread: any; one descriptor is used by one thread at a time. Both may block.
#include "foundation/Export.h"

namespace Fulgor {

// A listening socket (address reuse on, backlog 10) on host (null: the wildcard address) and port
// (0: one the system picks). False when the name does not resolve or no address can be bound.
[[nodiscard]] FULGOR_EXPORT bool netBind(int* socket, const char* host, int port);
// Accepts one connection into *socket (-1 on failure); peerAddress, when not null, receives the
// peer's address in network byte order: 4 bytes for IPv4, else 16.
[[nodiscard]] FULGOR_EXPORT bool netAccept(int listeningSocket, int* socket, unsigned char* peerAddress);

}  // namespace Fulgor
