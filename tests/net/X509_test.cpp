// Certificate parsing and verification on certificates made by openssl at test time: fields,
// refused encodings, date limits, the wildcard table, and the system CA bundle.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/crypto/RSA.h"
#include "net/crypto/pem.h"
#include "net/tls/TlsTestSupport.h"
#include "net/tls/tlsSettings.h"
#include "net/x509/x509.h"
#include "support/Requirements.h"

using namespace Fulgor;

namespace {

// A chain that frees itself.
struct Chain {
    // The head of the list lives inside this struct, and further certificates hang from its next
    // pointers. Tests hand its address to the parser, which fills the head first and then appends.
    X509Certificate first;
    Chain() { X509Init(&first); }
    ~Chain() { X509Free(&first); }
    int count() const {
        int n = 0;
        // An initialised but unfilled head has version 0, so an empty chain counts as 0 although
        // the head exists.
        for (const X509Certificate* c = &first; c && c->version != 0; c = c->next) ++n;
        return n;
    }
};

// Appends the file's certificates to the chain and returns how many were added. The text is gone
// when this returns while the tests go on reading the fields, so the parser has to keep its own
// copy of the bytes.
int loadPem(Chain& chain, const std::string& name) {
    const std::vector<unsigned char> text = tlstest::readFile(tlstest::pkiPath(name));
    return X509ParsePemBundle(&chain.first, reinterpret_cast<const char*>(text.data()), text.size());
}

std::vector<unsigned char> der(const std::string& name) { return tlstest::readFile(tlstest::pkiPath(name)); }

std::vector<unsigned char> pemToDer(const std::string& name) {
    std::vector<unsigned char> text = tlstest::readFile(tlstest::pkiPath(name));
    text.push_back(0);
    const int length = PEMtoDER(reinterpret_cast<char*>(text.data()));
    // A failed conversion gives an empty vector, which the size check in the calling test then
    // catches.
    text.resize(static_cast<size_t>(length > 0 ? length : 0));
    return text;
}

// These buffers carry a length and need not end in a zero, so the string is built from both.
std::string text(const ASN1Buffer& b) { return std::string(reinterpret_cast<const char*>(b.data), static_cast<size_t>(b.length)); }

// Field-by-field comparison orders 60 after 59 and -1 before 0, so a second field may step out
// of its range here.
X509Time plusSeconds(X509Time t, int seconds) {
    t.second += seconds;
    return t;
}

}  // namespace

TEST(X509, ParsesTheFieldsOfAChain) {
    Chain chain;
    ASSERT_EQ(loadPem(chain, "good-chain.pem"), 2);
    const X509Certificate& leaf = chain.first;
    // This may be dereferenced only because the assertion above has stopped the test unless two
    // certificates were loaded.
    const X509Certificate& inter = *leaf.next;
    EXPECT_EQ(leaf.version, 3);
    EXPECT_EQ(leaf.signatureHash, SHA256);
    EXPECT_EQ(leaf.signatureAlgorithm, algorithmRSA);
    EXPECT_EQ(text(leaf.subject.value), "Fulgor Good");
    ASSERT_NE(leaf.subjectAltNames, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(leaf.subjectAltNames->data), 9), "localhost");
    EXPECT_EQ(leaf.caFlag, 0);
    EXPECT_TRUE(leaf.extensionTypes & x509ext::kExtendedKeyUsage);
    EXPECT_TRUE(leaf.serverAuthAllowed);
    // The length is in bytes: 256 for a 2048-bit key.
    EXPECT_EQ(leaf.publicKey->length, 256);
    EXPECT_EQ(inter.caFlag, 1);
    EXPECT_EQ(inter.maxPathLength, 1);  // pathlen 0, stored plus one
    EXPECT_TRUE(inter.keyUsage & kX509KeyCertSign);
    EXPECT_EQ(text(inter.subject.value), "Fulgor Test Intermediate");
    EXPECT_EQ(leaf.issuerRawLength, inter.subjectRawLength);
}

TEST(X509, UtcTimeYearsAroundFifty) {
    Chain chain;
    ASSERT_EQ(loadPem(chain, "y2049.pem"), 1);
    // UTCTime has two-digit years: 50 to 99 belong to the 1900s and 00 to 49 to the 2000s. This
    // certificate has one date on each side of the limit, 50 read as 1950 and 49 as 2049.
    EXPECT_EQ(chain.first.validFrom.year, 1950);
    EXPECT_EQ(chain.first.validTo.year, 2049);
    EXPECT_EQ(chain.first.validTo.month, 12);
    EXPECT_EQ(chain.first.validTo.second, 59);
}

TEST(X509, RefusedEncodingsLeaveTheChainAsItWas) {
    const std::vector<unsigned char> good = pemToDer("good.pem");
    ASSERT_GT(good.size(), 500u);
    // The outer signature algorithm (the last sha256WithRSAEncryption OID) made sha384WithRSA.
    std::vector<unsigned char> outer = good;
    const unsigned char oid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
    size_t last = 0;
    for (size_t i = 0; i + sizeof oid <= outer.size(); ++i) {
        // The OID also stands inside the signed part, so the search runs to the end and keeps the
        // last match. Changing just that one makes the inner and outer algorithms disagree.
        if (std::equal(oid, oid + sizeof oid, outer.begin() + static_cast<long>(i))) last = i;
    }
    ASSERT_GT(last, 0u);
    outer[last + 8] = 0x0C;
    // The version field (A0 03 02 01 02) made 3, meaning version 4.
    std::vector<unsigned char> version4 = good;
    for (size_t i = 0; i + 5 < version4.size(); ++i) {
        // Matches the first four bytes of the field and changes the fifth. It stops at the first
        // match, since the version stands at the start of the signed part and later bytes could
        // look alike.
        if (version4[i] == 0xA0 && version4[i + 1] == 3 && version4[i + 2] == 2 && version4[i + 3] == 1) {
            version4[i + 4] = 3;
            break;
        }
    }
    Chain chain;
    // A good certificate goes in first, so that the refusals below have a chain they could damage.
    // The count must still be 1 after three of them, and the next good one must be appended as the
    // second.
    ASSERT_TRUE(X509ParseDer(&chain.first, good.data(), static_cast<int>(good.size())));
    for (const auto* bad : {&outer, &version4}) EXPECT_FALSE(X509ParseDer(&chain.first, bad->data(), static_cast<int>(bad->size())));
    const std::vector<unsigned char> critical = der("critical.der");
    EXPECT_FALSE(X509ParseDer(&chain.first, critical.data(), static_cast<int>(critical.size())));
    EXPECT_EQ(chain.count(), 1);
    const std::vector<unsigned char> nonCritical = der("noncritical.der");
    EXPECT_TRUE(X509ParseDer(&chain.first, nonCritical.data(), static_cast<int>(nonCritical.size())));
    EXPECT_EQ(chain.count(), 2);
    // Every truncation is refused.
    Chain empty;
    // Tries the lengths 1, 8, 15 and so on, all against the same empty chain, which must still
    // count 0 at the end.
    for (size_t length = 1; length < good.size(); length += 7) {
        EXPECT_FALSE(X509ParseDer(&empty.first, good.data(), static_cast<int>(length))) << length;
    }
    EXPECT_EQ(empty.count(), 0);
    EXPECT_FALSE(X509ParseDer(nullptr, good.data(), static_cast<int>(good.size())));
    EXPECT_FALSE(X509ParseDer(&empty.first, nullptr, 10));
}

TEST(X509, MultiValuedNamesKeepEveryAttributeInOrder) {
    const std::vector<unsigned char> multi = der("multi.der");
    Chain chain;
    ASSERT_TRUE(X509ParseDer(&chain.first, multi.data(), static_cast<int>(multi.size())));
    std::vector<std::string> values;
    // The first attribute is stored in the certificate itself and the others are linked behind it,
    // so the walk starts at the address of subject.
    for (const X509Name* n = &chain.first.subject; n; n = n->next) values.push_back(text(n->value));
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[2], "multi");
}

TEST(X509, ValidUntilTheReferenceSecondAndNotAfter) {
    Chain chain, anchors;
    ASSERT_EQ(loadPem(chain, "unknownca.pem"), 1);
    ASSERT_EQ(loadPem(anchors, "other.pem"), 1);
    uint32_t flags = 0;
    EXPECT_TRUE(X509Verify(&chain.first, &anchors.first, "localhost", &flags, nullptr));
    const X509Time end = chain.first.validTo;
    // No host name is given and the time is passed in, so the date is all that changes between
    // these calls. Both limits are inclusive: the last second still verifies and the one after it
    // does not.
    EXPECT_TRUE(X509Verify(&chain.first, &anchors.first, nullptr, &flags, &end));
    const X509Time after = plusSeconds(end, 1);
    EXPECT_FALSE(X509Verify(&chain.first, &anchors.first, nullptr, &flags, &after));
    EXPECT_EQ(flags, kX509Expired);
    const X509Time start = chain.first.validFrom;
    EXPECT_TRUE(X509Verify(&chain.first, &anchors.first, nullptr, &flags, &start));
    const X509Time before = plusSeconds(start, -1);
    EXPECT_FALSE(X509Verify(&chain.first, &anchors.first, nullptr, &flags, &before));
    // The same variable held the expired flag from an earlier call. Exact equality therefore also
    // shows that each call sets the flags anew and does not add to them.
    EXPECT_EQ(flags, kX509NotYetValid);
}

TEST(X509, VersionOneRootIsNeverAnAnchor) {
    Chain chain, anchors;
    ASSERT_EQ(loadPem(chain, "v1leaf.pem"), 1);
    ASSERT_EQ(loadPem(anchors, "v1root.pem"), 1);
    EXPECT_EQ(anchors.first.version, 1);
    uint32_t flags = 0;
    EXPECT_FALSE(X509Verify(&chain.first, &anchors.first, "localhost", &flags, nullptr));
    // Version 1 certificates have no extensions, so this root cannot state that it is a CA. The
    // leaf is then reported as not trusted, with no other flag set.
    EXPECT_EQ(flags, kX509NotTrusted);
}

TEST(X509, WildcardTable) {
    struct Case {
        int certificate;  // wild<N>.der
        const char* pattern;
        const char* name;
        bool matches;
    };
    // The star must be the whole leftmost label and stands for exactly one label that is not
    // empty, so neither example.com nor a.b.example.com matches. Letter case does not count. A
    // star directly above a top-level name, or in front of an address, matches nothing.
    const Case cases[] = {
        {0, "*.example.com", "www.example.com", true},
        {0, "*.example.com", "WWW.Example.COM", true},
        {0, "*.example.com", "example.com", false},
        {0, "*.example.com", "a.b.example.com", false},
        {0, "*.example.com", ".example.com", false},
        {0, "*.example.com", "www.example.co", false},
        {1, "*.com", "example.com", false},
        {2, "a*.example.com", "abc.example.com", false},
        {3, "*.*.example.com", "a.b.example.com", false},
        {4, "x.*.example.com", "x.y.example.com", false},
        {5, "*.", "a.", false},
        {6, "*.0.0.1", "127.0.0.1", false},
    };
    for (const Case& c : cases) {
        // The pattern serves only this message; the one being tested is inside the certificate
        // file.
        SCOPED_TRACE(std::string(c.pattern) + " against " + c.name);
        const std::vector<unsigned char> bytes = der("wild" + std::to_string(c.certificate) + ".der");
        Chain chain;
        ASSERT_TRUE(X509ParseDer(&chain.first, bytes.data(), static_cast<int>(bytes.size())));
        EXPECT_EQ(X509MatchesHostName(&chain.first, c.name, static_cast<int>(std::strlen(c.name))), c.matches);
    }
}

TEST(X509, NamesAreComparedWithTheirLengths) {
    Chain chain;
    ASSERT_EQ(loadPem(chain, "good.pem"), 1);
    EXPECT_TRUE(X509MatchesHostName(&chain.first, "localhost", 9));
    // Fifteen bytes: nine letters, a zero and five more. A comparison that stopped at the zero
    // would see just localhost and accept the name.
    EXPECT_FALSE(X509MatchesHostName(&chain.first, "localhost\0.evil", 15));
    EXPECT_FALSE(X509MatchesHostName(&chain.first, "localhos", 8));
    EXPECT_FALSE(X509MatchesHostName(&chain.first, "", 0));
}

TEST(X509, SystemBundleGivesRsaAnchors) {
    const std::vector<unsigned char> bundle = tlstest::readFile(kSystemCaBundle);
    FULGOR_REQUIRE(!bundle.empty(), std::string("the system CA bundle ") + kSystemCaBundle + " (ca-certificates)");
    Chain anchors;
    const int added = X509ParsePemBundle(&anchors.first, reinterpret_cast<const char*>(bundle.data()), bundle.size());
    // Only a low bound, because the number of authorities differs from one system to another.
    EXPECT_GT(added, 50);
    for (const X509Certificate* c = &anchors.first; c && c->version != 0; c = c->next) {
        EXPECT_NE(c->publicKey, nullptr);
    }
}
