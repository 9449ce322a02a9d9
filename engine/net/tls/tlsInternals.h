#pragma once
// The private state of one TLS connection (Fulgor::SSL) and the functions of the client's parts:
// the record layer over its transport, record protection and key derivation on byte arrays, and
// the handshake state machine.
//
// Buffers: each direction has one 17408-byte buffer, 16-byte aligned: the 8-byte sequence
// counter at its start, the 5-byte record header at offset 8, the record body at 13. Under TLS
// 1.1 and 1.2 the explicit IV takes the first 16 bytes of a protected body and the message
// follows it. Records are protected and checked in place.
//
// Thread: one thread at a time per connection. Nothing here is for the audio thread.
#include <cstdint>
#include <memory>

#include "net/crypto/ct.h"
#include "net/crypto/hasher.h"
#include "net/crypto/randomByteGenerator.h"
#include "net/tls/cipherContext.h"
#include "net/tls/tlsPrf.h"
#include "net/tls/tlsSettings.h"
#include "net/tls/tlsTransport.h"
#include "net/x509/x509.h"

namespace Fulgor {

constexpr int kTlsBufferBytes = 17408;
constexpr int kTlsMaxPlaintext = 16384;
constexpr int kTlsCounterOffset = 0;
constexpr int kTlsHeaderOffset = 8;
constexpr int kTlsHeaderBytes = 5;
constexpr int kTlsBodyOffset = kTlsHeaderOffset + kTlsHeaderBytes;
constexpr int kTlsIvBytes = 16;
// The largest record body a peer may send: plaintext, MAC, padding and IV (RFC 5246 6.2.3).
constexpr int kTlsMaxProtectedBody = kTlsMaxPlaintext + 2048;
static_assert(kTlsBodyOffset + kTlsMaxPlaintext + kTlsIvBytes + kMaxDigestBytes + 256 <= kTlsBufferBytes,
              "an outbound record with IV, MAC and padding fits the buffer");
// Handshake messages may span records; one message may not exceed this (certificate chains
// included).
constexpr int kTlsMaxHandshakeMessage = 1 << 17;
// Four empty records in a row are refused (a peer could otherwise keep us busy for free).
constexpr int kTlsMaxEmptyRecords = 3;

// Codes of the record layer besides the socket's.
constexpr int kTlsConnectionEnded = -29312;  // the peer closed the connection between records
constexpr int kTlsFailure = -1;

// Why the last call that failed with kTlsFailure failed (the public interface only says -1).
enum class tlsError : unsigned char {
    none,
    transport,    // the transport reported a failure of its own
    timeout,      // the deadline passed before the record was whole
    truncated,    // the stream ended inside a record, or before the handshake was over
    badRecord,    // a record header out of bounds (version, length)
    badProtection,  // a record whose padding or MAC did not check, or too many empty records
    unexpectedMessage,  // a content type or message out of place
    alertReceived,      // the server sent a fatal alert
    handshake,    // the server's handshake was refused (parsing, negotiation, certificates)
};

enum tlsContentType : unsigned char {
    tlsChangeCipherSpec = 20,
    tlsAlert = 21,
    tlsHandshake = 22,
    tlsApplicationData = 23,
};

enum tlsHandshakeType : unsigned char {
    tlsHelloRequest = 0,
    tlsClientHello = 1,
    tlsServerHello = 2,
    tlsCertificate = 11,
    tlsServerKeyExchange = 12,
    tlsCertificateRequest = 13,
    tlsServerHelloDone = 14,
    tlsClientKeyExchange = 16,
    tlsFinished = 20,
};

enum tlsAlertCode : unsigned char {
    tlsAlertCloseNotify = 0,
    tlsAlertUnexpectedMessage = 10,
    tlsAlertHandshakeFailure = 40,
    tlsAlertProtocolVersion = 70,
    tlsAlertNoRenegotiation = 100,
    tlsAlertUnsupportedExtension = 110,
};
constexpr unsigned char kTlsAlertWarning = 1;
constexpr unsigned char kTlsAlertFatal = 2;

enum tlsHandshakeState : int32_t {
    tlsStateHelloRequest = 0,
    tlsStateClientHello,
    tlsStateServerHello,
    tlsStateServerCertificate,
    tlsStateServerKeyExchange,
    tlsStateCertificateRequest,
    tlsStateServerHelloDone,
    tlsStateClientCertificate,
    tlsStateClientKeyExchange,
    tlsStateCertificateVerify,
    tlsStateClientChangeCipherSpec,
    tlsStateClientFinished,
    tlsStateServerChangeCipherSpec,
    tlsStateServerFinished,
    tlsStateFlush,
    tlsStateWrapUp,
    tlsStateOver,
};

constexpr int kTlsKeyExchangeRSA = 1;

struct tlsCiphersuite {
    int32_t id;
    const char* name;
    int32_t cipherType;
    hashType mac;
    int32_t keyExchange;
    unsigned char minMajor, minMinor, maxMajor, maxMinor;
    int32_t flags;
};

// The suites in the order of preference, 0-terminated.
extern const int32_t supportedCiphersuites[];
// The row of a suite number, or null.
[[nodiscard]] const tlsCiphersuite* tlsCiphersuiteFromId(int32_t id);

struct tlsSession {
    int64_t start;
    int32_t ciphersuite;
    int32_t compression;
    int32_t idLength;
    unsigned char id[32];
    unsigned char master[48];
    X509Certificate peerChain;
};

// The protection state of one negotiated connection.
struct tlsTransform {
    cipherContext outbound;
    cipherContext inbound;
    hasher outboundMac;
    hasher inboundMac;
    bool hasMac;
    unsigned char outboundIv[16];
    unsigned char inboundIv[16];
    const tlsCiphersuite* suite;
    int32_t minLength;
    int32_t ivLength;
    int32_t keyLength;
    int32_t macLength;
};

struct sslInternals;
using tlsChecksumFunction = void (*)(sslInternals*, const unsigned char*, int);
using tlsFinishFunction = void (*)(sslInternals*, unsigned char*, int fromServer);

// Parameters that live while a handshake runs.
struct tlsHandshakeParams {
    hasher md5, sha1, sha256, sha384;
    tlsChecksumFunction updateChecksum;
    tlsFinishFunction finish;
    tlsPseudoRandomFunction prf;
    unsigned char randoms[64];  // client random, then server random
    unsigned char premaster[512];
    int32_t premasterLength;
    // Handshake bytes received and not yet handled, which may hold parts of messages that span
    // records: [queueStart, queueEnd) of a buffer of queueCapacity bytes.
    unsigned char* queue;
    int32_t queueCapacity, queueStart, queueEnd;
    // The message handled now: type and body.
    int32_t messageType;
    const unsigned char* message;
    int32_t messageLength;
    bool messageWaits;  // read by one state, handled by the next
};

struct sslInternals {
    unsigned char ownVerifyData[36];
    unsigned char peerVerifyData[36];
    randomByteGenerator rbg;
    std::shared_ptr<const TrustAnchors> anchors;
    tlsSession* session;
    tlsSession* sessionNegotiate;
    tlsHandshakeParams* handshake;
    tlsTransform* transform;
    tlsTransform* transformNegotiate;
    tlsTransform* transformIn;
    tlsTransform* transformOut;
    char* hostname;
    int32_t hostnameLength;
    unsigned char* inBuffer;
    unsigned char* inMessage;  // the record's message (behind the explicit IV when there is one)
    unsigned char* inPending;  // application data not yet handed to the caller, or null
    unsigned char* outBuffer;
    unsigned char* outMessage;
    const int32_t* ciphersuites[4];
    int32_t state;
    int32_t socket;
    tlsTransport transport;  // the socket's unless sslConnectOver set another
    int32_t inMessageLength;
    int32_t inReceived;  // bytes of the current inbound record (header included) received so far
    int32_t inPendingLength;
    int32_t emptyRecords;
    int32_t outMessageLength;
    int32_t outLeft;
    int32_t ownVerifyLength;
    uint32_t verifyFlags;
    unsigned char verifyMode;
    unsigned char outMessageType;
    unsigned char major, minor;
    unsigned char maxMajor, maxMinor;
    unsigned char minMajor, minMinor;
    unsigned char inMessageType;
    bool clientAuthRequested;
    bool ended;   // a clean end was seen (close_notify or a close between records)
    bool closeNotified;  // the end came as a close_notify alert
    bool failed;  // a protocol failure: the connection is useless, every later call fails
    tlsError lastError;
};

constexpr unsigned char kTlsVerifyRequired = 2;

// --- teardown and handshake set-up (SSL.cpp, tlsHandshake.cpp)
void sslFree(sslInternals* s);
// What SSL::connect does, over the caller's transport instead of a socket: tears down any earlier
// connection, takes the host name (for the ClientHello and the certificate check) and sets up.
[[nodiscard]] bool sslConnectOver(sslInternals* s, const char* host, const tlsTransport& transport);
// Records why a call fails; returns kTlsFailure.
int tlsFail(sslInternals* s, tlsError reason);
// Wipe and free a session (with its certificate chain) and the handshake parameters; null is
// ignored.
void tlsFreeSession(tlsSession* session);
void tlsFreeHandshake(tlsHandshakeParams* handshake);
[[nodiscard]] bool sslHandshakeInit(sslInternals* s);
[[nodiscard]] bool sslHandshakeProcess(sslInternals* s, int timeout);

// --- record layer over the transport (tlsRecordLayer.cpp)
// Reads one record (checks, unprotects); 0, or kTlsConnectionEnded, or a negative code.
[[nodiscard]] int readRecord(sslInternals* s, int timeout);
// Sends the outbound message (outMessageType, outMessageLength bytes at outMessage).
[[nodiscard]] bool writeRecord(sslInternals* s);
// Reads until `need` bytes of the current record are in the buffer.
[[nodiscard]] int readInput(sslInternals* s, int need, int timeout);
[[nodiscard]] bool sendAlert(sslInternals* s, unsigned char level, unsigned char description);

// --- transcript (tlsKeys.cpp)
void sslUpdateChecksumStart(sslInternals* s, const unsigned char* data, int length);
void updateChecksum_MD5_SHA1(sslInternals* s, const unsigned char* data, int length);
void updateChecksum_SHA256(sslInternals* s, const unsigned char* data, int length);
void updateChecksum_SHA384(sslInternals* s, const unsigned char* data, int length);
void finishTLS(sslInternals* s, unsigned char* output, int fromServer);
void finishTLS_SHA256(sslInternals* s, unsigned char* output, int fromServer);
void finishTLS_SHA384(sslInternals* s, unsigned char* output, int fromServer);
[[nodiscard]] bool sslDeriveKeys(sslInternals* s);

// --- key derivation and record protection on byte arrays (tlsKeys.cpp, tlsRecordProtection.cpp)
// master = PRF(premaster, "master secret", randoms); the key block then sets up the transform.
// randoms: client random then server random (64 bytes; swapped in place for the key block).
[[nodiscard]] bool tlsDeriveTransform(int minor, const tlsCiphersuite* suite, tlsPseudoRandomFunction prf,
                                      const unsigned char* premaster, int premasterLength, unsigned char* randoms,
                                      unsigned char* master, tlsTransform* transform);
void tlsFreeTransform(tlsTransform* transform);
// The PRF of a version and suite, or null (SSL 3.0, versions above 1.2).
[[nodiscard]] tlsPseudoRandomFunction tlsSelectPrf(int minor, const tlsCiphersuite* suite);
// Protects the record whose 5-byte header is at `header` (its counter 8 bytes before it) and whose
// plaintext of `length` bytes is at header + 5 (+ 16 under TLS 1.1/1.2): MAC, padding, explicit
// IV, encryption. Writes the protected length into the header and returns it, or -1.
[[nodiscard]] int tlsProtectRecord(tlsTransform* t, int minor, randomByteGenerator* rbg, unsigned char* header,
                                   int length);
// Checks and removes the protection of the record at `header` whose body is `length` bytes: the
// plaintext length (the plaintext at header + 5 + explicit IV length, the header's length field
// rewritten), or -1 for every fault of padding or MAC alike. Counts empty records.
[[nodiscard]] int tlsUnprotectRecord(tlsTransform* t, int minor, unsigned char* header, int length, int* emptyRecords);
namespace detail {
// The constant-time half of tlsUnprotectRecord, for it and its constant-flow test only: checks
// the padding and the MAC of a decrypted message of n bytes (Public; a multiple of 16 above the
// MAC length) under the inbound HMAC state, with the 8-byte counter and the 5-byte header at
// counterAndHeader (the header's length field is rewritten). True when both are sound; the
// plaintext length in *dataLength (Secret until the result is declassified).
[[nodiscard]] ct::Mask tlsCheckPaddingAndMac(hasher* mac, int macLength, unsigned char* counterAndHeader,
                                             const unsigned char* message, int n, uint32_t* dataLength);
// The HMAC (under the HMAC-started `mac`, which stays as it is) of the 13 bytes of counter and
// header and the first dataLength bytes of the message of n bytes, where dataLength (Secret)
// lies in [minData, maxData] (Public, maxData <= n): the time, the branches and the addresses
// read depend on n, the bounds and the hash type only (tlsConstantTimeMac.cpp). Writes the
// digest to output; false, writing nothing, for a hash no CBC suite uses (MD5, unknown types).
[[nodiscard]] bool tlsConstantTimeHmac(const hasher* mac, const unsigned char* counterAndHeader,
                                       const unsigned char* message, int n, int minData, int maxData,
                                       uint32_t dataLength, unsigned char* output);
}  // namespace detail
// The explicit IV length of a version: 16 under TLS 1.1 and 1.2, 0 under TLS 1.0.
inline int tlsExplicitIvLength(int minor) { return minor >= 2 ? kTlsIvBytes : 0; }

// --- handshake message parsers on byte arrays (tlsHandshakeMessages.cpp): body without the
// 4-byte header. They return false for any malformed message.
struct tlsServerHelloFields {
    unsigned char major, minor;
    const unsigned char* random;
    int32_t sessionIdLength;
    const unsigned char* sessionId;
    int32_t ciphersuite;
    int32_t compression;
    bool renegotiationInfoSeen;
    bool renegotiationInfoEmpty;
    bool serverNameSeen;
    bool signatureAlgorithmsSeen;
    bool unexpectedExtension;  // a type the client never offers, or a type seen twice
};
[[nodiscard]] bool tlsParseServerHello(const unsigned char* body, int length, tlsServerHelloFields* hello);
// The certificate_list of a Certificate message, each entry parsed onto the chain.
[[nodiscard]] bool tlsParseCertificateList(const unsigned char* body, int length, X509Certificate* chain);
[[nodiscard]] bool tlsParseCertificateRequest(const unsigned char* body, int length, int minor);

}  // namespace Fulgor
