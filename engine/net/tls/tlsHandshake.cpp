// The client handshake: RSA key exchange over TLS 1.0 to 1.2, one state per message.
// Handshake messages may span records: the bytes of handshake records are queued until a whole
// message is there, and each message enters the transcript as it is taken from the queue.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "net/crypto/RSA.h"
#include "net/crypto/ct.h"
#include "net/crypto/secureZero.h"
#include "net/tls/tlsInternals.h"

namespace Fulgor {
namespace {

// Runs the client side of a handshake as a loop over numbered states: sslHandshakeInit prepares
// the objects and sslHandshakeProcess calls step until the state reaches tlsStateOver or a step
// fails. The reading states get their input through nextMessage, which joins record bodies in the
// queue and leaves type, body and length in the handshake parameters; the sending states build a
// message at outMessage and hand it to writeRecord. What is negotiated collects in
// sessionNegotiate and transformNegotiate, and wrapUp makes these the current ones at the end. The
// order of the states matters, since later ones rely on the version, randoms, suite, server key
// and transcript that earlier ones left in the connection.
constexpr int kVerifyDataBytes = 12;
constexpr int kPremasterBytes = 48;
constexpr int kEmptyRenegotiationScsv = 0x00FF;
constexpr int kExtensionServerName = 0x0000;
// signature_algorithms: SHA-512 ... MD5, each with RSA.
constexpr unsigned char kSignatureAlgorithms[] = {0x00, 0x0D, 0x00, 0x0E, 0x00, 0x0C, 0x06, 0x01, 0x05,
                                                  0x01, 0x04, 0x01, 0x03, 0x01, 0x02, 0x01, 0x01, 0x01};
constexpr int kMaxQueueBytes = kTlsMaxHandshakeMessage + kTlsMaxPlaintext;

// Stores big-endian, as TLS sends its numbers: 0x012C becomes 01 2C. Higher bits are dropped, so
// the value must lie in 0 to 65535.
void put16(unsigned char* p, int value) {
    p[0] = static_cast<unsigned char>(value >> 8);
    p[1] = static_cast<unsigned char>(value);
}

// Adds record bytes behind the unread ones. Both the move to the front and the realloc can shift
// the bytes that h->message points at, so a message's body must be used or copied before more
// records are read. On failure the handshake parameters still own the old buffer.
bool queueAppend(tlsHandshakeParams* h, const unsigned char* data, int length) {
    if (h->queueStart > 0) {
        std::memmove(h->queue, h->queue + h->queueStart, static_cast<size_t>(h->queueEnd - h->queueStart));
        h->queueEnd -= h->queueStart;
        h->queueStart = 0;
    }
    if (h->queueEnd + length > h->queueCapacity) {
        // The first buffer holds one full record and then doubles: with 10000 bytes unread, 8000
        // more need 18000, so 16384 grows to 32768.
        int capacity = h->queueCapacity ? h->queueCapacity : kTlsMaxPlaintext;
        while (capacity < h->queueEnd + length) capacity *= 2;
        if (capacity > kMaxQueueBytes) return false;
        auto* grown = static_cast<unsigned char*>(std::realloc(h->queue, static_cast<size_t>(capacity)));
        if (!grown) return false;
        h->queue = grown;
        h->queueCapacity = capacity;
    }
    std::memcpy(h->queue + h->queueEnd, data, static_cast<size_t>(length));
    h->queueEnd += length;
    return true;
}

// Reads one record while the handshake runs, where the end of the stream is a truncation: 0, or
// a negative code.
int readHandshakeRecord(sslInternals* s, int timeout) {
    const int result = readRecord(s, timeout);
    return result == kTlsConnectionEnded ? tlsFail(s, tlsError::truncated) : result;
}

// Takes the next whole handshake message, reading records as needed: 0, or a negative code.
int nextMessage(sslInternals* s, int timeout) {
    tlsHandshakeParams* h = s->handshake;
    for (;;) {
        const int available = h->queueEnd - h->queueStart;
        // A message starts with one type byte and a 24-bit length, so nothing can be decided on
        // fewer than 4 bytes. Length bytes 00 01 2C mean a body of 300, and the message is whole
        // once 304 bytes are there.
        if (available >= 4) {
            const unsigned char* m = h->queue + h->queueStart;
            const int length = (m[1] << 16) | (m[2] << 8) | m[3];
            // Checked as soon as the header is in, since 24 bits can announce almost 16 MB and the
            // loop would otherwise go on collecting bytes for it.
            if (length > kTlsMaxHandshakeMessage) return kTlsFailure;
            if (available >= 4 + length) {
                h->messageType = m[0];
                // The body is not copied: this points into the queue and holds only until the next
                // queueAppend.
                h->message = m + 4;
                h->messageLength = length;
                // The transcript takes header and body together. As it happens here, before the
                // caller sees the message, anything that needs the hash without this message must
                // be computed before the call.
                h->updateChecksum(s, m, 4 + length);
                h->queueStart += 4 + length;
                return 0;
            }
        }
        const int result = readHandshakeRecord(s, timeout);
        if (result != 0) return result;
        // Inside a flight only handshake records may arrive, so a ChangeCipherSpec that comes too
        // early ends the handshake here.
        if (s->inMessageType != tlsHandshake) return tlsFail(s, tlsError::unexpectedMessage);
        if (!queueAppend(h, s->inMessage, s->inMessageLength)) return kTlsFailure;
    }
}

bool queueEmpty(const sslInternals* s) { return s->handshake->queueStart == s->handshake->queueEnd; }

// A message the state must read, unless the previous state left one waiting.
bool takeMessage(sslInternals* s, int timeout) {
    // A waiting message is already out of the queue and in the transcript, so it is handed on as
    // it stands; another nextMessage would skip it.
    if (s->handshake->messageWaits) {
        s->handshake->messageWaits = false;
        return true;
    }
    return nextMessage(s, timeout) == 0;
}

// True when the suite's version range and the connection's overlap. A suite for minor 3 only is
// offered by a client allowing 1 to 3, but not by one allowing 1 to 2.
bool suiteOffered(const sslInternals* s, const tlsCiphersuite* suite) {
    return suite->minMinor <= s->maxMinor && suite->maxMinor >= s->minMinor;
}

// Writes the suite list behind a 2-byte length that is filled in last, when the count is known.
// The signalling suite comes first and counts too: with two real suites the length field is 6 and
// 8 bytes are returned.
int writeSuites(const sslInternals* s, unsigned char* p) {
    int count = 0;
    put16(p + 2, kEmptyRenegotiationScsv);
    ++count;
    for (const int32_t* id = s->ciphersuites[s->maxMinor]; *id; ++id) {
        const tlsCiphersuite* suite = tlsCiphersuiteFromId(*id);
        if (suite && suiteOffered(s, suite)) put16(p + 2 + 2 * count++, *id);
    }
    put16(p, 2 * count);
    return 2 + 2 * count;
}

// server_name carries DNS names only: an address literal is left out (RFC 6066, section 3).
bool isAddressLiteral(const char* host) {
    // An IPv6 address is the larger of the two results, so one buffer serves both attempts.
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, host, address) == 1 || inet_pton(AF_INET6, host, address) == 1;
}

int writeExtensions(const sslInternals* s, unsigned char* p) {
    unsigned char* q = p + 2;
    if (!isAddressLiteral(s->hostname)) {
        put16(q, kExtensionServerName);
        // Three nested lengths: for a name of 11 bytes the extension holds 16, the name list 14
        // and the name itself 11, and the whole entry takes 20 bytes.
        put16(q + 2, s->hostnameLength + 5);
        put16(q + 4, s->hostnameLength + 3);
        q[6] = 0;  // host_name
        put16(q + 7, s->hostnameLength);
        std::memcpy(q + 9, s->hostname, static_cast<size_t>(s->hostnameLength));
        q += 9 + s->hostnameLength;
    }
    // extensionsAskedFor tests the same condition when the answer comes; the two must change
    // together.
    if (s->maxMinor == 3) {
        std::memcpy(q, kSignatureAlgorithms, sizeof kSignatureAlgorithms);
        q += sizeof kSignatureAlgorithms;
    }
    // The block length leaves out its own two bytes. With no extension written it is 0 and the
    // function returns 2.
    put16(p, static_cast<int>(q - p - 2));
    return static_cast<int>(q - p);
}

bool sendClientHello(sslInternals* s) {
    tlsHandshakeParams* h = s->handshake;
    // The record carries 3.1, the version every server accepts for the first flight.
    s->major = 3;
    s->minor = 1;
    unsigned char* m = s->outMessage;
    m[0] = tlsClientHello;
    unsigned char* p = m + 4;
    // The body names the highest version the client allows, unlike the record header, and the
    // server chooses from there.
    p[0] = s->maxMajor;
    p[1] = s->maxMinor;
    // The client random is four bytes of time, high byte first, and 28 random bytes. It is kept in
    // the first half of h->randoms because the key derivation needs it later, next to the
    // server's.
    const uint32_t now = static_cast<uint32_t>(time(nullptr));
    h->randoms[0] = static_cast<unsigned char>(now >> 24);
    h->randoms[1] = static_cast<unsigned char>(now >> 16);
    h->randoms[2] = static_cast<unsigned char>(now >> 8);
    h->randoms[3] = static_cast<unsigned char>(now);
    if (s->rbg.generate(h->randoms + 4, 28) != 0) return false;
    std::memcpy(p + 2, h->randoms, 32);
    p += 34;
    *p++ = 0;  // no session id
    p += writeSuites(s, p);
    *p++ = 1;  // one compression method: null
    *p++ = 0;
    p += writeExtensions(s, p);
    s->outMessageType = tlsHandshake;
    s->outMessageLength = static_cast<int>(p - m);
    return writeRecord(s);
}

// Looks in the list of the negotiated version, so s->minor must already hold the server's choice.
// A number that is unknown, outside the version's range or absent from that list is refused.
bool suiteAcceptable(const sslInternals* s, int id) {
    const tlsCiphersuite* suite = tlsCiphersuiteFromId(id);
    if (!suite || !suiteOffered(s, suite)) return false;
    // A suite is refused under a version that cannot carry it.
    if (s->minor < suite->minMinor || s->minor > suite->maxMinor) return false;
    for (const int32_t* offered = s->ciphersuites[s->minor]; *offered; ++offered) {
        if (*offered == id) return true;
    }
    return false;
}

// The ServerHello's extensions are the ClientHello's own, once each: server_name when a name
// went out, signature_algorithms when TLS 1.2 was offered, renegotiation_info (asked for by the
// signalling suite, which every ClientHello carries).
bool extensionsAskedFor(const sslInternals* s, const tlsServerHelloFields& hello) {
    if (hello.unexpectedExtension) return false;
    if (hello.serverNameSeen && isAddressLiteral(s->hostname)) return false;
    return !hello.signatureAlgorithmsSeen || s->maxMinor == 3;
}

// Until this runs, sslUpdateChecksumStart takes the messages, because the hash depends on the
// version and suite that the ServerHello brings. The ServerHello itself has therefore gone through
// the starting function.
void selectTranscript(sslInternals* s, const tlsCiphersuite* suite) {
    if (s->minor < 3) {
        s->handshake->updateChecksum = updateChecksum_MD5_SHA1;
    } else {
        s->handshake->updateChecksum = suite->mac == SHA384 ? updateChecksum_SHA384 : updateChecksum_SHA256;
    }
}

bool readServerHello(sslInternals* s, int timeout) {
    if (nextMessage(s, timeout) != 0 || s->handshake->messageType != tlsServerHello) return false;
    tlsServerHelloFields hello{};
    if (!tlsParseServerHello(s->handshake->message, s->handshake->messageLength, &hello) || hello.major != 3) return false;
    // A version above the offer fails without an alert, while one below the client's minimum is
    // answered with protocol_version.
    if (hello.minor > s->maxMinor) return false;
    if (hello.minor < s->minMinor) {
        (void)sendAlert(s, kTlsAlertFatal, tlsAlertProtocolVersion);
        return false;
    }
    // Set before the suite check and selectTranscript, which both go by the negotiated version.
    s->minor = hello.minor;
    if (!extensionsAskedFor(s, hello)) {
        (void)sendAlert(s, kTlsAlertFatal, tlsAlertUnsupportedExtension);
        return false;
    }
    // Copied behind the client random, since hello.random points into the queue and the next read
    // may overwrite it.
    std::memcpy(s->handshake->randoms + 32, hello.random, 32);
    if (!suiteAcceptable(s, hello.ciphersuite) || hello.compression != 0) return false;
    tlsSession* session = s->sessionNegotiate;
    session->start = static_cast<int64_t>(time(nullptr));
    session->ciphersuite = hello.ciphersuite;
    session->compression = hello.compression;
    session->idLength = hello.sessionIdLength;
    // The parser has refused session ids above 32 bytes, which is the size of session->id.
    std::memcpy(session->id, hello.sessionId, static_cast<size_t>(hello.sessionIdLength));
    // This is a first handshake, so the extension may carry only an empty value, a single zero
    // byte; anything else claims an earlier handshake on the connection.
    if (hello.renegotiationInfoSeen && !hello.renegotiationInfoEmpty) {
        (void)sendAlert(s, kTlsAlertFatal, tlsAlertHandshakeFailure);
        return false;
    }
    // From here on only the negotiated transcript hash runs.
    selectTranscript(s, tlsCiphersuiteFromId(hello.ciphersuite));
    return true;
}

bool readServerCertificate(sslInternals* s, int timeout) {
    if (nextMessage(s, timeout) != 0 || s->handshake->messageType != tlsCertificate) return false;
    X509Certificate* chain = &s->sessionNegotiate->peerChain;
    // The parser adds each certificate onto the chain, so the chain has to be emptied first.
    X509Free(chain);
    if (!tlsParseCertificateList(s->handshake->message, s->handshake->messageLength, chain)) return false;
    const X509Certificate* anchors = s->anchors ? &s->anchors->first : nullptr;
    // Without a loaded anchor no chain can be verified; the flag tells the caller why, and the
    // handshake stops.
    if (!anchors || anchors->version == 0) {
        s->verifyFlags = kX509NotTrusted;
        return false;
    }
    return X509Verify(chain, anchors, s->hostname, &s->verifyFlags, nullptr);
}

// The request is optional, and only reading the next message shows whether it came. Any other type
// is left waiting for readServerHelloDone, which accepts nothing but its own: a ServerKeyExchange,
// for instance, is set aside here and refused there.
bool readCertificateRequest(sslInternals* s, int timeout) {
    if (!takeMessage(s, timeout)) return false;
    tlsHandshakeParams* h = s->handshake;
    if (h->messageType != tlsCertificateRequest) {
        h->messageWaits = true;
        return true;
    }
    s->clientAuthRequested = true;
    return tlsParseCertificateRequest(h->message, h->messageLength, s->minor);
}

bool readServerHelloDone(sslInternals* s, int timeout) {
    if (!takeMessage(s, timeout)) return false;
    // The server now has to wait for the client, so bytes left behind this message are refused.
    return s->handshake->messageType == tlsServerHelloDone && s->handshake->messageLength == 0 && queueEmpty(s);
}

bool sendClientCertificate(sslInternals* s) {
    if (!s->clientAuthRequested) return true;
    unsigned char* m = s->outMessage;
    m[0] = tlsCertificate;
    // When asked, the client must answer even without a certificate: a 3-byte list length of zero,
    // which makes 7 bytes with the header.
    m[4] = m[5] = m[6] = 0;  // no certificate
    s->outMessageType = tlsHandshake;
    s->outMessageLength = 7;
    return writeRecord(s);
}

bool sendClientKeyExchange(sslInternals* s) {
    tlsHandshakeParams* h = s->handshake;
    const tlsCiphersuite* suite = tlsCiphersuiteFromId(s->sessionNegotiate->ciphersuite);
    RSAContext* key = s->sessionNegotiate->peerChain.publicKey;
    // The key length is bounded before it is used as the size of the ciphertext written into the
    // outbound buffer.
    if (!suite || suite->keyExchange != kTlsKeyExchangeRSA || !key || key->length > detail::kRsaMaxBytes) return false;
    // The premaster starts with the version offered in the ClientHello, not the negotiated one:
    // after offering 3.3 and settling on 3.1 it still begins 03 03. The server can compare it and
    // notice a forced downgrade.
    h->premaster[0] = s->maxMajor;
    h->premaster[1] = s->maxMinor;
    if (s->rbg.generate(h->premaster + 2, kPremasterBytes - 2) != 0) return false;
    h->premasterLength = kPremasterBytes;
    unsigned char* m = s->outMessage;
    m[0] = tlsClientKeyExchange;
    // The encrypted premaster is as long as the modulus and has a 2-byte length before it: a
    // 2048-bit key gives 256 bytes and a message of 262.
    put16(m + 4, key->length);
    if (!RSAAESPKCS1V15Encrypt(key, &s->rbg, kPremasterBytes, h->premaster, m + 6)) return false;
    s->outMessageType = tlsHandshake;
    s->outMessageLength = 6 + key->length;
    return writeRecord(s) && sslDeriveKeys(s);
}

bool sendChangeCipherSpec(sslInternals* s) {
    s->outMessageType = tlsChangeCipherSpec;
    s->outMessage[0] = 1;
    s->outMessageLength = 1;
    return writeRecord(s);
}

bool sendFinished(sslInternals* s) {
    // Switched only now, because the ChangeCipherSpec itself still had to leave under the old
    // state. The new protection counts its records from zero.
    s->transformOut = s->transformNegotiate;
    std::memset(s->outBuffer + kTlsCounterOffset, 0, 8);
    // Leaves room for the explicit IV: the message starts at offset 29 under TLS 1.1 and 1.2, and
    // at 13 under TLS 1.0.
    s->outMessage = s->outBuffer + kTlsBodyOffset + tlsExplicitIvLength(s->minor);
    // Computed before the message is written, as a Finished covers the messages before it and not
    // itself.
    s->handshake->finish(s, s->ownVerifyData, 0);
    s->ownVerifyLength = kVerifyDataBytes;
    unsigned char* m = s->outMessage;
    m[0] = tlsFinished;
    std::memcpy(m + 4, s->ownVerifyData, kVerifyDataBytes);
    s->outMessageType = tlsHandshake;
    s->outMessageLength = 4 + kVerifyDataBytes;
    return writeRecord(s);
}

bool readServerChangeCipherSpec(sslInternals* s, int timeout) {
    // Handshake bytes still queued arrived before the switch of protection and must not be joined
    // with bytes that come after it.
    if (!queueEmpty(s)) return false;
    if (readHandshakeRecord(s, timeout) != 0) return false;
    if (s->inMessageType != tlsChangeCipherSpec) {
        (void)tlsFail(s, tlsError::unexpectedMessage);
        return false;
    }
    if (s->inMessageLength != 1 || s->inMessage[0] != 1) return false;
    // The next inbound record is the first under the new keys, so its sequence number is 0.
    s->transformIn = s->transformNegotiate;
    std::memset(s->inBuffer + kTlsCounterOffset, 0, 8);
    return true;
}

bool readServerFinished(sslInternals* s, int timeout) {
    unsigned char expected[kVerifyDataBytes];
    // Must come before nextMessage, which adds the server's Finished to the transcript; the server
    // computed its value without that message.
    s->handshake->finish(s, expected, 1);
    if (nextMessage(s, timeout) != 0) return false;
    const tlsHandshakeParams* h = s->handshake;
    if (h->messageType != tlsFinished || h->messageLength != kVerifyDataBytes || !queueEmpty(s)) return false;
    // The comparison takes the same time wherever the bytes differ; only the final yes or no is
    // turned into a plain bool.
    const bool match = ct::declassify(ct::memcmpCt(h->message, expected, kVerifyDataBytes));
    std::memcpy(s->peerVerifyData, h->message, kVerifyDataBytes);
    secureZero(expected, sizeof expected);
    return match;
}

// Ownership moves from the negotiated pair to the current one, and the old pointers are cleared so
// that each object has one owner and a later sslHandshakeInit allocates afresh. The previous
// transform can go because transformIn and transformOut were both moved to the new one by the
// ChangeCipherSpec and Finished states.
void wrapUp(sslInternals* s) {
    tlsFreeHandshake(s->handshake);
    s->handshake = nullptr;
    if (s->transform && s->transform != s->transformNegotiate) {
        tlsFreeTransform(s->transform);
        delete s->transform;
    }
    s->transform = s->transformNegotiate;
    s->transformNegotiate = nullptr;
    tlsFreeSession(s->session);
    s->session = s->sessionNegotiate;
    s->sessionNegotiate = nullptr;
}

// One state: false on failure, otherwise the state has moved on.
bool step(sslInternals* s, int timeout) {
    switch (s->state) {
        case tlsStateHelloRequest: break;
        case tlsStateClientHello: if (!sendClientHello(s)) return false; break;
        case tlsStateServerHello: if (!readServerHello(s, timeout)) return false; break;
        case tlsStateServerCertificate: if (!readServerCertificate(s, timeout)) return false; break;
        // RSA key exchange takes the key from the certificate, so there is nothing to read in this
        // state.
        case tlsStateServerKeyExchange: break;
        case tlsStateCertificateRequest: if (!readCertificateRequest(s, timeout)) return false; break;
        case tlsStateServerHelloDone: if (!readServerHelloDone(s, timeout)) return false; break;
        case tlsStateClientCertificate: if (!sendClientCertificate(s)) return false; break;
        case tlsStateClientKeyExchange: if (!sendClientKeyExchange(s)) return false; break;
        case tlsStateCertificateVerify: break;  // the client holds no certificate key
        case tlsStateClientChangeCipherSpec: if (!sendChangeCipherSpec(s)) return false; break;
        case tlsStateClientFinished: if (!sendFinished(s)) return false; break;
        case tlsStateServerChangeCipherSpec: if (!readServerChangeCipherSpec(s, timeout)) return false; break;
        case tlsStateServerFinished: if (!readServerFinished(s, timeout)) return false; break;
        case tlsStateFlush: break;
        case tlsStateWrapUp: wrapUp(s); break;
        default: return false;
    }
    // Relies on the enum listing the states in the order they run; after tlsStateWrapUp this gives
    // tlsStateOver, which ends the caller's loop.
    ++s->state;
    return true;
}

}  // namespace

// Allocates only what is not there yet. When one allocation fails, the others stay with the
// connection and are not freed here.
bool sslHandshakeInit(sslInternals* s) {
    if (!s->transformNegotiate) s->transformNegotiate = new (std::nothrow) tlsTransform{};
    if (!s->sessionNegotiate) s->sessionNegotiate = new (std::nothrow) tlsSession{};
    if (!s->handshake) s->handshake = new (std::nothrow) tlsHandshakeParams{};
    if (!s->transformNegotiate || !s->sessionNegotiate || !s->handshake) return false;
    X509Free(&s->sessionNegotiate->peerChain);
    tlsHandshakeParams* h = s->handshake;
    // All four hashes start now, as the one to be used is known only after the ServerHello.
    h->md5.hashStart(MD5);
    h->sha1.hashStart(SHA1);
    h->sha256.hashStart(SHA256);
    h->sha384.hashStart(SHA384);
    h->updateChecksum = sslUpdateChecksumStart;
    return true;
}

// Runs the remaining states in one call, and returns true at once if the handshake is already
// over. The timeout is passed anew to each record read, so it does not bound the handshake as a
// whole.
bool sslHandshakeProcess(sslInternals* s, int timeout) {
    if (s->failed) return false;
    while (s->state != tlsStateOver) {
        if (!step(s, timeout)) {
            // A handshake stopped part-way cannot be taken up again. A failure that names no
            // reason of its own is the server's handshake refused.
            s->failed = true;
            if (s->lastError == tlsError::none) s->lastError = tlsError::handshake;
            return false;
        }
    }
    return true;
}

}  // namespace Fulgor
