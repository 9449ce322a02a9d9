// Parsers of the server's handshake messages, on byte arrays (the body behind the 4-byte
// message header). Each length is checked against the bytes left before it is used.
#include <cstring>

#include "net/tls/tlsInternals.h"

namespace Fulgor {
namespace {

constexpr int kRandomBytes = 32;
constexpr int kMaxSessionId = 32;
constexpr int kExtensionServerName = 0x0000;
constexpr int kExtensionSignatureAlgorithms = 0x000D;
constexpr int kExtensionRenegotiationInfo = 0xFF01;
constexpr int kMinCertificateBytes = 128;

int read16(const unsigned char* p) { return (p[0] << 8) | p[1]; }
int read24(const unsigned char* p) { return (p[0] << 16) | (p[1] << 8) | p[2]; }

bool parseExtensions(const unsigned char* p, int length, tlsServerHelloFields* hello) {
    while (length > 0) {
        if (length < 4) return false;
        const int type = read16(p);
        const int size = read16(p + 2);
        p += 4;
        length -= 4;
        if (size > length) return false;
        // Each type once (RFC 5246, section 7.4.1.4), and only the types a ClientHello of this
        // client may carry; whether this one did is the handshake's to judge.
        bool* seen = type == kExtensionServerName            ? &hello->serverNameSeen
                     : type == kExtensionSignatureAlgorithms ? &hello->signatureAlgorithmsSeen
                     : type == kExtensionRenegotiationInfo   ? &hello->renegotiationInfoSeen
                                                             : nullptr;
        if (seen == nullptr || *seen) hello->unexpectedExtension = true;
        else *seen = true;
        if (type == kExtensionRenegotiationInfo) hello->renegotiationInfoEmpty = size == 1 && p[0] == 0;
        p += size;
        length -= size;
    }
    return true;
}

}  // namespace

bool tlsParseServerHello(const unsigned char* body, int length, tlsServerHelloFields* hello) {
    std::memset(hello, 0, sizeof *hello);
    // version, random, session id length
    if (length < 2 + kRandomBytes + 1) return false;
    hello->major = body[0];
    hello->minor = body[1];
    hello->random = body + 2;
    const unsigned char* p = body + 2 + kRandomBytes;
    hello->sessionIdLength = *p++;
    int left = length - (2 + kRandomBytes + 1);
    // session id, suite, compression
    if (hello->sessionIdLength > kMaxSessionId || left < hello->sessionIdLength + 3) return false;
    hello->sessionId = p;
    p += hello->sessionIdLength;
    hello->ciphersuite = read16(p);
    hello->compression = p[2];
    p += 3;
    left -= hello->sessionIdLength + 3;
    if (left == 0) return true;
    if (left < 2) return false;
    const int extensionsLength = read16(p);
    if (extensionsLength != left - 2) return false;
    return parseExtensions(p + 2, extensionsLength, hello);
}

bool tlsParseCertificateList(const unsigned char* body, int length, X509Certificate* chain) {
    if (length < 3 || read24(body) != length - 3) return false;
    const unsigned char* p = body + 3;
    int left = length - 3;
    if (left == 0) return false;
    while (left > 0) {
        if (left < 3) return false;
        const int size = read24(p);
        p += 3;
        left -= 3;
        if (size < kMinCertificateBytes || size > left) return false;
        if (!X509ParseDer(chain, p, size)) return false;
        p += size;
        left -= size;
    }
    return true;
}

bool tlsParseCertificateRequest(const unsigned char* body, int length, int minor) {
    if (length < 1) return false;
    int used = 1 + body[0];  // certificate types
    if (used > length) return false;
    if (minor == 3) {
        if (length - used < 2) return false;
        used += 2 + read16(body + used);  // signature algorithms
        if (used > length) return false;
    }
    if (length - used < 2) return false;
    return read16(body + used) == length - used - 2;  // distinguished names
}

}  // namespace Fulgor
