// The TLS client against scripted servers on 127.0.0.1 that send exactly what a case needs:
// the ClientHello's layout, refused ServerHellos with and without alerts, malformed and oversize
// records, unexpected alerts, a bad Finished, a refused renegotiation, empty records, record
// reads that time out, and the end of a connection inside and between records.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "net/crypto/RSA.h"
#include "net/crypto/pem.h"
#include "net/http/httpConnection.h"
#include "net/http/httpUrl.h"
#include "net/http/httpResponse.h"
#include "net/tls/SSL.h"
#include "net/tls/TlsTestSupport.h"
#include "net/tls/tlsInternals.h"
#include "support/Requirements.h"

using namespace Fulgor;
using Bytes = std::vector<unsigned char>;

namespace {

// Loops because recv on a stream may hand over fewer bytes than asked for. It returns false for an
// orderly close as well as for an error, and out may then be partly filled, so callers give up on
// false.
bool readExactly(int fd, unsigned char* out, size_t length) {
    size_t got = 0;
    while (got < length) {
        const ssize_t n = recv(fd, out + got, length - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

void sendAll(int fd, const Bytes& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // The client under test often closes while a script is still sending. MSG_NOSIGNAL turns
        // the resulting SIGPIPE, which would end the whole test process, into a failed call. The
        // failure is then dropped here, and the case shows it through what the client or the
        // script received.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

struct Record {
    unsigned char type = 0;
    unsigned char major = 0, minor = 0;
    Bytes body;
};

// Reads one record as it stands on the wire, without decrypting it. The length is big-endian, so
// header bytes 1 and 5 give 256 + 5 = 261 body bytes. An empty body counts as a record that was
// read.
bool readRecordFrom(int fd, Record* record) {
    unsigned char header[5];
    if (!readExactly(fd, header, 5)) return false;
    record->type = header[0];
    record->major = header[1];
    record->minor = header[2];
    record->body.resize(static_cast<size_t>((header[3] << 8) | header[4]));
    return record->body.empty() || readExactly(fd, record->body.data(), record->body.size());
}

// Builds an unprotected record. The major version is fixed at 3, so minor 1 stands for TLS 1.0 and
// minor 3 for TLS 1.2. The length field has 16 bits, so the body must stay below 65536 bytes.
Bytes record(unsigned char type, unsigned char minor, const Bytes& body) {
    Bytes out = {type, 3, minor, static_cast<unsigned char>(body.size() >> 8), static_cast<unsigned char>(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Puts the four-byte handshake header in front of a body: the type and a 24-bit big-endian length.
// The header is part of what the transcript hashes, unlike the record header that record() adds.
Bytes handshake(unsigned char type, const Bytes& body) {
    Bytes out = {type, static_cast<unsigned char>(body.size() >> 16), static_cast<unsigned char>(body.size() >> 8),
                 static_cast<unsigned char>(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The random is the fixed run 100 to 131. In the finished message it sits at offsets 6 to 37,
// after four header bytes and two version bytes, and sendFirstFlight cuts it out there. With no
// extensions even their length field is left out, so the body is then 2 + 32 + 1 + 2 + 1 = 38
// bytes.
Bytes serverHello(unsigned char minor, int suite, unsigned char compression, const Bytes& extensions = {}) {
    Bytes body = {3, minor};
    for (int i = 0; i < 32; ++i) body.push_back(static_cast<unsigned char>(i + 100));
    body.push_back(0);  // session id
    body.push_back(static_cast<unsigned char>(suite >> 8));
    body.push_back(static_cast<unsigned char>(suite));
    body.push_back(compression);
    if (!extensions.empty()) {
        body.push_back(static_cast<unsigned char>(extensions.size() >> 8));
        body.push_back(static_cast<unsigned char>(extensions.size()));
        body.insert(body.end(), extensions.begin(), extensions.end());
    }
    return handshake(tlsServerHello, body);
}

// Lengths here are three bytes wide with the top byte fixed at zero, so the whole list must stay
// below 65536 bytes. One certificate of 127 bytes gives a list of 130 and a body of 133. The order
// is kept, and the leaf has to come first.
Bytes certificateMessage(const std::vector<Bytes>& certificates) {
    Bytes list;
    for (const Bytes& c : certificates) {
        list.push_back(0);
        list.push_back(static_cast<unsigned char>(c.size() >> 8));
        list.push_back(static_cast<unsigned char>(c.size()));
        list.insert(list.end(), c.begin(), c.end());
    }
    Bytes body = {0, static_cast<unsigned char>(list.size() >> 8), static_cast<unsigned char>(list.size())};
    body.insert(body.end(), list.begin(), list.end());
    return handshake(tlsCertificate, body);
}

Bytes derOf(const std::string& pemName) {
    Bytes text = tlstest::readFile(tlstest::pkiPath(pemName));
    // PEMtoDER gets no length, so the text needs a terminating zero. It decodes in place and
    // returns the size of the result, to which the vector is then cut.
    text.push_back(0);
    const int length = PEMtoDER(reinterpret_cast<char*>(text.data()));
    text.resize(static_cast<size_t>(length));
    return text;
}

// Runs a handshake-and-read on the client side: the result of the first read.
struct ClientRun {
    int result = 0;
    uint32_t flags = 0;
    Bytes data;
};

// connect() only has to reach the server; the handshake runs inside the first read, so a refused
// handshake shows up as that read's result. readSize must not exceed the 4096 bytes of the buffer.
// The function returns the last read's result together with the data of all successful reads.
ClientRun runClient(int port, int readSize = 4096, int reads = 1, int timeout = 3, const char* host = "localhost") {
    ClientRun run;
    SSL ssl;
    if (!ssl.connect(host, port, 3)) {
        // A value of its own, so that a failed connect cannot pass for the -1 that tests expect
        // from a failed handshake.
        run.result = -9999;
        return run;
    }
    unsigned char buffer[4096];
    for (int i = 0; i < reads; ++i) {
        run.result = ssl.read(buffer, readSize, timeout);
        if (run.result <= 0) break;
        run.data.insert(run.data.end(), buffer, buffer + run.result);
    }
    // Asked for after the reads, because the handshake that decides it happens within them.
    run.flags = ssl.verifyResult();
    return run;
}

// The server side of a whole RSA handshake with the test leaf, using the engine's own
// primitives in the server's roles, so that scripts can then misbehave on a working connection.
struct MiniServer {
    int fd;
    int suite;
    bool certificateRequest = false;
    Bytes helloExtensions;  // the ServerHello's extensions block (empty: none)
    // Runs over the handshake messages of both sides in wire order, without record headers. The
    // server's Finished is computed from it, so a message left out or hashed twice makes the
    // client refuse the handshake.
    hasher transcript{};
    Bytes clientRandom, serverRandom;
    unsigned char master[48] = {};
    tlsTransform client{};  // the client's view: outbound = client keys
    tlsTransform server{};  // the mirror, protecting what this server sends
    randomByteGenerator rbg{};
    // Record sequence numbers, one for each direction. They are copied into the work buffer before
    // a record is processed and copied back afterwards, because the library advances them there.
    // They start at zero with the first protected record, which is the Finished.
    unsigned char sendCounter[8] = {}, receiveCounter[8] = {};
    int emptyRecords = 0;
    Bytes clientMessages;  // handshake messages the client sent after ServerHelloDone, in order

    MiniServer(int socket, int suiteId) : fd(socket), suite(suiteId) {
        transcript.hashStart(SHA256);
        EXPECT_TRUE(rbg.init(reinterpret_cast<const unsigned char*>("mini test server"), 16, 48));
    }
    ~MiniServer() {
        // The mirror shares no schedule with `client`: both were set up on their own.
        tlsFreeTransform(&client);
        tlsFreeTransform(&server);
    }

    // Sends in the clear, so it is for messages ahead of the ChangeCipherSpec only. The server's
    // Finished takes the way through protect() instead.
    void sendHandshake(const Bytes& message) {
        transcript.hashUpdate(message.data(), static_cast<int>(message.size()));
        sendAll(fd, record(tlsHandshake, 3, message));
    }

    bool readClientHello() {
        Record hello;
        // 38 is the least that holds the four-byte handshake header, the two version bytes and the
        // 32-byte random cut out below. The whole ClientHello is expected in a single record.
        if (!readRecordFrom(fd, &hello) || hello.body.size() < 38) return false;
        transcript.hashUpdate(hello.body.data(), static_cast<int>(hello.body.size()));
        clientRandom.assign(hello.body.begin() + 6, hello.body.begin() + 38);
        return true;
    }

    // Needs readClientHello() to have run, since the transcript must begin with the client's
    // message. The server random is kept here because the key derivation needs it later. The leaf
    // good.pem goes with good.key, which decryptPremaster uses.
    void sendFirstFlight() {
        const Bytes hello = serverHello(3, suite, 0, helloExtensions);
        serverRandom.assign(hello.begin() + 6, hello.begin() + 38);
        sendHandshake(hello);
        sendHandshake(certificateMessage({derOf("good.pem"), derOf("inter.pem")}));
        // One certificate type (1, RSA signing), two bytes of signature algorithms (4 and 1,
        // SHA-256 with RSA) and an empty list of authorities.
        if (certificateRequest) sendHandshake(handshake(tlsCertificateRequest, {1, 1, 0, 2, 4, 1, 0, 0}));
        sendHandshake(handshake(tlsServerHelloDone, {}));
    }

    // Reads the client's flight up to its Finished and sets up both transforms.
    bool readClientFlight() {
        Record r;
        Bytes premaster;
        for (;;) {
            if (!readRecordFrom(fd, &r)) return false;
            // ChangeCipherSpec is not a handshake message and stays out of the transcript. What
            // follows it is encrypted, so the loop for plain records has to end here.
            if (r.type == tlsChangeCipherSpec) break;
            if (r.type != tlsHandshake) return false;
            transcript.hashUpdate(r.body.data(), static_cast<int>(r.body.size()));
            clientMessages.insert(clientMessages.end(), r.body.begin(), r.body.end());
            // Looks at the first byte of the record only, so it counts on the client giving
            // ClientKeyExchange a record of its own.
            if (r.body[0] == tlsClientKeyExchange) premaster = decryptPremaster(r.body);
        }
        // An RSA premaster secret is 48 bytes. A flight without a ClientKeyExchange and a failed
        // decryption both leave the vector empty and end here.
        if (premaster.size() != 48) return false;
        unsigned char randoms[64];
        std::memcpy(randoms, clientRandom.data(), 32);
        std::memcpy(randoms + 32, serverRandom.data(), 32);
        const tlsCiphersuite* s = tlsCiphersuiteFromId(suite);
        if (!tlsDeriveTransform(3, s, tlsSelectPrf(3, s), premaster.data(), 48, randoms, master, &client)) return false;
        // The randoms are laid out afresh, client first, so that the second derivation starts from
        // the same bytes whatever the first did to the buffer. Deriving twice gives each transform
        // its own key schedules, which the destructor frees separately.
        std::memcpy(randoms, clientRandom.data(), 32);
        std::memcpy(randoms + 32, serverRandom.data(), 32);
        unsigned char masterAgain[48];
        if (!tlsDeriveTransform(3, s, tlsSelectPrf(3, s), premaster.data(), 48, randoms, masterAgain, &server)) return false;
        mirror(&server);
        Bytes finished;
        // Sixteen bytes are the four-byte header and twelve of verify data. Only the form is
        // checked, not the verify data itself, but the record must already have passed
        // tlsUnprotectRecord under the derived keys.
        if (!receive(&finished) || finished.size() != 16 || finished[0] != tlsFinished) return false;
        // The server's Finished covers the client's, so this message must enter the transcript
        // before finishedMessage() runs.
        transcript.hashUpdate(finished.data(), 16);
        return true;
    }

    // Returns an empty vector if the key cannot be loaded or the decryption fails; the caller's
    // size check turns that into a failed handshake. The decrypted block is released with free and
    // the key with delete.
    Bytes decryptPremaster(const Bytes& message) {
        const Bytes keyText = tlstest::readFile(tlstest::pkiPath("good.key"));
        RSAPrivateKey* key = RSAPrivateKey::createFromPEM(reinterpret_cast<const char*>(keyText.data()), static_cast<int>(keyText.size()));
        Bytes out;
        if (!key) return out;
        int length = 0;
        // The ciphertext starts at offset 6, behind the four-byte handshake header and the
        // two-byte length of the encrypted premaster.
        unsigned char* plain = key->decrypt(message.data() + 6, &length, false);
        if (plain) out.assign(plain, plain + length);
        std::free(plain);
        delete key;
        return out;
    }

    // The server's view of the keys: what the client sends is inbound.
    static void mirror(tlsTransform* t) {
        std::swap(t->outbound, t->inbound);
        // The direction flags moved along with the swapped contexts, so they are set again: what
        // was the client's inbound side now has to encrypt.
        t->outbound.encrypt = 1;
        t->inbound.encrypt = 0;
        std::swap(t->outboundMac, t->inboundMac);
        // The IVs are plain arrays and are exchanged through a copy. Keys, MACs and IVs must all
        // change sides together, or records would fail in one direction.
        unsigned char iv[16];
        std::memcpy(iv, t->outboundIv, 16);
        std::memcpy(t->outboundIv, t->inboundIv, 16);
        std::memcpy(t->inboundIv, iv, 16);
    }

    // Rebuilds the layout tlsUnprotectRecord works on in place: the counter in the first eight
    // bytes, then type and version, and the body at its fixed offset. The record type is not
    // passed on, so a caller judges by the plaintext alone. It returns false when the connection
    // ends or the record does not verify.
    bool receive(Bytes* plain) {
        Record r;
        if (!readRecordFrom(fd, &r)) return false;
        // Static storage keeps this large buffer off the stack, and thread_local gives each server
        // thread its own.
        alignas(16) static thread_local unsigned char buffer[kTlsBufferBytes];
        std::memcpy(buffer, receiveCounter, 8);
        buffer[8] = r.type;
        buffer[9] = 3;
        buffer[10] = 3;
        std::memcpy(buffer + kTlsBodyOffset, r.body.data(), r.body.size());
        const int length = tlsUnprotectRecord(&server, 3, buffer + kTlsHeaderOffset, static_cast<int>(r.body.size()), &emptyRecords);
        if (length < 0) return false;
        std::memcpy(receiveCounter, buffer, 8);
        // The plaintext begins 16 bytes into the body, behind the record's explicit IV of one AES
        // block.
        plain->assign(buffer + kTlsBodyOffset + 16, buffer + kTlsBodyOffset + 16 + length);
        return true;
    }

    // Each call uses up a sequence number, so records must be sent in the order they were
    // protected. The result is the complete record with its five-byte header, which lets a script
    // cut it short before sending.
    Bytes protect(unsigned char type, const Bytes& plain) {
        alignas(16) static thread_local unsigned char buffer[kTlsBufferBytes];
        std::memcpy(buffer, sendCounter, 8);
        buffer[8] = type;
        buffer[9] = 3;
        buffer[10] = 3;
        // The first 16 body bytes are left free for the explicit IV. The test for empty input
        // avoids calling memcpy with the null pointer that an empty vector may return.
        if (!plain.empty()) std::memcpy(buffer + kTlsBodyOffset + 16, plain.data(), plain.size());
        const int length = tlsProtectRecord(&server, 3, &rbg, buffer + kTlsHeaderOffset, static_cast<int>(plain.size()));
        std::memcpy(sendCounter, buffer, 8);
        return Bytes(buffer + kTlsHeaderOffset, buffer + kTlsHeaderOffset + 5 + length);
    }

    Bytes finishedMessage(bool corrupt) {
        // Finishing a hash ends it, so this works on a copy and the running transcript stays
        // usable.
        hasher copy = transcript;
        unsigned char hash[32], verify[12];
        copy.hashFinish(hash);
        EXPECT_TRUE(tlsPseudoRandom_SHA256(master, 48, "server finished", hash, 32, verify, 12));
        // One bit is flipped before the message is protected. The record therefore still carries a
        // correct MAC, and only the client's check of the verify data can refuse it.
        if (corrupt) verify[5] ^= 0x40;
        Bytes message = {tlsFinished, 0, 0, 12};
        message.insert(message.end(), verify, verify + 12);
        return message;
    }

    // sendFirstFlight returns nothing, so the comma expression supplies the true that keeps the
    // chain going. The && operators fix the order and stop at the first failed read.
    bool handshakeUpToServerFinished() { return readClientHello() && (sendFirstFlight(), true) && readClientFlight(); }

    void sendChangeCipherSpecAndFinished(bool corrupt = false) {
        // ChangeCipherSpec itself still travels in the clear; the record after it is the first one
        // this side protects.
        sendAll(fd, record(tlsChangeCipherSpec, 3, {1}));
        sendAll(fd, protect(tlsHandshake, finishedMessage(corrupt)));
    }

    // True means that the server has sent its Finished, not that the client has accepted it.
    // Scripts return on false, which leaves the client without its data, so the test's
    // expectations fail.
    bool fullHandshake() {
        if (!handshakeUpToServerFinished()) return false;
        sendChangeCipherSpecAndFinished();
        return true;
    }
};

// Scripts that answer the ClientHello with fixed bytes, then report what the client sent back.
struct Reply {
    // The whole record with its five-byte header, so the handshake message begins at index 5.
    Bytes clientHello;
    Bytes afterwards;  // everything the client sent after the reply, until it closed
};

Reply answerHello(int fd, const Bytes& reply) {
    Reply seen;
    Record hello;
    if (!readRecordFrom(fd, &hello)) return seen;
    seen.clientHello = record(hello.type, hello.minor, hello.body);
    if (reply.empty()) return seen;  // closes at once
    sendAll(fd, reply);
    unsigned char buffer[512];
    ssize_t n = 0;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) seen.afterwards.insert(seen.afterwards.end(), buffer, buffer + n);
    return seen;
}

// Each is a whole plain alert record: type 21, the version, length 2, level 2 (fatal) and the
// description. The first carries version 3.1, as in the ClientHello's record, because no version
// has been agreed on when it is sent. The other two follow an accepted 3.3.
const Bytes kAlertProtocolVersion = {21, 3, 1, 0, 2, 2, 70};
const Bytes kAlertHandshakeFailure = {21, 3, 3, 0, 2, 2, 40};
const Bytes kAlertUnsupportedExtension = {21, 3, 3, 0, 2, 2, 110};

class TlsScripted : public ::testing::Test {
protected:
    // The trust anchors are a setting of the whole process, so the suite sets them once and puts
    // the default back at its end.
    static void SetUpTestSuite() { tlsSetTrustAnchorFile(tlstest::pkiPath("roots.pem").c_str()); }
    static void TearDownTestSuite() { tlsSetTrustAnchorFile(nullptr); }
    // Runs after a failed test too, so a case that allowed the old versions cannot change the
    // outcome of the next test.
    void TearDown() override { tlsSetLegacyVersionsAllowed(false); }
};

}  // namespace

// An https URL naming an IPv6 literal reaches that address and port: the host and the port go to
// the TLS client apart, so the colons of the address are never taken for a port.
TEST_F(TlsScripted, HttpsToIpv6LiteralReachesTheServer) {
    Reply seen;
    int port = 0;
    {
        tlstest::ScriptedServer server([&](int fd) { seen = answerHello(fd, {}); }, true);
        port = server.port();
        // Port 0 means the server could not listen on the IPv6 loopback. That is a limit of the
        // machine, so the test is skipped and does not fail.
        if (port == 0) FULGOR_SKIP_FOR_MACHINE(fulgortest::MachineLimit::NoIpv6Loopback);
        detail::httpUrl url;
        ASSERT_TRUE(detail::parseHttpUrl(("https://[::1]:" + std::to_string(port) + "/").c_str(), &url));
        nethandler connection;
        ASSERT_TRUE(connection.connect(url, 3));
        unsigned char byte = 0;
        // The script closes right after the ClientHello, so the read has to fail. The point is
        // that the hello arrived, which is checked once the block has ended the server and seen is
        // no longer being written.
        EXPECT_EQ(connection.receive(&byte, 1, 3), kHttpReadFailed);
    }
    ASSERT_GT(seen.clientHello.size(), 5u);
    EXPECT_EQ(seen.clientHello[0], tlsHandshake);
    // No server_name: it may carry DNS names only, never an address.
    const std::string text(seen.clientHello.begin(), seen.clientHello.end());
    EXPECT_EQ(text.find("::1"), std::string::npos);
}

// The host text form: a name or a bracketed IPv6 address, each with an optional port; malformed
// texts are refused before anything is connected.
TEST_F(TlsScripted, HostTextNamesTheServerAndItsPort) {
    Reply seen;
    {
        tlstest::ScriptedServer server([&](int fd) { seen = answerHello(fd, {}); }, true);
        if (server.port() == 0) FULGOR_SKIP_FOR_MACHINE(fulgortest::MachineLimit::NoIpv6Loopback);
        SSL ssl;
        ASSERT_TRUE(ssl.connect(("[::1]:" + std::to_string(server.port())).c_str(), 3));
        unsigned char byte = 0;
        EXPECT_LT(ssl.read(&byte, 1, 3), 1);
    }
    ASSERT_GT(seen.clientHello.size(), 5u);
    EXPECT_EQ(seen.clientHello[0], tlsHandshake);
    // Brackets must be closed, hold an address and be followed by nothing but a port. A colon
    // needs a number from 1 to 65535 behind it, which is why 0 and 65536 are both listed.
    for (const char* text : {"[::1", "[::1]x", "[::1]:", "localhost:", "localhost:http", "localhost:0", "localhost:65536", "[]:443", ""}) {
        SSL ssl;
        EXPECT_FALSE(ssl.connect(text, 1)) << text;
    }
}

// The offsets count from the start of the record: five bytes of record header and four of
// handshake header put client_version at 9. The 32-byte random fills 11 to 42, the session id
// length is at 43 and the suites start at 44.
TEST_F(TlsScripted, ClientHelloLayout) {
    Reply seen;
    {
        tlstest::ScriptedServer server([&](int fd) { seen = answerHello(fd, {}); });
        EXPECT_EQ(runClient(server.port()).result, -1);
    }
    const Bytes& r = seen.clientHello;
    ASSERT_GT(r.size(), 60u);
    EXPECT_EQ(r[0], tlsHandshake);
    EXPECT_EQ(r[1], 3);
    EXPECT_EQ(r[2], 1);   // the record carries 3.1
    EXPECT_EQ(r[5], tlsClientHello);
    EXPECT_EQ(r[9], 3);   // client_version 3.3
    EXPECT_EQ(r[10], 3);
    EXPECT_EQ(r[43], 0);  // no session id
    // Ten bytes of suites: the renegotiation signalling value 0x00FF, then AES-256 ahead of
    // AES-128, each with SHA-256 ahead of SHA-1. With their length field they take twelve bytes,
    // so compression follows at 44 + 12 = 56.
    const Bytes suites = {0, 10, 0x00, 0xFF, 0x00, 0x3D, 0x00, 0x35, 0x00, 0x3C, 0x00, 0x2F};
    EXPECT_TRUE(std::equal(suites.begin(), suites.end(), r.begin() + 44));
    EXPECT_EQ(r[56], 1);  // one compression method, null
    EXPECT_EQ(r[57], 0);
    // server_name holds the name alone, without the port.
    const std::string text(r.begin(), r.end());
    // The explicit length 11 is needed because the text begins with a zero byte. It covers the
    // two-byte name length, 9, and the nine letters.
    EXPECT_NE(text.find(std::string("\x00\x09localhost", 11)), std::string::npos);
    EXPECT_EQ(text.find("localhost:"), std::string::npos);
    // Extension type 13 with 14 bytes of content, of which 12 are the list, that is six pairs. The
    // first pair, 6 and 1, is SHA-512 with RSA.
    const Bytes signatureAlgorithms = {0x00, 0x0D, 0x00, 0x0E, 0x00, 0x0C, 0x06, 0x01};
    EXPECT_NE(std::search(r.begin(), r.end(), signatureAlgorithms.begin(), signatureAlgorithms.end()), r.end());
}

TEST_F(TlsScripted, RefusedServerHellos) {
    struct Case {
        const char* what;
        Bytes reply;
        bool legacy;
        Bytes alert;  // what the client must send back (empty: nothing)
    };
    // A renegotiation_info of two bytes: an inner length of 1 and one byte of data. On a first
    // handshake the data must be empty, so the client has to refuse it.
    const Bytes renegotiated = {0xFF, 0x01, 0x00, 0x02, 0x01, 0x07};
    // Where legacy is set, the old versions are allowed so that the refusal must have another
    // cause: 3.0 is refused even then, and the SHA-256 suite fails because it needs TLS 1.2. The
    // oversize case sends a header alone, announcing 0x4121 = 16673 bytes.
    const Case cases[] = {
        {"version 3.0", record(22, 3, serverHello(0, 0x002F, 0)), true, kAlertProtocolVersion},
        {"version 3.1 below the floor", record(22, 3, serverHello(1, 0x002F, 0)), false, kAlertProtocolVersion},
        {"version 3.4", record(22, 3, serverHello(4, 0x002F, 0)), false, {}},
        {"suite 0x0005", record(22, 3, serverHello(3, 0x0005, 0)), false, {}},
        {"compression 1", record(22, 3, serverHello(3, 0x002F, 1)), false, {}},
        {"SHA-256 suite under TLS 1.1", record(22, 2, serverHello(2, 0x003C, 0)), true, {}},
        {"renegotiated connection", record(22, 3, serverHello(3, 0x002F, 0, renegotiated)), false, kAlertHandshakeFailure},
        {"not a ServerHello", record(22, 3, handshake(tlsServerHelloDone, {})), false, {}},
        {"fatal alert", record(21, 3, {2, 40}), false, {}},
        {"warning alert", record(21, 3, {1, 90}), false, {}},
        {"record of 16673 bytes", Bytes{22, 3, 3, 0x41, 0x21}, false, {}},
        {"record of 0 bytes", Bytes{22, 3, 3, 0, 0}, false, {}},
        {"record version 2.0", record(22, 3, serverHello(3, 0x002F, 0)), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tlsSetLegacyVersionsAllowed(c.legacy);
        Bytes reply = c.reply;
        // record() cannot write another major version, so this case is patched by its name.
        // Renaming it in the table alone would send an ordinary ServerHello.
        if (std::string(c.what) == "record version 2.0") reply[1] = 2;
        Reply seen;
        {
            tlstest::ScriptedServer server([&](int fd) { seen = answerHello(fd, reply); });
            EXPECT_EQ(runClient(server.port()).result, -1);
        }
        EXPECT_EQ(seen.afterwards, c.alert);
    }
}

TEST_F(TlsScripted, UnknownContentTypeDrawsUnexpectedMessage) {
    Reply seen;
    {
        tlstest::ScriptedServer server([&](int fd) { seen = answerHello(fd, record(99, 3, {1, 2, 3})); });
        EXPECT_EQ(runClient(server.port()).result, -1);
    }
    // A fatal unexpected_message (10). Its record says 3.1 because the bad record came in place of
    // the ServerHello, before a version was settled.
    EXPECT_EQ(seen.afterwards, (Bytes{21, 3, 1, 0, 2, 2, 10}));
}

TEST_F(TlsScripted, EmptyRenegotiationInfoIsAcceptedAndShortCertificatesRefused) {
    const Bytes empty = {0xFF, 0x01, 0x00, 0x01, 0x00};
    Bytes reply = record(22, 3, serverHello(3, 0x002F, 0, empty));
    const Bytes shortCertificate = record(22, 3, certificateMessage({Bytes(127, 0x30)}));
    reply.insert(reply.end(), shortCertificate.begin(), shortCertificate.end());
    Reply seen;
    {
        tlstest::ScriptedServer server([&](int fd) { seen = answerHello(fd, reply); });
        EXPECT_EQ(runClient(server.port()).result, -1);
    }
    // This tells the two halves of the reply apart. Refusing the extension would have drawn an
    // alert, so silence together with the -1 shows that the client got past the ServerHello and
    // failed at the certificate.
    EXPECT_TRUE(seen.afterwards.empty());
}

TEST_F(TlsScripted, FullHandshakeAndData) {
    // The four suites pair AES-128 and AES-256 with SHA-1 and SHA-256 MACs, so each key size meets
    // each MAC length in both directions.
    for (int suite : {0x002F, 0x003C, 0x0035, 0x003D}) {
        SCOPED_TRACE(suite);
        ClientRun run;
        {
            tlstest::ScriptedServer server([&](int fd) {
                MiniServer mini(fd, suite);
                if (!mini.fullHandshake()) return;
                sendAll(fd, mini.protect(tlsApplicationData, {'h', 'e', 'l', 'l', 'o'}));
            });
            run = runClient(server.port());
        }
        EXPECT_EQ(run.result, 5);
        EXPECT_EQ(run.data, (Bytes{'h', 'e', 'l', 'l', 'o'}));
    }
}

TEST_F(TlsScripted, BadServerFinishedFails) {
    ClientRun run;
    {
        tlstest::ScriptedServer server([&](int fd) {
            MiniServer mini(fd, 0x003C);
            if (!mini.handshakeUpToServerFinished()) return;
            mini.sendChangeCipherSpecAndFinished(true);
            // Sent although the handshake should be dead: a client that accepted the bad Finished
            // would deliver this byte and fail the checks below.
            sendAll(fd, mini.protect(tlsApplicationData, {'x'}));
        });
        run = runClient(server.port());
    }
    EXPECT_EQ(run.result, -1);
    EXPECT_TRUE(run.data.empty());
}

TEST_F(TlsScripted, CertificateRequestGetsAnEmptyCertificateAndNoVerify) {
    Bytes clientMessages;
    ClientRun run;
    {
        tlstest::ScriptedServer server([&](int fd) {
            MiniServer mini(fd, 0x003C);
            mini.certificateRequest = true;
            if (!mini.fullHandshake()) return;
            // Copied out because mini, and its record of the messages, ends with the script.
            clientMessages = mini.clientMessages;
            sendAll(fd, mini.protect(tlsApplicationData, {'o', 'k'}));
        });
        run = runClient(server.port());
    }
    EXPECT_EQ(run.result, 2);
    ASSERT_GE(clientMessages.size(), 8u);
    EXPECT_EQ(Bytes(clientMessages.begin(), clientMessages.begin() + 7), (Bytes{tlsCertificate, 0, 0, 3, 0, 0, 0}));
    EXPECT_EQ(clientMessages[7], tlsClientKeyExchange);
    // The empty certificate message takes 7 bytes. ClientKeyExchange takes 4 of header, 2 of
    // length and 256 of ciphertext for the 2048-bit key, 269 in all. The Finished is not counted,
    // as collecting stops at ChangeCipherSpec.
    EXPECT_EQ(clientMessages.size(), 7u + 4u + 2u + 256u);  // nothing else, no CertificateVerify
}

TEST_F(TlsScripted, RenegotiationIsRefusedAndReadingGoesOn) {
    Bytes alert;
    ClientRun run;
    {
        tlstest::ScriptedServer server([&](int fd) {
            MiniServer mini(fd, 0x002F);
            if (!mini.fullHandshake()) return;
            sendAll(fd, mini.protect(tlsHandshake, {tlsHelloRequest, 0, 0, 0}));
            if (!mini.receive(&alert)) return;
            sendAll(fd, mini.protect(tlsApplicationData, {'a', 'b', 'c'}));
        });
        run = runClient(server.port());
    }
    // A warning (1) of no_renegotiation (100). It was read through receive(), so it came protected
    // under the session keys. The client makes a single read, which must answer the request and
    // still go on to return the data.
    EXPECT_EQ(alert, (Bytes{1, 100}));
    EXPECT_EQ(run.data, (Bytes{'a', 'b', 'c'}));
}

TEST_F(TlsScripted, EmptyRecordsAreSkippedOneByteReadsTakeOneRecordApart) {
    ClientRun run;
    {
        tlstest::ScriptedServer server([&](int fd) {
            MiniServer mini(fd, 0x002F);
            if (!mini.fullHandshake()) return;
            for (int i = 0; i < 2; ++i) sendAll(fd, mini.protect(tlsApplicationData, {}));
            sendAll(fd, mini.protect(tlsApplicationData, {'1', '2', '3'}));
            sendAll(fd, mini.protect(tlsAlert, {1, 0}));  // close_notify: the clean end
        });
        // One-byte reads take '1', '2' and '3' from the same record, so the rest must be kept
        // between calls. The fourth read meets close_notify and returns 0, which ends the loop
        // before the fifth.
        run = runClient(server.port(), 1, 5);
    }
    EXPECT_EQ(run.data, (Bytes{'1', '2', '3'}));
    EXPECT_EQ(run.result, 0);
}

TEST_F(TlsScripted, FourEmptyRecordsInARowFail) {
    ClientRun run;
    {
        tlstest::ScriptedServer server([&](int fd) {
            MiniServer mini(fd, 0x002F);
            if (!mini.fullHandshake()) return;
            for (int i = 0; i < 4; ++i) sendAll(fd, mini.protect(tlsApplicationData, {}));
        });
        run = runClient(server.port());
    }
    // The script closes after the four records, and a close between records reads as 0. The -1
    // therefore comes from the run of empty records and not from the close.
    EXPECT_EQ(run.result, -1);
}

TEST_F(TlsScripted, CloseInsideARecordIsNotACleanEnd) {
    struct Case {
        const char* what;
        size_t cut;  // bytes of the second record sent before the close; 0: the whole record
        int expected;
    };
    for (const Case& c : {Case{"close between records", 0, 0}, Case{"close inside the header", 3, -1},
                          Case{"close inside the body", 20, -1}}) {
        SCOPED_TRACE(c.what);
        ClientRun run;
        {
            tlstest::ScriptedServer server([&](int fd) {
                MiniServer mini(fd, 0x002F);
                if (!mini.fullHandshake()) return;
                sendAll(fd, mini.protect(tlsApplicationData, {'a'}));
                Bytes second = mini.protect(tlsApplicationData, {'b'});
                // The record for 'b' has 5 + 48 = 53 bytes: a 16-byte IV, then one byte of data,
                // 20 of MAC and the padding, filled up to 32. A cut at 3 falls inside the header,
                // and one at 20 leaves 15 body bytes.
                if (c.cut) second.resize(c.cut);
                sendAll(fd, second);
                shutdown(fd, SHUT_WR);
            });
            // Three reads allow for 'a', 'b' and the end. In the cut cases the second read already
            // fails and stops the loop, with 'a' kept in the data.
            run = runClient(server.port(), 4096, 3);
        }
        EXPECT_EQ(run.result, c.expected);
        EXPECT_EQ(run.data, c.cut ? Bytes{'a'} : (Bytes{'a', 'b'}));
    }
}

TEST_F(TlsScripted, SilentServerTimesOutInsideARecord) {
    ClientRun run;
    const auto start = std::chrono::steady_clock::now();
    {
        tlstest::ScriptedServer server([&](int fd) {
            MiniServer mini(fd, 0x002F);
            if (!mini.fullHandshake()) return;
            const Bytes data = mini.protect(tlsApplicationData, {'z'});
            // Nine bytes are the full header and four of the body, so the client knows how much is
            // still to come and waits for it.
            sendAll(fd, Bytes(data.begin(), data.begin() + 9));
            // Silent until the client gives up and closes.
            unsigned char byte = 0;
            // Keeps the socket open. Returning here would close it, and the client would see the
            // end of the connection instead of a timeout.
            while (recv(fd, &byte, 1, 0) > 0) {
            }
        });
        run = runClient(server.port(), 4096, 1, 1);
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.result, -1);
    // Shows that the client really waited for its one-second timeout and did not fail at once. The
    // bound is a little lower to leave room for clock and timer differences.
    EXPECT_GE(took, 0.9);
}

// The ServerHello may only carry extensions the ClientHello asked for (server_name when a name
// was sent, signature_algorithms, and renegotiation_info, asked for by the signalling suite),
// each at most once; anything else is refused with unsupported_extension. A handshake that
// fails there never reads as verified.
TEST_F(TlsScripted, ServerHelloExtensionsMustBeAskedForAndSingle) {
    const Bytes emptyRenegotiation = {0xFF, 0x01, 0x00, 0x01, 0x00};
    const Bytes emptyServerName = {0x00, 0x00, 0x00, 0x00};
    const auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const struct {
        const char* what;
        Bytes extensions;
        const char* host;
        bool accepted;
    } cases[] = {
        {"renegotiation_info and server_name", join({emptyRenegotiation, emptyServerName}), "localhost", true},
        {"no extensions", {}, "localhost", true},
        {"session_ticket, never offered", {0x00, 0x23, 0x00, 0x00}, "localhost", false},
        {"extended_master_secret, never offered", {0x00, 0x17, 0x00, 0x00}, "localhost", false},
        {"an unknown type", join({emptyRenegotiation, Bytes{0x12, 0x34, 0x00, 0x01, 0x07}}), "localhost", false},
        {"renegotiation_info twice", join({emptyRenegotiation, emptyRenegotiation}), "localhost", false},
        {"server_name twice", join({emptyServerName, emptyServerName}), "localhost", false},
        {"server_name when none was sent", emptyServerName, "127.0.0.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClientRun run;
        Reply seen;
        {
            tlstest::ScriptedServer server([&](int fd) {
                // A refusal needs only the ServerHello, and answerHello also catches the alert. An
                // accepted block has to be followed by a whole handshake, because only delivered
                // data proves that it was accepted.
                if (!c.accepted) {
                    seen = answerHello(fd, record(22, 3, serverHello(3, 0x002F, 0, c.extensions)));
                    return;
                }
                MiniServer mini(fd, 0x002F);
                mini.helloExtensions = c.extensions;
                if (!mini.fullHandshake()) return;
                sendAll(fd, mini.protect(tlsApplicationData, {'o', 'k'}));
            });
            run = runClient(server.port(), 4096, 1, 3, c.host);
        }
        if (c.accepted) {
            EXPECT_EQ(run.data, (Bytes{'o', 'k'}));
            // Zero means that verification ran and found no fault; a handshake that never got that
            // far reports kNotVerified, as checked below.
            EXPECT_EQ(run.flags, 0u);
            continue;
        }
        EXPECT_EQ(run.result, -1);
        EXPECT_EQ(seen.afterwards, kAlertUnsupportedExtension);
        EXPECT_EQ(run.flags, SSL::kNotVerified);
    }
}

// An https body that runs to the end of the connection is whole only when the server ends it with
// close_notify: a connection that just closes may have been cut by anyone on the way. Bodies with
// their own framing do not need it.
TEST_F(TlsScripted, BodyUntilCloseNeedsCloseNotify) {
    // The case sized 9 with five bytes sent does end with close_notify and still fails, so the
    // alert cannot make up for a body shorter than its own framing says. A null data field means
    // that the body is not looked at.
    const struct {
        const char* what;
        const char* response;
        bool closeNotify;
        int status;
        const char* data;
    } cases[] = {
        {"until close, close_notify", "HTTP/1.1 200 OK\r\n\r\nhello", true, 200, "hello"},
        {"until close, cut", "HTTP/1.1 200 OK\r\n\r\nhello", false, httpStatus::NetworkError, nullptr},
        {"sized, cut after the body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, 200, "hello"},
        {"sized, short", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello", true, httpStatus::NetworkError, nullptr},
        {"chunked, cut after the body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         false, 200, "hello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<httpResponse> response;
        {
            tlstest::ScriptedServer server([&](int fd) {
                MiniServer mini(fd, 0x002F);
                Bytes request;
                // The request is read before the answer goes out. Closing a socket with unread
                // input can reset the connection, and the client could then lose the response.
                if (!mini.fullHandshake() || !mini.receive(&request)) return;
                const std::string text = c.response;
                sendAll(fd, mini.protect(tlsApplicationData, Bytes(text.begin(), text.end())));
                if (c.closeNotify) sendAll(fd, mini.protect(tlsAlert, {1, 0}));
            });
            httpRequest request(("https://localhost:" + std::to_string(server.port()) + "/").c_str());
            request.timeoutSeconds = 5;
            response.reset(request.sendBlocking(nullptr, nullptr, nullptr, false, nullptr));
        }
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(response->statusCode, c.status);
        if (c.data != nullptr) {
            ASSERT_NE(response->data, nullptr);
            // The string is built with the reported size, so this compares the length of the body
            // as well and needs no terminator behind the data.
            EXPECT_EQ(std::string(response->data, size_t(response->dataSizeBytes)), c.data);
        }
    }
}
