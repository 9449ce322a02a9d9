// Fulgor::SSL: connection set-up and teardown, and the application data calls.
#include "net/tls/SSL.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <sys/socket.h>

#include "net/crypto/secureZero.h"
#include "net/netSocket.h"
#include "net/tls/tlsInternals.h"

namespace Fulgor {
namespace {

constexpr int kDefaultPort = 443;
constexpr int kMaxHostnameBytes = 255;
constexpr char kPersonalisation[] = "Fulgor TLS link.";  // 16 bytes
static_assert(sizeof kPersonalisation - 1 == 16, "the generator takes a 16-byte personalisation");

unsigned char* newBuffer() {
    auto* buffer = static_cast<unsigned char*>(std::aligned_alloc(16, kTlsBufferBytes));
    if (buffer) std::memset(buffer, 0, kTlsBufferBytes);
    return buffer;
}

void freeBuffer(unsigned char*& buffer) {
    if (!buffer) return;
    secureZero(buffer, kTlsBufferBytes);
    std::free(buffer);
    buffer = nullptr;
}

void freeTransform(tlsTransform* t) {
    if (!t) return;
    tlsFreeTransform(t);
    delete t;
}

// Copies the server's name into s->hostname (it goes into the ClientHello and the certificate
// check); false for an empty or oversized name.
bool takeHost(sslInternals* s, const char* host) {
    if (!host) return false;
    const size_t length = std::strlen(host);
    if (length == 0 || length > kMaxHostnameBytes) return false;
    s->hostname = static_cast<char*>(std::malloc(length + 1));
    if (!s->hostname) std::abort();
    std::memcpy(s->hostname, host, length + 1);
    s->hostnameLength = static_cast<int>(length);
    return true;
}

void setUpVersions(sslInternals* s) {
    s->maxMajor = 3;
    s->maxMinor = 3;
    s->minMajor = 3;
    s->minMinor = tlsLegacyVersionsAllowed() ? 1 : 3;
    s->major = 3;
    s->minor = 1;
    for (auto& list : s->ciphersuites) list = supportedCiphersuites;
}

bool setUpBuffers(sslInternals* s) {
    s->inBuffer = newBuffer();
    s->outBuffer = newBuffer();
    if (!s->inBuffer || !s->outBuffer) {
        freeBuffer(s->inBuffer);
        freeBuffer(s->outBuffer);
        return false;
    }
    s->inMessage = s->inBuffer + kTlsBodyOffset;
    s->outMessage = s->outBuffer + kTlsBodyOffset;
    return true;
}

// Pending application data first; then records until data, the end, or a failure.
int fillPending(sslInternals* s, int timeout) {
    while (!s->inPending) {
        if (s->ended) return 0;
        const int result = readRecord(s, timeout);
        if (result == kTlsConnectionEnded) {
            s->ended = true;
            return 0;
        }
        if (result < 0) return result;
        if (s->inMessageType == tlsHandshake) {
            // Only HelloRequests may come now; renegotiation is refused and they are dropped.
            for (int i = 0; i < s->inMessageLength; i += 4) {
                if (s->inMessageLength - i < 4 || s->inMessage[i] != tlsHelloRequest || s->inMessage[i + 1] != 0 ||
                    s->inMessage[i + 2] != 0 || s->inMessage[i + 3] != 0)
                    return tlsFail(s, tlsError::unexpectedMessage);
            }
            if (!sendAlert(s, kTlsAlertWarning, tlsAlertNoRenegotiation)) return kTlsFailure;
            continue;
        }
        if (s->inMessageType != tlsApplicationData) return tlsFail(s, tlsError::unexpectedMessage);
        // Empty records carry nothing (their run is limited by the record check).
        if (s->inMessageLength == 0) continue;
        s->inPending = s->inMessage;
        s->inPendingLength = s->inMessageLength;
    }
    return 1;
}

}  // namespace

void tlsFreeSession(tlsSession* session) {
    if (!session) return;
    X509Free(&session->peerChain);
    secureZeroObject(*session);
    delete session;
}

void tlsFreeHandshake(tlsHandshakeParams* handshake) {
    if (!handshake) return;
    std::free(handshake->queue);
    secureZeroObject(*handshake);
    delete handshake;
}

void sslFree(sslInternals* s) {
    netClose(s->socket);
    freeBuffer(s->inBuffer);
    freeBuffer(s->outBuffer);
    if (s->transformNegotiate != s->transform) freeTransform(s->transformNegotiate);
    freeTransform(s->transform);
    tlsFreeHandshake(s->handshake);
    tlsFreeSession(s->session);
    tlsFreeSession(s->sessionNegotiate);
    if (s->hostname) {
        secureZero(s->hostname, static_cast<size_t>(s->hostnameLength));
        std::free(s->hostname);
    }
    s->anchors.reset();
    secureZeroObject(s->rbg);
    secureZero(s->ownVerifyData, sizeof s->ownVerifyData);
    secureZero(s->peerVerifyData, sizeof s->peerVerifyData);
    *s = sslInternals{};
    s->socket = -1;
    s->verifyFlags = SSL::kNotVerified;
}

SSL::SSL() : internals(new sslInternals{}) {
    internals->socket = -1;
    internals->verifyFlags = kNotVerified;
}

SSL::~SSL() {
    sslFree(internals);
    delete internals;
}

namespace {

// Splits "name[:port]" or "[address][:port]" into the host (without brackets) and the port (443
// without one); false for a malformed text or a port that is not a decimal number.
bool splitHostText(const char* text, std::string& host, int& port) {
    if (!text) return false;
    const char* rest = nullptr;
    if (text[0] == '[') {
        const char* close = std::strchr(text, ']');
        if (!close) return false;
        host.assign(text + 1, close);
        rest = close + 1;
        if (*rest != 0 && *rest != ':') return false;
    } else {
        const char* colon = std::strchr(text, ':');
        host.assign(text, colon ? colon : text + std::strlen(text));
        rest = colon ? colon : "";
    }
    port = kDefaultPort;
    if (*rest == 0) return true;
    char* end = nullptr;
    const long value = std::strtol(rest + 1, &end, 10);
    if (end == rest + 1 || *end != 0 || value < 1 || value > 65535) return false;
    port = static_cast<int>(value);
    return true;
}

// What connect does once the transport is ready (the host name already taken): versions,
// buffers, the random generator, the anchors and the handshake parameters.
bool sslSetUp(sslInternals* s, const tlsTransport& transport) {
    s->transport = transport;
    setUpVersions(s);
    if (!setUpBuffers(s)) return false;
    if (!s->rbg.init(reinterpret_cast<const unsigned char*>(kPersonalisation), 16, 48)) return false;
    s->verifyMode = kTlsVerifyRequired;
    s->anchors = tlsTrustAnchors();
    return sslHandshakeInit(s);
}

}  // namespace

bool SSL::connect(const char* hostText, int timeout) {
    std::string host;
    int port = 0;
    if (!splitHostText(hostText, host, port)) {
        sslFree(internals);
        return false;
    }
    return connect(host.c_str(), port, timeout);
}

bool SSL::connect(const char* host, int port, int timeout) {
    sslInternals* s = internals;
    sslFree(s);
    if (port < 1 || port > 65535 || !takeHost(s, host)) return false;
    int socket = -1;
    if (!netConnect(&socket, s->hostname, port, timeout)) return false;
    s->socket = socket;
    // The client's flight goes out as several small records: without this, Nagle's algorithm
    // holds each one back until the previous is acknowledged (a delayed ACK, 40 ms a round).
    const int noDelay = 1;
    (void)setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    return sslSetUp(s, tlsSocketTransport(&s->socket));
}

bool sslConnectOver(sslInternals* s, const char* host, const tlsTransport& transport) {
    sslFree(s);
    return takeHost(s, host) && sslSetUp(s, transport);
}


int SSL::read(unsigned char* destination, int count, int timeout) {
    sslInternals* s = internals;
    if (!s->inBuffer) return kTlsFailure;
    if (s->state != tlsStateOver && !sslHandshakeProcess(s, timeout)) return kTlsFailure;
    if (count <= 0) return 0;
    const int filled = fillPending(s, timeout);
    if (filled <= 0) return filled;
    const int taken = s->inPendingLength < count ? s->inPendingLength : count;
    std::memcpy(destination, s->inPending, static_cast<size_t>(taken));
    s->inPendingLength -= taken;
    s->inPending = s->inPendingLength > 0 ? s->inPending + taken : nullptr;
    return taken;
}

int SSL::write(const unsigned char* source, int count, int timeout) {
    sslInternals* s = internals;
    if (count <= 0) return 0;
    if (!s->outBuffer) return kTlsFailure;
    int done = 0;
    while (done < count) {
        if (s->state != tlsStateOver && !sslHandshakeProcess(s, timeout)) return kTlsFailure;
        const int chunk = count - done < kTlsMaxPlaintext ? count - done : kTlsMaxPlaintext;
        std::memcpy(s->outMessage, source + done, static_cast<size_t>(chunk));
        s->outMessageType = tlsApplicationData;
        s->outMessageLength = chunk;
        if (!writeRecord(s)) return kTlsFailure;
        done += chunk;
    }
    return count;
}

uint32_t SSL::verifyResult() const {
    const sslInternals* s = internals;
    // A chain that verified vouches for nothing until the handshake around it completes.
    return s->verifyFlags == 0 && s->state != tlsStateOver ? kNotVerified : s->verifyFlags;
}

bool SSL::endedWithCloseNotify() const { return internals->closeNotified; }

}  // namespace Fulgor
