#pragma once
// Where the TLS record layer's bytes come from and go to: two callbacks and their context. A
// connection made by SSL::connect carries its records over its socket (tlsSocketTransport); a
// caller of sslConnectOver may carry them over anything else, such as bytes in memory.
//
// Thread: the callbacks run on the thread that calls into the connection.

namespace Fulgor {

struct tlsTransport {
    // Reads up to size bytes, waiting at most timeout whole seconds (0: no limit): the count (at
    // least 1), 0 at the end of the stream, or a negative code that the record layer passes on
    // (the codes of netRecv).
    int (*read)(void* context, unsigned char* buffer, int size, int timeout);
    // Sends all length bytes: length, or a negative code (the codes of netSend).
    int (*write)(void* context, const unsigned char* data, int length);
    void* context;
};

// netRecv and netSend on the descriptor at *socket (read when each call is made).
[[nodiscard]] tlsTransport tlsSocketTransport(int* socket);

}  // namespace Fulgor
