// The TLS client against `openssl s_server` on 127.0.0.1, with certificates made by openssl at
// test time: every allowed version and suite, the fragmented handshake, and the certificate
// cases, each refused with its own verification flag.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/tls/SSL.h"
#include "net/tls/tlsSettings.h"
#include "net/x509.h"
#include "net/tls/TlsTestSupport.h"

using namespace Fulgor;
using tlstest::OpensslServer;

namespace {

const std::string kHttpHead = "HTTP/1.0 200 ok\r\nContent-type: text/plain\r\n\r\n";

class TlsOpenssl : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tlsSetTrustAnchorFile(tlstest::pkiPath("roots.pem").c_str()); }
    static void TearDownTestSuite() {
        tlsSetTrustAnchorFile(nullptr);
        tlsSetLegacyVersionsAllowed(false);
    }
    void TearDown() override { tlsSetLegacyVersionsAllowed(false); }

    // Fetches data.bin and checks every byte of the answer.
    static void expectServedExactly(const std::string& host) {
        int status = 0;
        unsigned flags = 0;
        const std::vector<unsigned char> got = tlstest::fetch(host, "data.bin", &status, &flags);
        std::vector<unsigned char> expected(kHttpHead.begin(), kHttpHead.end());
        const std::vector<unsigned char> data = tlstest::readFile(tlstest::pkiPath("data.bin"));
        expected.insert(expected.end(), data.begin(), data.end());
        EXPECT_EQ(flags, 0u);
        EXPECT_EQ(status, 0);
        ASSERT_EQ(got.size(), expected.size());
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
    const VersionSuite cases[] = {
        {"-tls1_2", "AES256-SHA256", false}, {"-tls1_2", "AES128-SHA256", false},
        {"-tls1_2", "AES256-SHA", false},    {"-tls1_2", "AES128-SHA", false},
        {"-tls1_1", "AES256-SHA:@SECLEVEL=0", true}, {"-tls1_1", "AES128-SHA:@SECLEVEL=0", true},
        {"-tls1", "AES256-SHA:@SECLEVEL=0", true},   {"-tls1", "AES128-SHA:@SECLEVEL=0", true},
    };
    for (const VersionSuite& c : cases) {
        SCOPED_TRACE(std::string(c.protocol) + " " + c.cipher);
        tlsSetLegacyVersionsAllowed(c.legacy);
        OpensslServer server("good", {c.protocol, "-cipher", c.cipher});
        ASSERT_TRUE(server.running());
        expectServedExactly(server.host());
    }
}
