// The TLS client against `openssl s_server` on 127.0.0.1, with certificates made by openssl at
// test time: every allowed version and suite, the fragmented handshake, and the certificate
// cases, each refused with its own verification flag.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/http/httpResponse.h"
#include "net/http/httpStatusText.h"
#include "net/tls/SSL.h"
#include "net/tls/tlsSettings.h"
#include "net/x509/x509.h"
#include "net/tls/TlsTestSupport.h"
#include "support/LoopbackListener.h"

using namespace Fulgor;
using tlstest::OpensslServer;

namespace {

// The fetch helper returns the server's answer head and body as one run of bytes, so this head is
// part of what is compared and counted below. A server that words its answer differently fails the
// tests even if the body is right.
const std::string kHttpHead = "HTTP/1.0 200 ok\r\nContent-type: text/plain\r\n\r\n";

// The trust anchors and the legacy switch are process-wide, not per connection. The anchors are
// loaded once for the suite, so a test that replaces them has to put them back itself.
class TlsOpenssl : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tlsSetTrustAnchorFile(tlstest::pkiPath("roots.pem").c_str()); }
    static void TearDownTestSuite() {
        tlsSetTrustAnchorFile(nullptr);
        tlsSetLegacyVersionsAllowed(false);
    }
    // Runs even when a fatal assertion ends the test early, so a row that allowed the old versions
    // can't leak that into the next test.
    void TearDown() override { tlsSetLegacyVersionsAllowed(false); }

    // Fetches data.bin and checks every byte of the answer.
    static void expectServedExactly(int port) {
        int status = 0;
        unsigned flags = 0;
        const std::vector<unsigned char> got = tlstest::fetch(port, "data.bin", &status, &flags);
        std::vector<unsigned char> expected(kHttpHead.begin(), kHttpHead.end());
        const std::vector<unsigned char> data = tlstest::readFile(tlstest::pkiPath("data.bin"));
        expected.insert(expected.end(), data.begin(), data.end());
        EXPECT_EQ(flags, 0u);
        EXPECT_EQ(status, 0);
        // Returns from this helper only, not from the calling test. Comparing the sizes first
        // reports a short answer as two numbers.
        ASSERT_EQ(got.size(), expected.size());
        // Compared as one bool, so that a mismatch doesn't print both buffers, over 100000 bytes
        // each.
        EXPECT_TRUE(got == expected);
    }
};

struct VersionSuite {
    const char* protocol;
    const char* cipher;
    bool legacy;
};

}  // namespace

TEST_F(TlsOpenssl, EveryVersionAndSuiteReadsTheServedDataExactly) {
    // The SHA256 suites exist only from TLS 1.2 on, so the older versions have two rows each.
    // @SECLEVEL=0 is for the server: at higher levels newer OpenSSL releases won't speak TLS 1.0
    // or 1.1.
    const VersionSuite cases[] = {
        {"-tls1_2", "AES256-SHA256", false}, {"-tls1_2", "AES128-SHA256", false},
        {"-tls1_2", "AES256-SHA", false},    {"-tls1_2", "AES128-SHA", false},
        {"-tls1_1", "AES256-SHA:@SECLEVEL=0", true}, {"-tls1_1", "AES128-SHA:@SECLEVEL=0", true},
        {"-tls1", "AES256-SHA:@SECLEVEL=0", true},   {"-tls1", "AES128-SHA:@SECLEVEL=0", true},
    };
    for (const VersionSuite& c : cases) {
        SCOPED_TRACE(std::string(c.protocol) + " " + c.cipher);
        // Set anew for each row, so the order of the rows doesn't matter, and the TLS 1.2 rows
        // prove that they work with the old versions off.
        tlsSetLegacyVersionsAllowed(c.legacy);
        OpensslServer server("good", {c.protocol, "-cipher", c.cipher});
        ASSERT_TRUE(server.running());
        expectServedExactly(server.port());
    }
}

TEST_F(TlsOpenssl, HandshakeMessagesSpanningRecordsAreReassembled) {
    // Caps the server's records at 512 bytes of plaintext, so a longer handshake message arrives
    // in pieces. The 100000-byte body alone then takes at least 196 records.
    OpensslServer server("good", {"-tls1_2", "-max_send_frag", "512"});
    ASSERT_TRUE(server.running());
    expectServedExactly(server.port());
}

TEST_F(TlsOpenssl, LegacyVersionsAreRefusedUnlessAllowed) {
    for (const char* protocol : {"-tls1", "-tls1_1"}) {
        SCOPED_TRACE(protocol);
        // The server is willing to speak the old version, so the refusal has to come from the
        // client, whose legacy switch this test leaves off.
        OpensslServer server("good", {protocol, "-cipher", "AES128-SHA:@SECLEVEL=0"});
        ASSERT_TRUE(server.running());
        int status = 0;
        EXPECT_TRUE(tlstest::fetch(server.port(), "data.bin", &status).empty());
        EXPECT_EQ(status, -1);
    }
}

namespace {
// The name picks the certificate the server presents. The flags are compared for equality, so a
// refused certificate must have exactly the one fault listed: a second one would add its flag and
// fail the row.
struct CertificateCase {
    const char* name;
    uint32_t flags;  // expected verification flags; 0: the chain is accepted
};
}  // namespace

TEST_F(TlsOpenssl, EveryCertificateCaseEndsWithItsOwnStatus) {
    const CertificateCase cases[] = {
        {"good", 0},
        {"goodwithroot", 0},
        {"cnonly", 0},
        {"expired", kX509Expired},
        {"future", kX509NotYetValid},
        {"wronghost", kX509NameMismatch},
        {"sancn", kX509NameMismatch},
        {"selfsigned", kX509NotTrusted},
        {"unknownca", kX509NotTrusted},
        {"md5", kX509WeakSignatureHash},
        {"sha1", kX509WeakSignatureHash},
        {"wrongeku", kX509BadExtendedKeyUsage},
        {"weakkey", kX509WeakKey},
        {"nokeycertsign", kX509BadKeyUsage},
        {"pathlen", kX509PathTooLong},
    };
    for (const CertificateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Level 0 lets OpenSSL load the certificates with weak keys or hashes. Otherwise the
        // server itself could reject them and the client's check would never run.
        OpensslServer server(c.name, {"-tls1_2", "-cipher", "AES128-SHA256:@SECLEVEL=0"});
        ASSERT_TRUE(server.running());
        if (c.flags == 0) {
            expectServedExactly(server.port());
            continue;
        }
        int status = 0;
        unsigned flags = 0;
        EXPECT_TRUE(tlstest::fetch(server.port(), "data.bin", &status, &flags).empty());
        EXPECT_EQ(status, -1);
        // The status is -1 for any refusal; only the flags show that it happened for the intended
        // reason.
        EXPECT_EQ(flags, c.flags);
    }
}

TEST_F(TlsOpenssl, NoTrustAnchorsRefuseEveryServer) {
    // The same certificate is accepted with roots.pem, so the missing anchors alone cause the
    // refusal.
    tlsSetTrustAnchorFile(tlstest::pkiPath("no-such-bundle.pem").c_str());
    OpensslServer server("good", {"-tls1_2"});
    ASSERT_TRUE(server.running());
    int status = 0;
    unsigned flags = 0;
    EXPECT_TRUE(tlstest::fetch(server.port(), "data.bin", &status, &flags).empty());
    EXPECT_EQ(flags, kX509NotTrusted);
    // The suite loads the anchors only once, and TearDown resets just the legacy switch, so later
    // tests depend on this line.
    tlsSetTrustAnchorFile(tlstest::pkiPath("roots.pem").c_str());
}

TEST_F(TlsOpenssl, ConnectionsOnSeveralThreadsShareTheAnchors) {
    OpensslServer server("good", {"-tls1_2"});
    ASSERT_TRUE(server.running());
    std::vector<std::thread> clients;
    // Starts at 1, neither success (0) nor refusal (-1), so a status that was never written fails
    // the check.
    int statuses[3] = {1, 1, 1};
    size_t sizes[3] = {};
    for (int i = 0; i < 3; ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run. Each thread writes only its own elements, which are read after the joins, so no
        // lock is needed.
        clients.emplace_back([&, i] { sizes[i] = tlstest::fetch(server.port(), "data.bin", &statuses[i]).size(); });
    }
    for (std::thread& t : clients) t.join();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(statuses[i], 0);
        EXPECT_EQ(sizes[i], kHttpHead.size() + 100000);
    }
}

namespace {
struct NameCase {
    const char* certificate;
    const char* host;  // what the client connects to and checks the certificate against
    uint32_t flags;
};
}  // namespace

// An address is matched against the iPAddress entries only, a host name against the DNS names
// only (or the common name when there is no alternative name): an address written as a DNS name
// or a common name never stands for that address.
TEST_F(TlsOpenssl, CertificateNamesMatchOnlyTheirOwnKind) {
    // The refused rows expect the name mismatch and nothing else, so their chains must be valid in
    // all other respects.
    const NameCase cases[] = {
        {"ipsan", "127.0.0.1", 0},
        {"ipsan", "::1", 0},
        {"ipsan", "localhost", kX509NameMismatch},
        {"dnsandip", "127.0.0.1", 0},
        {"dnsandip", "localhost", 0},
        {"dnsip", "127.0.0.1", kX509NameMismatch},
        {"dnsip", "::1", kX509NameMismatch},
        {"cnip", "127.0.0.1", kX509NameMismatch},
        {"otherip", "127.0.0.1", kX509NameMismatch},
        {"good", "127.0.0.1", kX509NameMismatch},
    };
    // Port 0 means that no IPv6 listener could be opened. The probe is a temporary, gone by the
    // end of this statement, before a server starts.
    const bool haveIpv6Loopback = fulgortest::LoopbackListener(fulgortest::LoopbackListener::Ipv6{}, 1).port != 0;
    for (const NameCase& c : cases) {
        SCOPED_TRACE(std::string(c.certificate) + " for " + c.host);
        const bool ipv6 = std::string(c.host) == "::1";
        if (ipv6 && !haveIpv6Loopback) continue;  // a limit of the machine: the other rows still run
        OpensslServer server(c.certificate, {"-tls1_2"}, 30, ipv6 ? "[::1]" : "127.0.0.1");
        ASSERT_TRUE(server.running());
        int status = 0;
        unsigned flags = 0;
        const std::vector<unsigned char> got = tlstest::fetch(server.port(), "data.bin", &status, &flags, c.host);
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(status, c.flags == 0 ? 0 : -1);
        EXPECT_EQ(got.size(), c.flags == 0 ? kHttpHead.size() + 100000 : 0u);
    }
}

// The HTTP client tells a certificate that fails verification apart from a network that fails.
TEST_F(TlsOpenssl, HttpsStatusOfARefusedCertificate) {
    // The refused rows fail verification for three different reasons, yet the HTTP client reports
    // one status for them all.
    const struct {
        const char* certificate;
        int status;
    } cases[] = {
        {"good", 200},
        {"expired", httpStatus::InvalidResponse},
        {"wronghost", httpStatus::InvalidResponse},
        {"unknownca", httpStatus::InvalidResponse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.certificate);
        OpensslServer server(c.certificate, {"-tls1_2"});
        ASSERT_TRUE(server.running());
        httpRequest request(("https://localhost:" + std::to_string(server.port()) + "/data.bin").c_str());
        request.timeoutSeconds = 5;
        std::unique_ptr<httpResponse> response(request.sendBlocking(nullptr, nullptr, nullptr, false, nullptr));
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(response->statusCode, c.status);
        // Counts the body alone, unlike the fetch helper's sizes, which include the head.
        EXPECT_EQ(response->receivedBytes, c.status == 200 ? 100000 : 0);
    }
    EXPECT_STREQ(statusCodeToString(httpStatus::InvalidResponse, "?"), "Invalid server response.");
    // Nothing listens: the network error.
    httpRequest request(("https://localhost:" + std::to_string(fulgortest::closedLoopbackPort()) + "/").c_str());
    std::unique_ptr<httpResponse> response(request.sendBlocking(nullptr, nullptr, nullptr, false, nullptr));
    // The connection fails before any certificate is seen, so the status must differ from that of
    // the refused certificates above.
    EXPECT_EQ(response->statusCode, httpStatus::NetworkError);
}
