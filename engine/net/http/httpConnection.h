#pragma once
// The byte streams under the HTTP client: a transport (one hop's TCP or TLS connection, or bytes
// in memory for tests and fuzzing) and the buffered input that the response head, chunk lines
// and the body are read from.
//
// IMPLEMENTATION NOTES
// - httpInput keeps one 16 KiB buffer: lines (the head, chunk sizes) are cut from it without a
//   system call per byte, and what follows the head in the same read is the body's start. Body
//   reads take buffered bytes first and then go straight to the transport into the caller's
//   buffer, never past the room the caller names.
// - Receives wait at most their timeout (whole seconds); a line read shares one deadline across
//   its receives, so a server that drips a line a byte at a time cannot hold it past the
//   deadline. An interrupted receive is retried.
// - Over TLS only a close_notify ends the stream cleanly: a connection that just closes may have
//   been cut short by anyone on the way (RFC 5246, section 7.2.1), so its end is a failed read.
// Thread: one transfer at a time; allocates only in connect (TLS).
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace Fulgor {

class SSL;

namespace detail {
struct httpUrl;
}

// Results of receives besides counts of 1 or more.
constexpr int kHttpClosed = 0;       // the peer ended the connection cleanly (over TLS: with close_notify)
constexpr int kHttpReadFailed = -1;  // failure or time-out
constexpr int kHttpLineTooLong = -2;

class httpTransport {
public:
    virtual ~httpTransport() = default;
    // Up to count bytes: at least 1, kHttpClosed, or kHttpReadFailed.
    [[nodiscard]] virtual int receive(unsigned char* destination, int count, int timeoutSeconds) = 0;
    // The whole buffer or false.
    [[nodiscard]] virtual bool send(const unsigned char* data, int length, int timeoutSeconds) = 0;
};

// The connection of one hop: TLS through ssl (owned) or plain TCP through socket.
class nethandler final : public httpTransport {
public:
    SSL* ssl = nullptr;
    int socket = -1;

    nethandler() = default;
    ~nethandler() override;
    nethandler(const nethandler&) = delete;
    nethandler& operator=(const nethandler&) = delete;

    // Connects to the URL's host and port within timeoutSeconds (TLS verifies the server).
    [[nodiscard]] bool connect(const detail::httpUrl& url, int timeoutSeconds);
    void close();
    // The TLS handshake failed because the server's certificate did not verify.
    [[nodiscard]] bool certificateRefused() const;

    [[nodiscard]] int receive(unsigned char* destination, int count, int timeoutSeconds) override;
    [[nodiscard]] bool send(const unsigned char* data, int length, int timeoutSeconds) override;

    // Sends the head; when file is given, then size bytes of it from its start in portions of 16384
    // bytes read into scratch (16384 bytes), then the closing text. False as soon as a send or a
    // read fails, or the file ends early.
    [[nodiscard]] bool blockingWrite(const char* head, int headLength, FILE* file, int64_t size, const char* closing,
                                     unsigned char* scratch, int timeoutSeconds);
};

class httpInput {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kBufferBytes = 16384;

    explicit httpInput(httpTransport& transport) : transport_(transport) {}
    httpInput(const httpInput&) = delete;
    httpInput& operator=(const httpInput&) = delete;

    // Buffered bytes first; else one receive of at most count bytes into destination.
    [[nodiscard]] int read(unsigned char* destination, int count, int timeoutSeconds);
    // One line up to and including its line feed, copied into line (zero-terminated; capacity
    // counts the terminator): its length, kHttpClosed when the stream ends before the line feed,
    // kHttpReadFailed on a failure or when the deadline passes, kHttpLineTooLong when the line
    // does not fit.
    [[nodiscard]] int readLine(char* line, int capacity, Clock::time_point deadline);

private:
    [[nodiscard]] int fill(Clock::time_point deadline);

    httpTransport& transport_;
    unsigned char buffer_[kBufferBytes];
    int begin_ = 0;
    int end_ = 0;
};

}  // namespace Fulgor
