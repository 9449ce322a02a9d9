#pragma once
// Fulgor::SSL: the TLS client through which the HTTP client talks to "https://" servers. One
// object per connection, over one blocking TCP socket that it opens and owns.
//
// IMPLEMENTATION NOTES
// - TLS 1.2 (and, when tlsSettings allow them, TLS 1.0 and 1.1) with RSA key exchange and the
//   AES-CBC suites 0x003D, 0x0035, 0x003C, 0x002F; no resumption, renegotiation, client
//   certificate or compression.
// - connect() opens the socket and prepares the handshake; the first read() or write() runs the
//   handshake to its end before it moves application data.
// - The server's chain must verify against the trust anchors (tlsSettings) with the host name;
//   verifyResult() tells why it did not (the X509 flags). It reads 0 only once a handshake has
//   completed with a verified chain.
// - read() returns 0 at the end of the connection: a close_notify alert, or the TCP connection
//   closed between records (endedWithCloseNotify() tells the two apart: only the first proves
//   that nothing was cut off). A close inside a record is a truncation and fails with -1.
//
// Thread: a connection belongs to one thread at a time. Everything here may block or allocate.
#include <cstdint>

namespace Fulgor {

struct sslInternals;

class SSL {
public:
    // verifyResult() when no chain has been verified for a completed handshake.
    static constexpr uint32_t kNotVerified = 0xFFFFFFFF;

    SSL();
    ~SSL();
    SSL(const SSL&) = delete;
    SSL& operator=(const SSL&) = delete;

    // hostText is "name", "name:port", "[IPv6 address]" or "[IPv6 address]:port" (443 when no
    // port is given); timeout in seconds for the connect.
    [[nodiscard]] bool connect(const char* hostText, int timeout);
    // The same with the host (a name or an address literal, an IPv6 one without brackets) and
    // the port (1..65535) apart.
    [[nodiscard]] bool connect(const char* host, int port, int timeout);
    // Bytes of application data copied (at least 1), 0 at the end of the connection, or a
    // negative code: -1 for failures and timeouts, -1000, -1002, -1003 from the socket.
    [[nodiscard]] int read(unsigned char* destination, int count, int timeout);
    // count when everything was sent (0 for a count of 0 or less), otherwise -1.
    [[nodiscard]] int write(const unsigned char* source, int count, int timeout);
    // The X509 verification flags of the server chain: 0 once the handshake has completed with a
    // chain that verified; the flags when it did not verify; kNotVerified before that, and after
    // a handshake that failed for any other reason.
    [[nodiscard]] uint32_t verifyResult() const;
    // Whether read() came to the end of the connection through the server's close_notify.
    [[nodiscard]] bool endedWithCloseNotify() const;

    sslInternals* internals;
};

}  // namespace Fulgor
