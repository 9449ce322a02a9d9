// see httpConnection.h
#include "net/http/httpConnection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>
#include <new>
#include <string>

#include "net/http/httpUrl.h"
#include "net/netSocket.h"
#include "net/tls/SSL.h"

namespace Fulgor {
namespace {

// Carries bytes between the HTTP client and one peer, over TLS when an SSL object exists and over
// a plain socket otherwise. A connect must come first; sends and receives then pick their path by
// whether ssl is set, and both report through the same small set of results. On top of that,
// httpInput hands out lines and body bytes from one buffer, which it refills only once it is
// empty. Lines and body therefore have to be read through the same httpInput, or bytes received
// along with the head would be lost.
constexpr int kUploadPortionBytes = 16384;

// Whole seconds left until the deadline, rounded up; 0 once it has passed.
int secondsLeft(httpInput::Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - httpInput::Clock::now()).count();
    // Rounding up keeps a positive remainder from turning into a zero wait: 1 ms left gives 1,
    // 1001 ms gives 2.
    return left > 0 ? static_cast<int>((left + 999) / 1000) : 0;
}

// A send on a plain socket gives up after the timeout instead of blocking on a peer that stopped
// reading, and small sends (an upload's closing delimiter) go out without Nagle's wait.
void setUpSends(int socket, int timeoutSeconds) {
    // Set once per connection, since the plain path of send() passes no timeout of its own.
    timeval limit{timeoutSeconds, 0};
    (void)setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const int noDelay = 1;
    (void)setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
}

}  // namespace

nethandler::~nethandler() { close(); }

void nethandler::close() {
    // Both members go back to their unconnected values, so close() can run again from connect() or
    // the destructor without a second delete.
    delete ssl;
    ssl = nullptr;
    netClose(socket);
    socket = -1;
}

bool nethandler::connect(const detail::httpUrl& url, int timeoutSeconds) {
    close();
    if (!url.tls) {
        if (!netConnect(&socket, url.host.c_str(), url.port, timeoutSeconds)) return false;
        setUpSends(socket, timeoutSeconds);
        return true;
    }
    // The object stays in place when the handshake fails, because certificateRefused() reads the
    // verification result from it afterwards; the next close() frees it.
    ssl = new (std::nothrow) SSL();
    if (ssl == nullptr) return false;
    return ssl->connect(url.host.c_str(), url.port, timeoutSeconds);
}

bool nethandler::certificateRefused() const {
    if (ssl == nullptr) return false;
    const uint32_t flags = ssl->verifyResult();
    // Zero means the check found nothing wrong, and kNotVerified that there is no result, so
    // neither counts as a refusal.
    return flags != 0 && flags != SSL::kNotVerified;
}

int nethandler::receive(unsigned char* destination, int count, int timeoutSeconds) {
    for (;;) {
        const int got = ssl != nullptr ? ssl->read(destination, count, timeoutSeconds)
                                       : netRecv(socket, destination, count, timeoutSeconds);
        // Turning this end into a failure matters most for a body without a length, where
        // kHttpClosed would mean that the body is complete.
        if (got == kHttpClosed && ssl != nullptr && !ssl->endedWithCloseNotify()) return kHttpReadFailed;
        if (got >= 0) return got;
        if (got != kNetInterrupted) return kHttpReadFailed;
    }
}

bool nethandler::send(const unsigned char* data, int length, int timeoutSeconds) {
    // Nothing to send is a success, which lets blockingWrite() pass a null closing text with
    // length 0.
    if (length <= 0) return true;
    if (ssl != nullptr) return ssl->write(data, length, timeoutSeconds) == length;
    return netSend(socket, data, length) == length;
}

bool nethandler::blockingWrite(const char* head, int headLength, FILE* file, int64_t size, const char* closing,
                               unsigned char* scratch, int timeoutSeconds) {
    if (!send(reinterpret_cast<const unsigned char*>(head), headLength, timeoutSeconds)) return false;
    if (file == nullptr) return true;
    if (std::fseek(file, 0, SEEK_SET) != 0) return false;
    for (int64_t left = size; left > 0;) {
        // A file of 40000 bytes goes out as 16384, 16384 and 7232.
        const size_t want = left < kUploadPortionBytes ? static_cast<size_t>(left) : kUploadPortionBytes;
        const size_t got = std::fread(scratch, 1, want, file);
        // A file that shrank since its size was announced would leave the body short.
        if (got != want) return false;
        if (!send(scratch, static_cast<int>(got), timeoutSeconds)) return false;
        left -= static_cast<int64_t>(got);
    }
    const int closingLength = closing != nullptr ? static_cast<int>(std::strlen(closing)) : 0;
    return send(reinterpret_cast<const unsigned char*>(closing), closingLength, timeoutSeconds);
}

int httpInput::fill(Clock::time_point deadline) {
    // Call only with an empty buffer: a successful receive overwrites it from the start. On
    // failure begin_ and end_ stay equal, so it still counts as empty.
    const int seconds = secondsLeft(deadline);
    if (seconds <= 0) return kHttpReadFailed;
    const int got = transport_.receive(buffer_, kBufferBytes, seconds);
    if (got > 0) {
        begin_ = 0;
        end_ = got;
    }
    return got;
}

int httpInput::read(unsigned char* destination, int count, int timeoutSeconds) {
    // Not 0, which the caller would take for the end of the stream.
    if (count <= 0) return kHttpReadFailed;
    // Buffered bytes are returned without waiting for more: with 100 buffered and 1000 wanted the
    // result is 100, so callers must loop.
    if (begin_ < end_) {
        const int taken = end_ - begin_ < count ? end_ - begin_ : count;
        std::memcpy(destination, buffer_ + begin_, static_cast<size_t>(taken));
        begin_ += taken;
        return taken;
    }
    return transport_.receive(destination, count, timeoutSeconds);
}

int httpInput::readLine(char* line, int capacity, Clock::time_point deadline) {
    int length = 0;
    for (;;) {
        if (begin_ == end_) {
            const int got = fill(deadline);
            // A close in the middle of a line also lands here; the part already copied into line
            // is not reported as a line.
            if (got <= 0) return got;
        }
        const auto* start = buffer_ + begin_;
        const auto* feed = static_cast<const unsigned char*>(std::memchr(start, '\n', static_cast<size_t>(end_ - begin_)));
        const int take = feed != nullptr ? static_cast<int>(feed - start) + 1 : end_ - begin_;
        // Checked before the copy, with one byte kept for the terminator: capacity 64 takes at
        // most 63 bytes including the line feed. The piece that does not fit stays in the buffer.
        if (take > capacity - 1 - length) return kHttpLineTooLong;
        std::memcpy(line + length, start, static_cast<size_t>(take));
        length += take;
        begin_ += take;
        line[length] = 0;
        if (feed != nullptr) return length;
    }
}

}  // namespace Fulgor
