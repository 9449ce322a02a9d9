// URL, base64 and PEM coding: RFC 4648 vectors, URL tables, the line-broken form, in-place
// decoding, and PEM/DER round trips against keys written and read by openssl.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "CryptoTestUtil.h"
#include "net/crypto/base64.h"
#include "net/crypto/pem.h"
#include "net/urlCoding.h"
#include "support/TestData.h"
#include "support/Requirements.h"

using namespace Fulgor;
using namespace cryptotest;

namespace {

std::string encode64(const std::string& in, bool breaks) {
    // Every 48 input bytes fill one 64-character line, so size / 48 + 1 covers the line feeds. For
    // 49 bytes that makes 69 + 1 + 2 = 72, and 71 are used.
    std::string out(static_cast<size_t>(base64EncodeGetMaxOutputBytes(static_cast<int>(in.size())) + in.size() / 48 + 2), '?');
    const int n = base64Encode(reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()), out.data(), breaks);
    // The buffer starts as question marks, so a zero here can only come from the encoder's own
    // terminator.
    EXPECT_EQ(out[static_cast<size_t>(n)], 0);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string decode64(const std::string& in) {
    std::string buffer = in;
    buffer.push_back(0);
    std::string out(in.size() + 1, '?');
    const int n = base64Decode(buffer.c_str(), reinterpret_cast<unsigned char*>(out.data()));
    EXPECT_EQ(out[static_cast<size_t>(n)], 0);
    out.resize(static_cast<size_t>(n));
    return out;
}

// The input goes in as a C string, so a zero byte inside it would end the text early.
std::string urlEncoded(const std::string& in, bool plus) {
    std::string out(static_cast<size_t>(urlEncodeGetMaxOutputBytes(static_cast<int>(in.size()))), '?');
    char* end = urlEncode(in.c_str(), out.data(), plus);
    // The returned pointer stands just past the last character written, so the difference is the
    // coded length without the terminator.
    out.resize(static_cast<size_t>(end - out.data()));
    return out;
}

std::string urlDecoded(const std::string& in) {
    std::string buffer = in;
    buffer.push_back(0);
    // Source and target may be the same because output never overtakes input: three characters
    // such as %41 shrink to one byte.
    char* end = urlDecode(buffer.data(), buffer.data());  // in place
    // Built from a pointer pair, so that a decoded zero byte stays in the result instead of ending
    // it.
    return std::string(buffer.data(), end);
}

}  // namespace

TEST(Base64, Rfc4648Vectors) {
    // RFC 4648 section 10
    const struct {
        const char* plain;
        const char* coded;
    } rows[] = {{"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},
                {"ab", "YWI="},     {"a", "YQ=="}};
    for (const auto& r : rows) {
        EXPECT_EQ(encode64(r.plain, false), r.coded);
        EXPECT_EQ(decode64(r.coded), r.plain);
    }
    // Each started group of three bytes costs four characters, plus one for the terminator: 3
    // bytes give 4 + 1, 4 bytes give 8 + 1.
    EXPECT_EQ(base64EncodeGetMaxOutputBytes(3), 5);
    EXPECT_EQ(base64EncodeGetMaxOutputBytes(4), 9);
    // Sizes beyond an int are refused, not wrapped into a small buffer size.
    EXPECT_EQ(base64EncodeGetMaxOutputBytes(0x7FFFFFFF), -1);
    // The largest size that fits: 536870911 full groups make 2147483644 characters plus the
    // terminator. One more byte would start a group that passes the int range.
    EXPECT_EQ(base64EncodeGetMaxOutputBytes(1610612733), 2147483645);
}

TEST(Base64, LineBreaksAndTwelveByteSteps) {
    const Bytes data = patternBytes(200, 1);
    const std::string text(data.begin(), data.end());
    EXPECT_EQ(encode64(text.substr(0, 48), true).size(), 65u);
    const std::string fortyNine = encode64(text.substr(0, 49), true);
    // 64 characters and a line feed, then one leftover byte as four characters and its own line
    // feed: 65 + 5 = 70.
    EXPECT_EQ(fortyNine.size(), 70u);
    EXPECT_EQ(fortyNine.substr(64), "\n" + encode64(text.substr(48, 1), false) + "\n");
    // Every length against python's base64 (the fast steps and the tails meet everywhere).
    FULGOR_REQUIRE_TOOLS("python3");
    const std::string dir = fulgortest::makeTempDir("b64");
    ASSERT_TRUE(writeFile(dir + "/data", data));
    bool ok = false;
    // The script needs a real line break before its for statement, which cannot follow a
    // semicolon. The empty prefix is printed as a dash so that its row is visible.
    const std::string out = runCapture(
        "python3 -c \"import base64,sys\nd=open(sys.argv[1],'rb').read()\n"
        "for n in range(len(d)+1): print(base64.b64encode(d[:n]).decode() or '-')\" " + dir + "/data", &ok);
    ASSERT_TRUE(ok);
    size_t n = 0, start = 0;
    // Row n holds the coding of the first n bytes, so n counts rows and is the prefix length at
    // once.
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1, ++n) {
        std::string expected = out.substr(start, end - start);
        if (expected == "-") expected.clear();
        ASSERT_EQ(encode64(text.substr(0, n), false), expected) << n;
        ASSERT_EQ(decode64(expected), text.substr(0, n)) << n;
        // The broken form is the same characters with a line feed after every 64.
        std::string broken;
        // A short last line is closed by a line feed too, while empty input yields no line at all.
        for (size_t i = 0; i < expected.size(); i += 64) broken += expected.substr(i, 64) + "\n";
        ASSERT_EQ(encode64(text.substr(0, n), true), broken) << n;
    }
    // Guards against output that ends early: 200 bytes have 201 prefixes, counting the empty one.
    EXPECT_EQ(n, data.size() + 1);
    fulgortest::runCommand("rm -rf '" + dir + "'");
}

TEST(Base64, DecodeStopsOutsideTheAlphabet) {
    EXPECT_EQ(decode64("YWJj\nZGVm"), "abc");
    EXPECT_EQ(decode64("YWJj ZGVm"), "abc");
    EXPECT_EQ(decode64("YWJjZ"), "abc");  // a single leftover character is ignored
    // Padding is not required: two characters carry 12 bits, enough for one byte, and the four
    // spare bits are dropped.
    EXPECT_EQ(decode64("YW"), "a");
    // A reverse table of our own: lower-case letters only, 'a' = 0 ...
    unsigned char table[256];
    // Digit values run from 0 to 63, so 64 marks a character outside the alphabet. The terminating
    // zero gets it as well, which ends the decoding.
    std::memset(table, 64, sizeof table);
    for (int i = 0; i < 26; ++i) table['a' + i] = static_cast<unsigned char>(i);
    unsigned char out[8];
    // The digits 0, 0, 0, 1 form the 24-bit value 1, hence the bytes 0, 0, 1 and then the
    // terminator.
    EXPECT_EQ(base64Decode("aaab", out, table), 3);
    EXPECT_EQ(out[2], 1);
    EXPECT_EQ(out[3], 0);
}

TEST(UrlCoding, EncodeAndDecodeTables) {
    // The flag changes only how a space is written. A literal plus sign is always escaped, since
    // the decoder reads a bare one as a space.
    const struct {
        const char* plain;
        const char* coded;
        bool plus;
    } encodeRows[] = {
        {"a b&d/\xc3\xa9", "a%20b%26d%2f%c3%a9", false},
        {"a b&d/\xc3\xa9", "a+b%26d%2f%c3%a9", true},
        {"AZaz09-._~", "AZaz09-._~", false},
        {"+%=?#\x01\x7f\xff", "%2b%25%3d%3f%23%01%7f%ff", true},
        {"", "", false},
    };
    for (const auto& r : encodeRows) EXPECT_EQ(urlEncoded(r.plain, r.plus), r.coded) << r.plain;
    const struct {
        const char* coded;
        const char* plain;
    } decodeRows[] = {
        {"%41%2b+x", "A+ x"},
        {"abc%4", "abc"},  // a percent sign with one digit before the end stops there
        {"abc%", "abc"},
        {"%4A%4a", "JJ"},
        {"a%20b%26d%2f%c3%a9", "a b&d/\xc3\xa9"},
    };
    for (const auto& r : decodeRows) EXPECT_EQ(urlDecoded(r.coded), r.plain) << r.coded;
    // The expected string needs its explicit length, as it begins with a zero byte.
    EXPECT_EQ(urlDecoded("%zz!"), std::string("\0!", 2));  // non-hex digits count as 0
    EXPECT_EQ(urlEncodeGetMaxOutputBytes(5), 16);
    // Three characters per byte plus the terminator: 3 * 715827882 + 1 is exactly the largest int,
    // so one byte more is refused.
    EXPECT_EQ(urlEncodeGetMaxOutputBytes(715827882), 2147483647);
    EXPECT_EQ(urlEncodeGetMaxOutputBytes(715827883), -1);
}

TEST(Pem, DecodingIgnoresLineBreaksAndCarriageReturns) {
    const Bytes der = patternBytes(300, 3);
    // The last argument picks the key type named in the header line, false meaning public. The
    // caller owns the returned text and releases it with free.
    char* pem = DERtoPEM(der.data(), static_cast<int>(der.size()), false);
    ASSERT_NE(pem, nullptr);
    std::string text(pem);
    std::free(pem);
    EXPECT_EQ(text.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
    // CRLF line ends and tabs decode the same.
    std::string crlf;
    for (char c : text) {
        if (c == '\n') crlf += "\r\n\t";
        else crlf += c;
    }
    // Each variant is a copy because PEMtoDER writes the decoded bytes over the start of the text
    // it reads.
    for (std::string variant : {text, crlf}) {
        const int n = PEMtoDER(variant.data());
        ASSERT_EQ(n, 300);
        EXPECT_EQ(Bytes(variant.begin(), variant.begin() + n), der);
    }
    std::string noLine = "no line feed";
    EXPECT_EQ(PEMtoDER(noLine.data()), 0);
    // The array holds just 300 bytes, so both sizes have to be refused before any data is read.
    EXPECT_EQ(DERtoPEM(der.data(), -1, true), nullptr);
    EXPECT_EQ(DERtoPEM(der.data(), 0x7FFFFFFF, true), nullptr);  // 2^29 groups or more
}

// PEM and DER keys written by openssl convert into each other exactly, and openssl reads back
// what DERtoPEM writes.
TEST(Pem, RoundTripsWithOpenssl) {
    FULGOR_REQUIRE_TOOLS("openssl");
    const std::string dir = fulgortest::makeTempDir("pem");
    // Opens a single quote that each command closes right after the file name.
    const std::string q = "'" + dir + "/";
    // The traditional form matters: the private key text is later compared character by character
    // with what DERtoPEM writes.
    ASSERT_EQ(fulgortest::runCommand("openssl genrsa -traditional -out " + q + "key.pem' 1536 2>/dev/null"), 0);
    ASSERT_EQ(fulgortest::runCommand("openssl rsa -traditional -in " + q + "key.pem' -outform DER -out " + q + "key.der' 2>/dev/null"), 0);
    ASSERT_EQ(fulgortest::runCommand("openssl rsa -in " + q + "key.pem' -pubout -out " + q + "pub.pem' 2>/dev/null"), 0);
    ASSERT_EQ(fulgortest::runCommand("openssl rsa -in " + q + "key.pem' -pubout -outform DER -out " + q + "pub.der' 2>/dev/null"), 0);
    for (const bool privateKey : {true, false}) {
        const std::string name = privateKey ? "key" : "pub";
        const std::string pem = fulgortest::readFile(dir + "/" + name + ".pem");
        const Bytes der = readBytes(dir + "/" + name + ".der");
        // readBytes gives empty data for a file it cannot open, which must not pass as a key.
        ASSERT_FALSE(der.empty());
        // Decoding overwrites its buffer, so the original text is kept for the comparison below.
        std::string buffer = pem;
        const int n = PEMtoDER(buffer.data());
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + n), der) << name;
        char* ours = DERtoPEM(der.data(), static_cast<int>(der.size()), privateKey);
        ASSERT_NE(ours, nullptr);
        EXPECT_EQ(std::string(ours), pem) << name;  // openssl writes the same text
        ASSERT_TRUE(writeFile(dir + "/ours.pem", std::string(ours)));
        std::free(ours);
        // Converting our PEM back to DER shows that openssl accepts it and finds the same key in
        // it.
        const std::string readBack = privateKey ? "openssl rsa -traditional -in " + q + "ours.pem' -outform DER -out " + q + "back.der' 2>/dev/null"
                                                : "openssl pkey -pubin -in " + q + "ours.pem' -outform DER -out " + q + "back.der' 2>/dev/null";
        ASSERT_EQ(fulgortest::runCommand(readBack), 0) << name;
        EXPECT_EQ(readBytes(dir + "/back.der"), der) << name;
    }
    fulgortest::runCommand("rm -rf '" + dir + "'");
}
