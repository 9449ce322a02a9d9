// The record layer over the connection's transport: reading whole records (with a deadline),
// checking their headers and protection, and sending records and alerts.
#include <chrono>
#include <cstring>

#include "net/tls/tlsInternals.h"

namespace Fulgor {
namespace {

using Clock = std::chrono::steady_clock;

// Largest record body a header may announce (plaintext with MAC, padding and IV).
constexpr int kMaxRecordBody = 16672;

struct Deadline {
    bool limited;
    Clock::time_point at;
    explicit Deadline(int timeout)
        : limited(timeout > 0), at(Clock::now() + std::chrono::seconds(timeout > 0 ? timeout : 0)) {}
    // Whole seconds left for the next wait, at least 1; 0 means no limit; -1 means it passed.
    int secondsLeft() const {
        if (!limited) return 0;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now()).count();
        if (left <= 0) return -1;
        return static_cast<int>((left + 999) / 1000);
    }
};

// Receives until `need` bytes of the record (header included) are in the buffer. A close before
// the first byte of a record is the clean end; a close inside a record is a truncation.
int receive(sslInternals* s, int need, const Deadline& deadline) {
    unsigned char* header = s->inBuffer + kTlsHeaderOffset;
    while (s->inReceived < need) {
        const int seconds = deadline.secondsLeft();
        if (seconds < 0) return tlsFail(s, tlsError::timeout);
        const int got = s->transport.read(s->transport.context, header + s->inReceived, need - s->inReceived, seconds);
        if (got == 0) return s->inReceived == 0 ? kTlsConnectionEnded : tlsFail(s, tlsError::truncated);
        if (got < 0) {
            (void)tlsFail(s, tlsError::transport);
            return got;
        }
        s->inReceived += got;
    }
    return 0;
}

bool headerAcceptable(const sslInternals* s, const unsigned char* header, int length) {
    if (header[1] != s->major || header[2] > s->maxMinor) return false;
    if (length < 1 || length > kMaxRecordBody) return false;
    if (!s->transformIn) return length <= kTlsMaxPlaintext;
    return length >= s->transformIn->minLength;
}

// Type-specific checks once the record is plain: 0, kTlsConnectionEnded or kTlsFailure.
int checkContent(sslInternals* s) {
    const unsigned char type = s->inMessageType;
    if (type < tlsChangeCipherSpec || type > tlsApplicationData) {
        (void)sendAlert(s, kTlsAlertFatal, tlsAlertUnexpectedMessage);
        return tlsFail(s, tlsError::unexpectedMessage);
    }
    if (type != tlsAlert) return 0;
    if (s->inMessageLength != 2) return tlsFail(s, tlsError::unexpectedMessage);
    const unsigned char level = s->inMessage[0];
    const unsigned char description = s->inMessage[1];
    if (level == kTlsAlertWarning && description == tlsAlertCloseNotify) {
        s->ended = true;
        s->closeNotified = true;
        return kTlsConnectionEnded;
    }
    return level == kTlsAlertFatal ? tlsFail(s, tlsError::alertReceived) : 0;
}

// A record that fails its checks leaves the stream out of step for good: the failure sticks.
int failWith(sslInternals* s, tlsError reason) {
    s->failed = true;
    return tlsFail(s, reason);
}

}  // namespace

int tlsFail(sslInternals* s, tlsError reason) {
    s->lastError = reason;
    return kTlsFailure;
}

int readInput(sslInternals* s, int need, int timeout) {
    if (need > kTlsBufferBytes - kTlsHeaderOffset) return tlsFail(s, tlsError::badRecord);
    return receive(s, need, Deadline(timeout));
}

int readRecord(sslInternals* s, int timeout) {
    if (s->failed) return kTlsFailure;
    const Deadline deadline(timeout);
    unsigned char* header = s->inBuffer + kTlsHeaderOffset;
    int result = receive(s, kTlsHeaderBytes, deadline);
    if (result != 0) return result;
    const int length = (header[3] << 8) | header[4];
    if (!headerAcceptable(s, header, length)) return failWith(s, tlsError::badRecord);
    result = receive(s, kTlsHeaderBytes + length, deadline);
    if (result == kTlsConnectionEnded) return tlsFail(s, tlsError::truncated);
    if (result != 0) return result;
    s->inReceived = 0;
    s->inMessageType = header[0];
    s->inMessage = header + kTlsHeaderBytes;
    s->inMessageLength = length;
    if (s->transformIn) {
        const int plain = tlsUnprotectRecord(s->transformIn, s->minor, header, length, &s->emptyRecords);
        if (plain < 0 || plain > kTlsMaxPlaintext) return failWith(s, tlsError::badProtection);
        s->inMessage += tlsExplicitIvLength(s->minor);
        s->inMessageLength = plain;
    }
    const int content = checkContent(s);
    if (content == kTlsFailure) s->failed = true;
    return content;
}

bool writeRecord(sslInternals* s) {
    if (s->failed && s->outMessageType != tlsAlert) return false;
    const int length = s->outMessageLength;
    if (s->outMessageType == tlsHandshake) {
        const int body = length - 4;
        s->outMessage[1] = static_cast<unsigned char>(body >> 16);
        s->outMessage[2] = static_cast<unsigned char>(body >> 8);
        s->outMessage[3] = static_cast<unsigned char>(body);
        if (s->handshake) s->handshake->updateChecksum(s, s->outMessage, length);
    }
    unsigned char* header = s->outBuffer + kTlsHeaderOffset;
    header[0] = s->outMessageType;
    header[1] = s->major;
    header[2] = s->minor;
    header[3] = static_cast<unsigned char>(length >> 8);
    header[4] = static_cast<unsigned char>(length);
    int total = length;
    if (s->transformOut) {
        total = tlsProtectRecord(s->transformOut, s->minor, &s->rbg, header, length);
        if (total < 0) return (s->failed = true, false);
    }
    s->outLeft = kTlsHeaderBytes + total;
    const int sent = s->transport.write(s->transport.context, header, s->outLeft);
    if (sent != s->outLeft) {
        s->failed = true;
        (void)tlsFail(s, tlsError::transport);
        return false;
    }
    s->outLeft = 0;
    return true;
}

bool sendAlert(sslInternals* s, unsigned char level, unsigned char description) {
    s->outMessageType = tlsAlert;
    s->outMessage[0] = level;
    s->outMessage[1] = description;
    s->outMessageLength = 2;
    return writeRecord(s);
}

}  // namespace Fulgor
