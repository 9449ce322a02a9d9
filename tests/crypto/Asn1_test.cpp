// The DER reader and the object identifier tables: element readers at their edges, and a walk
// through a certificate made by openssl with the readers the certificate parser uses.
#include <gtest/gtest.h>

#include "CryptoTestUtil.h"
#include "net/crypto/asn1.h"
#include "net/crypto/bignum.h"
#include "support/TestData.h"
#include "support/Requirements.h"

using namespace Fulgor;
using namespace cryptotest;

namespace {

// Owns the decoded bytes and holds the read position and end that the readers take. bytes must be
// declared before p and end, since members are initialised in declaration order and both point
// into it. A copy would keep pointers into the original's storage.
struct Cursor {
    Bytes bytes;
    const unsigned char* p;
    const unsigned char* end;
    explicit Cursor(const std::string& hex) : bytes(fromHex(hex)), p(bytes.data()), end(bytes.data() + bytes.size()) {}
    long offset() const { return p - bytes.data(); }
};

// Only points at the bytes of b, so b has to outlive the result; the callers keep a named Bytes
// for that reason.
ASN1Buffer oidOf(const Bytes& b) { return {b.data(), asn1::kOid, static_cast<int>(b.size())}; }

}  // namespace

TEST(Asn1, Lengths) {
    // A first byte below 0x80 is the length itself, so one byte is consumed and the five bytes
    // after it satisfy the range check.
    Cursor shortForm("05 aa bb cc dd ee");
    EXPECT_EQ(ASN1GetLengthBytes(&shortForm.p, shortForm.end), 5);
    EXPECT_EQ(shortForm.offset(), 1);
    // 0x82 announces two length bytes, and 01 00 is 256. The reader stops after those three bytes,
    // at the start of the content.
    std::string longHex = "82 01 00";
    for (int i = 0; i < 256; ++i) longHex += " 00";
    Cursor longForm(longHex);
    EXPECT_EQ(ASN1GetLengthBytes(&longForm.p, longForm.end), 256);
    EXPECT_EQ(longForm.offset(), 3);
    Cursor tooShort(longHex.substr(0, longHex.size() - 3));  // one content byte missing
    EXPECT_EQ(ASN1GetLengthBytes(&tooShort.p, tooShort.end), -1);
    EXPECT_EQ(tooShort.offset(), 3);  // past the length field even when refused
    // In order: five length bytes, the indefinite form, a count of 127 length bytes with none
    // present, and three announced with only two there.
    for (const char* bad : {"85 00 00 00 00 01 00", "80 00", "ff", "83 00 01"}) {
        Cursor c(bad);
        EXPECT_EQ(ASN1GetLengthBytes(&c.p, c.end), -1) << bad;
    }
    Cursor empty("");
    EXPECT_EQ(ASN1GetLengthBytes(&empty.p, empty.end), -1);
    // Claims 2147483647 bytes of content with none following; the comparison with the remaining
    // range must refuse it without overflowing.
    Cursor fourBytes("84 7f ff ff ff");
    EXPECT_EQ(ASN1GetLengthBytes(&fourBytes.p, fourBytes.end), -1);
}

TEST(Asn1, TagPeekAndRead) {
    Cursor c("30 03 02 01 05");
    // The overloads answer in opposite senses. Without a length argument, true means the tag
    // differs and nothing is consumed; with one, true means the tag matches and both tag and
    // length are consumed. Swapping the forms inverts the test.
    EXPECT_FALSE(ASN1IsNotTypeOf(&c.p, c.end, asn1::kSequence));
    EXPECT_TRUE(ASN1IsNotTypeOf(&c.p, c.end, asn1::kInteger));
    EXPECT_EQ(c.offset(), 0);
    int length = 0;
    // A mismatch must leave the position at the tag, so that a caller can try another type for an
    // optional element.
    EXPECT_FALSE(ASN1IsNotTypeOf(&c.p, c.end, &length, asn1::kInteger));
    EXPECT_EQ(c.offset(), 0);
    EXPECT_TRUE(ASN1IsNotTypeOf(&c.p, c.end, &length, asn1::kSequence));
    EXPECT_EQ(length, 3);
    EXPECT_EQ(c.offset(), 2);
    Cursor end("");
    // At the end of the range the peek also returns false, so false alone does not prove that a
    // matching element is present.
    EXPECT_FALSE(ASN1IsNotTypeOf(&end.p, end.end, asn1::kSequence));
    EXPECT_FALSE(ASN1IsNotTypeOf(&end.p, end.end, &length, asn1::kSequence));
}

// Integers are signed in DER, so 80 alone is negative and refused, while 00 80 is 128. Empty
// content reads as 0, and five content bytes are refused even when their value is small. For
// booleans any non-zero byte is true, but the content must be exactly one byte.
TEST(Asn1, IntegersAndBooleans) {
    const struct {
        const char* hex;
        bool ok;
        int value;
    } ints[] = {{"02 01 80", false, 0}, {"02 02 00 80", true, 128}, {"02 00", true, 0},
                {"02 04 7f ff ff ff", true, 0x7fffffff}, {"02 05 00 00 00 00 01", false, 0},
                {"04 01 01", false, 0}, {"02 02 01", false, 0}};
    for (const auto& r : ints) {
        Cursor c(r.hex);
        // Starts at a value that no row expects, so a reader that reports success without storing
        // a result fails the comparison.
        int v = -1;
        EXPECT_EQ(ASN1GetInt(&c.p, c.end, &v), r.ok) << r.hex;
        if (r.ok) {
            EXPECT_EQ(v, r.value) << r.hex;
        }
    }
    const struct {
        const char* hex;
        bool ok;
        bool value;
    } bools[] = {{"01 01 ff", true, true}, {"01 01 00", true, false}, {"01 01 07", true, true},
                 {"01 02 00 00", false, false}, {"01 00", false, false}, {"02 01 01", false, false}};
    for (const auto& r : bools) {
        Cursor c(r.hex);
        bool v = false;
        EXPECT_EQ(ASN1GetBoolValue(&c.p, c.end, &v), r.ok) << r.hex;
        if (r.ok) {
            EXPECT_EQ(v, r.value) << r.hex;
        }
    }
    // Nine content bytes: the leading 00 only keeps the sign positive, and the eight after it fill
    // 64 bits with the top one set. That is why the bit count is 64 and not 72.
    Cursor big("02 09 00 ff 00 00 00 00 00 00 01");
    ScopedBignum x;
    ASSERT_TRUE(ASN1GetBigInt(&big.p, big.end, &x));
    EXPECT_EQ(bignumMSB(&x), 64);
    EXPECT_EQ(big.p, big.end);
}

TEST(Asn1, BitStrings) {
    // The first content byte counts the unused bits of the last byte and is not data, so three
    // content bytes give a length of 2.
    Cursor whole("03 03 00 ab cd");
    ASN1BitString bits{};
    ASSERT_TRUE(ASN1GetBitString(&whole.p, whole.end, &bits));
    EXPECT_EQ(bits.length, 2);
    EXPECT_EQ(bits.data[0], 0xab);
    Cursor trailing("03 02 00 ab ff");
    EXPECT_FALSE(ASN1GetBitString(&trailing.p, trailing.end, &bits));  // must end at the range end
    // At most seven bits of a byte can be unused, so 8 is refused.
    Cursor unused("03 02 08 ab");
    EXPECT_FALSE(ASN1GetBitString(&unused.p, unused.end, &bits));
    Cursor empty("03 00");
    EXPECT_FALSE(ASN1GetBitString(&empty.p, empty.end, &bits));

    // This reader only steps over tag, length and the zero count byte. The position stops at the
    // data, for a caller that parses the bits as nested DER, and elements may follow the string.
    Cursor zeros("03 03 00 ab cd 05 00");
    int length = 0;
    ASSERT_TRUE(ASN1GetBitStringZeros(&zeros.p, zeros.end, &length));
    EXPECT_EQ(length, 2);
    EXPECT_EQ(zeros.offset(), 3);
    // Holds the count byte but no data after it, which this reader refuses.
    Cursor oneByte("03 01 00");
    EXPECT_FALSE(ASN1GetBitStringZeros(&oneByte.p, oneByte.end, &length));
    Cursor padded("03 02 01 ab");
    EXPECT_FALSE(ASN1GetBitStringZeros(&padded.p, padded.end, &length));
}

TEST(Asn1, Sequences) {
    Cursor good("30 09 06 01 2a 06 01 2b 06 01 2c");
    ASN1Sequence* list = ASN1GetSequence(&good.p, good.end, asn1::kOid);
    ASSERT_NE(list, nullptr);
    int count = 0;
    // Checks that the list keeps the order of the input: the contents are 2a, 2b and 2c, so each
    // equals 0x2a plus its index.
    for (ASN1Sequence* s = list; s; s = s->next, ++count) {
        EXPECT_EQ(s->length, 1);
        EXPECT_EQ(s->data[0], 0x2a + count);
    }
    EXPECT_EQ(count, 3);
    // One call with the head releases the whole list; the nodes must not be used afterwards.
    ASN1FreeSequence(list);
    // In order: an empty sequence, a second element of another type, a byte after the sequence,
    // content shorter than announced, and a SET tag in place of SEQUENCE.
    for (const char* bad : {"30 00", "30 06 06 01 2a 02 01 01", "30 03 06 01 2a ff", "30 04 06 03 2a", "31 03 06 01 2a"}) {
        Cursor c(bad);
        EXPECT_EQ(ASN1GetSequence(&c.p, c.end, asn1::kOid), nullptr) << bad;
    }
}

TEST(Asn1, AlgorithmIdentifiers) {
    // Tag, length and nine content bytes make 11 in all. The outer lengths in the rows follow from
    // that: 0b without parameters, 0d with the two bytes of NULL added.
    const char* sha256Rsa = "06 09 2a 86 48 86 f7 0d 01 01 0b";
    const struct {
        std::string hex;
        bool algorithm;
        bool algorithmNull;
    } rows[] = {
        {std::string("30 0d ") + sha256Rsa + " 05 00", true, true},
        {std::string("30 0b ") + sha256Rsa, true, true},
        {std::string("30 0f ") + sha256Rsa + " 04 02 00 00", true, false},
        {std::string("30 0e ") + sha256Rsa + " 05 01 00", true, false},
        {std::string("30 0f ") + sha256Rsa + " 05 00 05 00", false, false},  // more after the parameters
        {std::string("30 0d 02 01 00 05 00 05 00 05 00 05 00"), false, false},
    };
    for (const auto& r : rows) {
        // Each reader advances its own cursor, so the second starts from the beginning again. The
        // plain reader accepts parameters of any kind, while the Null reader accepts only an
        // absent or an empty NULL one.
        Cursor a(r.hex), b(r.hex);
        ASN1Buffer oid{}, parameters{};
        EXPECT_EQ(ASN1GetAlgorithm(&a.p, a.end, &oid, &parameters), r.algorithm) << r.hex;
        EXPECT_EQ(ASN1GetAlgorithmNull(&b.p, b.end, &oid), r.algorithmNull) << r.hex;
        if (r.algorithmNull) {
            hashType hash{};
            algorithmType algorithm{};
            ASSERT_TRUE(OIDGetSignatureAlgorithm(&oid, &hash, &algorithm));
            EXPECT_EQ(hash, SHA256);
            EXPECT_EQ(algorithm, algorithmRSA);
        }
    }
}

TEST(Asn1, ObjectIdentifierTables) {
    const Bytes sha1RsaOld = fromHex("2b0e03021d");  // 1.3.14.3.2.29
    hashType hash{};
    algorithmType algorithm{};
    ASN1Buffer oid = oidOf(sha1RsaOld);
    ASSERT_TRUE(OIDGetSignatureAlgorithm(&oid, &hash, &algorithm));
    EXPECT_EQ(hash, SHA1);
    EXPECT_EQ(algorithm, algorithmRSA);
    // This OID is in none of the tables, so every lookup has to fail and not fall back to plain
    // RSA, whose OID differs only in the last byte.
    const Bytes pss = fromHex("2a864886f70d01010a");  // 1.2.840.113549.1.1.10, RSASSA-PSS
    oid = oidOf(pss);
    int extension = 0;
    EXPECT_FALSE(OIDGetSignatureAlgorithm(&oid, &hash, &algorithm));
    EXPECT_FALSE(OIDGetPKAlgorithm(&oid, &algorithm));
    EXPECT_FALSE(OIDGetHashAlgorithm(&oid, &hash));
    EXPECT_FALSE(OIDGetX509EXTType(&oid, &extension));
    EXPECT_FALSE(OIDGetHashAlgorithm(nullptr, &hash));
    const Bytes rsaEncryption = fromHex("2a864886f70d010101");
    oid = oidOf(rsaEncryption);
    ASSERT_TRUE(OIDGetPKAlgorithm(&oid, &algorithm));
    // A prefix of a known OID is not that OID.
    oid.length = 8;
    EXPECT_FALSE(OIDGetPKAlgorithm(&oid, &algorithm));

    const struct {
        const char* hex;
        int type;
    } extensions[] = {{"551d13", x509ext::kBasicConstraints}, {"551d0f", x509ext::kKeyUsage},
                      {"551d25", x509ext::kExtendedKeyUsage}, {"551d11", x509ext::kSubjectAltName},
                      {"6086480186f8420101", x509ext::kNetscapeCertType}};
    for (const auto& e : extensions) {
        const Bytes b = fromHex(e.hex);
        oid = oidOf(b);
        ASSERT_TRUE(OIDGetX509EXTType(&oid, &extension)) << e.hex;
        EXPECT_EQ(extension, e.type);
    }
    // Runs one step past the known values at each end. For 1 to 6 the OID is looked up by hash and
    // mapped back, so the two directions of the table must agree.
    for (int t = 0; t <= 7; ++t) {
        const unsigned char* bytes = nullptr;
        int length = 0;
        const bool known = OIDGetByHash(static_cast<hashType>(t), &bytes, &length);
        EXPECT_EQ(known, t >= 1 && t <= 6);
        if (!known) continue;
        ASN1Buffer back{bytes, asn1::kOid, length};
        ASSERT_TRUE(OIDGetHashAlgorithm(&back, &hash));
        EXPECT_EQ(hash, t);
    }
}

// A certificate made by openssl walked with the readers: Certificate ::= SEQUENCE {
// TBSCertificate, AlgorithmIdentifier, BIT STRING }, the extensions mapped by the table.
TEST(Asn1, WalksAnOpensslCertificate) {
    FULGOR_REQUIRE_TOOLS("openssl");
    const std::string dir = fulgortest::makeTempDir("asn1");
    ASSERT_EQ(fulgortest::runCommand(
                  "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + dir + "/k.pem' -subj /CN=walk.test -days 2 "
                  "-addext subjectAltName=DNS:walk.test -addext keyUsage=digitalSignature,keyEncipherment "
                  "-addext extendedKeyUsage=serverAuth -outform DER -out '" + dir + "/c.der' 2>/dev/null"),
              0);
    const Bytes der = readBytes(dir + "/c.der");
    const unsigned char* p = der.data();
    const unsigned char* end = p + der.size();
    int length = 0;
    ASSERT_TRUE(ASN1IsNotTypeOf(&p, end, &length, asn1::kSequence));
    // The outer sequence must cover the file exactly, with no bytes left over.
    ASSERT_EQ(p + length, end);
    ASSERT_TRUE(ASN1IsNotTypeOf(&p, end, &length, asn1::kSequence));  // TBSCertificate
    // Saved because p moves on; it bounds every read inside the signed part and later ends the
    // extension loop.
    const unsigned char* tbsEnd = p + length;
    ASSERT_TRUE(ASN1IsNotTypeOf(&p, tbsEnd, &length, 0xA0));  // [0] version
    int version = 0;
    ASSERT_TRUE(ASN1GetInt(&p, p + length, &version));
    // The field counts from zero, so 2 means version 3, the version that has extensions.
    EXPECT_EQ(version, 2);
    ASSERT_TRUE(ASN1IsNotTypeOf(&p, tbsEnd, &length, asn1::kInteger));  // serial
    // Skipped by length and not read as a number, since a serial may be too long for an int.
    p += length;
    ASN1Buffer innerAlgorithm{};
    ASSERT_TRUE(ASN1GetAlgorithmNull(&p, tbsEnd, &innerAlgorithm));
    for (int skip = 0; skip < 4; ++skip) {  // issuer, validity, subject, subjectPublicKeyInfo
        ASSERT_TRUE(ASN1IsNotTypeOf(&p, tbsEnd, &length, asn1::kSequence));
        p += length;
    }
    ASSERT_TRUE(ASN1IsNotTypeOf(&p, tbsEnd, &length, 0xA3));  // [3] extensions
    ASSERT_TRUE(ASN1IsNotTypeOf(&p, tbsEnd, &length, asn1::kSequence));
    int found = 0;
    // The extensions are the last field of TBSCertificate, so their list ends exactly at tbsEnd.
    while (p < tbsEnd) {
        ASSERT_TRUE(ASN1IsNotTypeOf(&p, tbsEnd, &length, asn1::kSequence));
        const unsigned char* extensionEnd = p + length;
        int oidLength = 0;
        ASSERT_TRUE(ASN1IsNotTypeOf(&p, extensionEnd, &oidLength, asn1::kOid));
        ASN1Buffer oid{p, asn1::kOid, oidLength};
        int type = 0;
        // The type constants are separate bits and can be gathered in one mask. Extensions the
        // table does not know are passed over.
        if (OIDGetX509EXTType(&oid, &type)) found |= type;
        // Jumps over the optional critical flag and the value without parsing them, which keeps
        // the loop aligned on the next extension.
        p = extensionEnd;
    }
    // Masked to the three requested extensions, because openssl may add others such as basic
    // constraints.
    EXPECT_EQ(found & (x509ext::kKeyUsage | x509ext::kSubjectAltName | x509ext::kExtendedKeyUsage),
              x509ext::kKeyUsage | x509ext::kSubjectAltName | x509ext::kExtendedKeyUsage);
    // p equals tbsEnd here, which is where the outer algorithm identifier starts.
    ASN1Buffer outerAlgorithm{};
    ASSERT_TRUE(ASN1GetAlgorithmNull(&p, end, &outerAlgorithm));
    ASSERT_EQ(outerAlgorithm.length, innerAlgorithm.length);
    hashType hash{};
    algorithmType algorithm{};
    ASSERT_TRUE(OIDGetSignatureAlgorithm(&outerAlgorithm, &hash, &algorithm));
    EXPECT_EQ(hash, SHA256);
    ASN1BitString signature{};
    // The signature is the last element of the certificate, as this reader requires the bit string
    // to end at the range end.
    ASSERT_TRUE(ASN1GetBitString(&p, end, &signature));
    // An RSA signature is as long as the modulus: 2048 bits are 256 bytes.
    EXPECT_EQ(signature.length, 256);
    fulgortest::runCommand("rm -rf '" + dir + "'");
}
