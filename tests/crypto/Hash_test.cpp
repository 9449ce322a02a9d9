// Hashes and HMAC: published vectors (RFC 1321, FIPS 180-4, RFC 2202, RFC 4231, Wycheproof),
// python's hashlib and hmac at and around every block boundary with every split of the input,
// and the behaviours the TLS client relies on (copies of running hashes, HMAC reset, hashProcess).
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "CryptoTestUtil.h"
#include "Wycheproof.h"
#include "net/crypto/hasher.h"
#include "support/TestData.h"
#include "support/Requirements.h"

using namespace Fulgor;
using namespace cryptotest;

namespace {

// The six real algorithms. The tests loop over this list and use it to turn a name printed by
// python back into a type, so a type left out here would be skipped by those loops.
constexpr hashType kAllTypes[] = {MD5, SHA1, SHA224, SHA256, SHA384, SHA512};
// Gives the algorithm names used in the python scripts below. The same strings label failures and
// are compared with python's output to find the type again, so a spelling must match the script's
// list exactly.
const char* pythonName(hashType t) {
    switch (t) {
        case MD5: return "md5";
        case SHA1: return "sha1";
        case SHA224: return "sha224";
        case SHA256: return "sha256";
        case SHA384: return "sha384";
        case SHA512: return "sha512";
    }
    // Reached only for a value outside the six, which a hashType can hold because these tests cast
    // plain integers to it.
    return "";
}

// The hex text is as long as the size simpleHash returns, not the size expected for the type. A
// refused call returns 0 and so gives an empty text, which cannot match a real digest.
std::string digestHex(hashType t, const Bytes& message) {
    unsigned char out[kMaxDigestBytes];
    const unsigned n = simpleHash(t, static_cast<unsigned>(message.size()), message.data(), out);
    return toHex(out, n);
}

// Feeds the message in pieces of `chunk` bytes, the last one cut to what is left: 10 bytes with
// chunk 7 go in as 7 and 3. The chunk must not be 0, or the loop would not advance. An empty
// message makes no update call at all, so start followed directly by finish is covered too.
std::string digestInChunks(hashType t, const Bytes& message, size_t chunk) {
    hasher h;
    h.hashStart(t);
    for (size_t at = 0; at < message.size(); at += chunk)
        h.hashUpdate(message.data() + at, static_cast<int>(std::min(chunk, message.size() - at)));
    unsigned char out[kMaxDigestBytes];
    h.hashFinish(out);
    return toHex(out, hashGetSizeBytes(t));
}

// Returns the full-length HMAC. Callers holding a truncated expected value cut this result down
// themselves.
std::string hmacHex(hashType t, const Bytes& key, const Bytes& message) {
    unsigned char out[kMaxDigestBytes];
    simpleHMAC(t, key.data(), static_cast<int>(key.size()), message.data(), static_cast<int>(message.size()), out);
    return toHex(out, hashGetSizeBytes(t));
}

}  // namespace

// The index into `expected` is the numeric value of the type, so this also pins the numbering: 1
// must have a 16-byte digest and 6 a 64-byte one. The values 0 and 7 on either side of the range
// must give 0.
TEST(Hash, SizesByType) {
    const int expected[] = {0, 16, 20, 28, 32, 48, 64, 0};
    for (int t = 0; t <= 7; ++t) EXPECT_EQ(hashGetSizeBytes(static_cast<hashType>(t)), expected[t]) << t;
    // A negative and a very large value must give 0 as well, which a size lookup in a table
    // without a range check would not do.
    EXPECT_EQ(hashGetSizeBytes(static_cast<hashType>(-1)), 0);
    EXPECT_EQ(hashGetSizeBytes(static_cast<hashType>(0x40000000)), 0);
}

// One row per published vector: the message is `text` repeated `repeat` times.
struct DigestVector {
    hashType type;
    // A C string ending at its first zero byte, so a message containing zero bytes cannot be
    // written in this table.
    const char* text;
    // At least 1, even for the empty message. "1234567890" with 8 gives 80 bytes, which passes one
    // 64-byte block.
    int repeat;
    // Compared as text with the output of toHex, so the digits must be lower case and cover the
    // whole digest.
    const char* digest;
};
// The lengths are chosen around padding. The 56-byte text needs a second 64-byte block, since 56
// bytes, the 0x80 byte and the 8-byte length make 65. For SHA-384 and SHA-512 the 112-byte text
// does the same with 128-byte blocks: 112 + 1 + 16 = 129.
constexpr DigestVector kDigestVectors[] = {
    // RFC 1321 appendix A.5
    {MD5, "", 1, "d41d8cd98f00b204e9800998ecf8427e"},
    {MD5, "a", 1, "0cc175b9c0f1b6a831c399e269772661"},
    {MD5, "abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
    {MD5, "message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
    {MD5, "abcdefghijklmnopqrstuvwxyz", 1, "c3fcd3d76192e4007dfb496cca67e13b"},
    {MD5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 1, "d174ab98d277d9f5a5611c2c9f419d9f"},
    {MD5, "1234567890", 8, "57edf4a22be3c955ac49da2e2107b67a"},
    // FIPS 180-4 examples (NIST CSRC "Examples with intermediate values")
    {SHA1, "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {SHA1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {SHA1, "a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {SHA224, "abc", 1, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {SHA224, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
    {SHA224, "a", 1000000, "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
    {SHA256, "", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {SHA256, "abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {SHA256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {SHA256, "a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {SHA384, "abc", 1,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {SHA384,
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     1, "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
    {SHA384, "a", 1000000,
     "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
    {SHA512, "", 1,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {SHA512, "abc", 1,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {SHA512,
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     1,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    {SHA512, "a", 1000000,
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
};

TEST(Hash, PublishedVectors) {
    // The whole table runs twice, first with the default choice of compression code and then with
    // the portable one forced. Where the processor has no SHA extensions both passes take the same
    // path.
    for (bool portable : {false, true})
    for (const DigestVector& v : kDigestVectors) {
        // The switch is shared by the whole process, so it is set before hashing each row and put
        // back at the end of the row. The checks in between are EXPECT, which do not leave the
        // function, so the reset is reached even after a mismatch.
        detail::shaForceSoftware(portable);
        std::string text;
        for (int i = 0; i < v.repeat; ++i) text += v.text;
        const Bytes message = fromText(text);
        EXPECT_EQ(digestHex(v.type, message), v.digest) << pythonName(v.type) << " of " << v.repeat << " x '" << v.text << "'";
        // The same message through the streaming form in odd chunks.
        EXPECT_EQ(digestInChunks(v.type, message, 7), v.digest) << pythonName(v.type) << " in chunks";
        detail::shaForceSoftware(false);
    }
}

// hashProcess (one block, the TLS record check's filler) gives the same state on both paths.
TEST(Hash, Sha256PathsAgreeOnSingleBlocks) {
    // Five whole SHA-256 blocks. hashProcess gets only a pointer and no length, so each call needs
    // 64 readable bytes.
    const Bytes blocks = patternBytes(64 * 5, 31);
    std::string states[2];
    // The loop value serves both as the switch and as the index: states[0] comes from the default
    // path and states[1] from the portable one.
    for (int portable = 0; portable < 2; ++portable) {
        detail::shaForceSoftware(portable == 1);
        hasher h;
        h.hashStart(SHA256);
        for (int i = 0; i < 5; ++i) h.hashProcess(blocks.data() + 64 * i);
        // Reads the raw chaining state without hashFinish, so no padding is involved. The bytes
        // are in the machine's own order, which is harmless because both texts are made on the
        // same machine and compared only with each other.
        states[portable] = toHex(reinterpret_cast<const unsigned char*>(h.state32), 32);
    }
    detail::shaForceSoftware(false);
    EXPECT_EQ(states[0], states[1]);
}

// Every length from 0 to 300 bytes (all the block boundaries of both block sizes, and several
// blocks) in one update and in chunks of every size, against python's hashlib.
TEST(Hash, MatchesPythonHashlibAtEveryBoundaryAndSplit) {
    FULGOR_REQUIRE_TOOLS("python3");
    // Covers several blocks of each size and the points where padding spills into another block:
    // from 55 to 56 bytes with 64-byte blocks, and from 111 to 112 with 128-byte ones.
    const size_t maxLength = 300;
    const Bytes data = patternBytes(maxLength, 11);
    const std::string dir = fulgortest::makeTempDir("hash");
    // Python reads the bytes from a file because binary data with zero bytes cannot be passed as a
    // command argument.
    ASSERT_TRUE(writeFile(dir + "/data", data));
    bool ok = false;
    // One python process prints every answer, as lines of name, length and digest. The range ends
    // at len(d)+1 so that both the empty prefix and the full 300 bytes are included, giving 6 *
    // 301 = 1806 lines.
    const std::string out = runCapture(
        "python3 -c \"import hashlib,sys\n"
        "d=open(sys.argv[1],'rb').read()\n"
        "for a in ['md5','sha1','sha224','sha256','sha384','sha512']:\n"
        "  for n in range(len(d)+1): print(a,n,hashlib.new(a,d[:n]).hexdigest())\" " + dir + "/data",
        &ok);
    ASSERT_TRUE(ok);
    size_t checked = 0;
    // SHA-224/256 twice: on the processor's SHA extensions (where present) and on the portable
    // compression.
    for (bool portable : {false, true}) {
    detail::shaForceSoftware(portable);
    // Built anew in each pass, so the second one reads the same python output again from its
    // start.
    std::istringstream lines(out);
    std::string name, digest;
    size_t length = 0;
    // The three fields are split at white space. Reading stops at the end of the text or at a line
    // that does not parse, and the final count exposes a list that ended early.
    while (lines >> name >> length >> digest) {
        // MD5 is only a starting value that the search below replaces. If no name matched, the
        // digest comparison would fail instead of the line being skipped.
        hashType t = MD5;
        for (hashType c : kAllTypes)
            if (name == pythonName(c)) t = c;
        const Bytes message(data.begin(), data.begin() + static_cast<long>(length));
        ASSERT_EQ(digestHex(t, message), digest) << name << " length " << length;
        // Runs from single bytes up to the whole message in one update, which is 300 * 301 / 2 =
        // 45150 splits for each algorithm in each pass. Length 0 has no split and is covered by
        // the one-shot call above.
        for (size_t chunk = 1; chunk <= length; ++chunk)
            ASSERT_EQ(digestInChunks(t, message, chunk), digest) << name << " length " << length << " chunk " << chunk;
        ++checked;
    }
    }
    detail::shaForceSoftware(false);
    // 2 passes * 6 algorithms * 301 lengths = 3612. Without this check, empty or shortened python
    // output would let the test pass having compared little or nothing.
    EXPECT_EQ(checked, 2 * 6 * (maxLength + 1));
    fulgortest::runCommand("rm -rf '" + dir + "'");
}

// Finishing a copy must give the digest of the bytes seen so far and leave the original able to
// continue. This holds only while a hasher keeps its state inside itself; a pointer to shared
// state would break it.
TEST(Hash, CopyOfRunningHashFinishesThePrefix) {
    const Bytes message = patternBytes(1000, 3);
    for (hashType t : kAllTypes) {
        hasher running;
        running.hashStart(t);
        // 333 bytes stop in the middle of a block for both block sizes: 5 * 64 + 13 and 2 * 128 +
        // 77. The copy therefore has to carry buffered bytes as well as the chaining state.
        running.hashUpdate(message.data(), 333);
        hasher copy = running;  // plain copy, as the TLS transcript does
        running.hashUpdate(message.data() + 333, 667);
        unsigned char prefix[kMaxDigestBytes], whole[kMaxDigestBytes];
        // The copy is finished only after the original has moved on, and before the original is
        // finished, so interference in either direction would show in one of the two digests.
        copy.hashFinish(prefix);
        running.hashFinish(whole);
        const size_t n = hashGetSizeBytes(t);
        EXPECT_EQ(toHex(prefix, n), digestHex(t, Bytes(message.begin(), message.begin() + 333))) << pythonName(t);
        EXPECT_EQ(toHex(whole, n), digestHex(t, message)) << pythonName(t);
    }
}

TEST(Hash, NonPositiveLengthsAndUnknownTypesChangeNothing) {
    const Bytes message = patternBytes(100, 5);
    for (hashType t : kAllTypes) {
        hasher h;
        h.hashStart(t);
        // Leaves a partly filled buffer, 36 bytes over for 64-byte blocks and all 100 for 128-byte
        // ones, so an unwanted flush would be noticed too.
        h.hashUpdate(message.data(), 100);
        // The byte comparison below covers the entire object, counters and buffer included. It
        // relies on hasher being plain data that can be copied and compared as memory.
        const hasher before = h;
        h.hashUpdate(message.data(), 0);
        // A negative length converted to unsigned would become a huge one, so it has to be
        // rejected before any such conversion.
        h.hashUpdate(message.data(), -5);
        EXPECT_EQ(std::memcmp(&before, &h, sizeof h), 0) << pythonName(t);
    }
    unsigned char out[kMaxDigestBytes];
    // One pattern is laid down before the loop and checked once after it, so a write by the
    // one-shot hash, the one-shot HMAC or hashFinish, for whichever bad type, is caught.
    std::memset(out, 0xA5, sizeof out);
    for (int bad : {0, 7, -1}) {
        EXPECT_EQ(simpleHash(static_cast<hashType>(bad), 3, message.data(), out), 0);
        simpleHMAC(static_cast<hashType>(bad), message.data(), 4, message.data(), 3, out);
        hasher h;
        // A known fill makes changes visible. Fields left alone still read as 0x11 bytes, which is
        // what the check of total[0] below looks for.
        std::memset(&h, 0x11, sizeof h);
        h.hashStart(static_cast<hashType>(bad));
        h.hashUpdate(message.data(), 10);
        h.hashFinish(out);
        h.hashProcess(message.data());
        // hashStart does store the unknown type even though it sets up nothing else. The later
        // calls on this object then see that type and leave the running total and the output
        // alone.
        EXPECT_EQ(h.type, bad);
        EXPECT_EQ(h.total[0], 0x1111111111111111u);
    }
    for (unsigned char b : out) EXPECT_EQ(b, 0xA5);
}

// A length of 2^31 or more is refused: nothing written, result 0 (it must not pass for the
// digest of the empty message). The input pointer is never read for such lengths.
TEST(Hash, OneShotRefusesLengthsBeyondTheSignedRange) {
    unsigned char out[kMaxDigestBytes];
    std::memset(out, 0xA5, sizeof out);
    const unsigned char byte = 0;
    // These are the two ends of the refused range. As a signed 32-bit number the first is the most
    // negative value and the second is -1.
    for (unsigned length : {0x80000000u, 0xFFFFFFFFu})
        for (hashType t : kAllTypes) EXPECT_EQ(simpleHash(t, length, &byte, out), 0) << pythonName(t);
    for (unsigned char b : out) EXPECT_EQ(b, 0xA5);
}

TEST(Hash, DigestMayOverwriteItsInput) {
    for (hashType t : kAllTypes) {
        Bytes buffer = patternBytes(200, 9);
        // Taken before the in-place call, which destroys the first bytes of the input.
        const std::string expected = digestHex(t, buffer);
        // Input and output are the same address, so the digest may be written only after the last
        // input byte has been consumed. At 200 bytes each type has full blocks and a remainder: 3
        // * 64 + 8 or 128 + 72.
        ASSERT_EQ(simpleHash(t, 200, buffer.data(), buffer.data()), hashGetSizeBytes(t));
        EXPECT_EQ(toHex(buffer.data(), hashGetSizeBytes(t)), expected) << pythonName(t);
    }
}

// hashProcess runs one extra compression on the given block but must not count it as message or
// disturb the buffered bytes.
TEST(Hash, ProcessTouchesOnlyTheState) {
    const Bytes message = patternBytes(300, 8);
    for (hashType t : kAllTypes) {
        hasher h;
        h.hashStart(t);
        // 70 bytes put the types in different situations: those with 64-byte blocks have
        // compressed one block and hold 6 bytes, while SHA-384 and SHA-512 hold all 70 and have
        // compressed nothing yet.
        h.hashUpdate(message.data(), 70);
        hasher before = h;
        // Starting at 100 leaves 200 bytes, enough for the larger 128-byte block.
        h.hashProcess(message.data() + 100);
        EXPECT_EQ(std::memcmp(h.total, before.total, sizeof h.total), 0);
        EXPECT_EQ(std::memcmp(h.buffer, before.buffer, sizeof h.buffer), 0);
        EXPECT_NE(std::memcmp(h.state, before.state, sizeof h.state), 0) << pythonName(t);
        // The extra compression shows in the digest only through the state.
        unsigned char a[kMaxDigestBytes], b[kMaxDigestBytes];
        // Both objects now have equal totals and buffers, so they are padded identically and the
        // digests can differ only because of the state.
        h.hashFinish(a);
        before.hashFinish(b);
        EXPECT_NE(toHex(a, hashGetSizeBytes(t)), toHex(b, hashGetSizeBytes(t)));
    }
}

// RFC 2202 (HMAC-MD5, HMAC-SHA-1) and RFC 4231 (HMAC-SHA-224/256/384/512): one row per case.
struct HmacVector {
    hashType type;
    // One unit of the key in hex, expanded by the test: "aa" with 131 gives a 131-byte key, longer
    // than either block size, while 80 is enough to exceed the 64-byte blocks of MD5 and SHA-1.
    const char* keyHex;
    int keyRepeat;  // the key is keyHex repeated this many times
    const char* message;
    // Not tied to 0xdd despite the name; the rows built from 0xcd use it as well. Zero means the
    // message text is taken as it stands.
    int messageRepeatOfDd;  // when non-zero the message is this many bytes of `message`'s first char
    // Its length decides how much is compared. The SHA-2 rows for test case 5 list 32 hex digits,
    // so only the first 16 bytes of those results are checked.
    const char* mac;        // full or truncated (test case 5) HMAC
};
constexpr HmacVector kHmacVectors[] = {
    {MD5, "0b", 16, "Hi There", 0, "9294727a3638bb1c13f48ef8158bfc9d"},
    {MD5, "4a656665", 1, "what do ya want for nothing?", 0, "750c783e6ab0b503eaa86e310a5db738"},
    {MD5, "aa", 16, "\xdd", 50, "56be34521d144c88dbb8c733f0e8b3f6"},
    {MD5, "0102030405060708090a0b0c0d0e0f10111213141516171819", 1, "\xcd", 50, "697eaf0aca3a3aea3a75164746ffaa79"},
    {MD5, "0c", 16, "Test With Truncation", 0, "56461ef2342edc00f9bab995690efd4c"},
    {MD5, "aa", 80, "Test Using Larger Than Block-Size Key - Hash Key First", 0, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    {MD5, "aa", 80, "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data", 0,
     "6f630fad67cda0ee1fb1f562db3aa53e"},
    {SHA1, "0b", 20, "Hi There", 0, "b617318655057264e28bc0b6fb378c8ef146be00"},
    {SHA1, "4a656665", 1, "what do ya want for nothing?", 0, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {SHA1, "aa", 20, "\xdd", 50, "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
    {SHA1, "0102030405060708090a0b0c0d0e0f10111213141516171819", 1, "\xcd", 50,
     "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
    {SHA1, "0c", 20, "Test With Truncation", 0, "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
    {SHA1, "aa", 80, "Test Using Larger Than Block-Size Key - Hash Key First", 0,
     "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    {SHA1, "aa", 80, "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data", 0,
     "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    {SHA224, "0b", 20, "Hi There", 0, "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
    {SHA256, "0b", 20, "Hi There", 0, "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {SHA384, "0b", 20, "Hi There", 0,
     "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
    {SHA512, "0b", 20, "Hi There", 0,
     "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
    {SHA224, "4a656665", 1, "what do ya want for nothing?", 0, "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
    {SHA256, "4a656665", 1, "what do ya want for nothing?", 0,
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {SHA384, "4a656665", 1, "what do ya want for nothing?", 0,
     "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
    {SHA512, "4a656665", 1, "what do ya want for nothing?", 0,
     "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
    {SHA224, "aa", 20, "\xdd", 50, "7fb3cb3588c6c1f6ffa9694d7d6ad2649365b0c1f65d69d1ec8333ea"},
    {SHA256, "aa", 20, "\xdd", 50, "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
    {SHA384, "aa", 20, "\xdd", 50,
     "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a34f27"},
    {SHA512, "aa", 20, "\xdd", 50,
     "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
    {SHA224, "0102030405060708090a0b0c0d0e0f10111213141516171819", 1, "\xcd", 50,
     "6c11506874013cac6a2abc1bb382627cec6a90d86efc012de7afec5a"},
    {SHA256, "0102030405060708090a0b0c0d0e0f10111213141516171819", 1, "\xcd", 50,
     "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
    {SHA384, "0102030405060708090a0b0c0d0e0f10111213141516171819", 1, "\xcd", 50,
     "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c674cffb"},
    {SHA512, "0102030405060708090a0b0c0d0e0f10111213141516171819", 1, "\xcd", 50,
     "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
    {SHA224, "0c", 20, "Test With Truncation", 0, "0e2aea68a90c8d37c988bcdb9fca6fa8"},
    {SHA256, "0c", 20, "Test With Truncation", 0, "a3b6167473100ee06e0c796c2955552b"},
    {SHA384, "0c", 20, "Test With Truncation", 0, "3abf34c3503b2a23a46efc619baef897"},
    {SHA512, "0c", 20, "Test With Truncation", 0, "415fad6271580a531d4179bc891d87a6"},
    {SHA224, "aa", 131, "Test Using Larger Than Block-Size Key - Hash Key First", 0,
     "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e"},
    {SHA256, "aa", 131, "Test Using Larger Than Block-Size Key - Hash Key First", 0,
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {SHA384, "aa", 131, "Test Using Larger Than Block-Size Key - Hash Key First", 0,
     "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952"},
    {SHA512, "aa", 131, "Test Using Larger Than Block-Size Key - Hash Key First", 0,
     "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
    {SHA224, "aa", 131,
     "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be hashed "
     "before being used by the HMAC algorithm.",
     0, "3a854166ac5d9f023f54d517d0b39dbd946770db9c2b95c9f6f565d1"},
    {SHA256, "aa", 131,
     "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be hashed "
     "before being used by the HMAC algorithm.",
     0, "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    {SHA384, "aa", 131,
     "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be hashed "
     "before being used by the HMAC algorithm.",
     0, "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e"},
    {SHA512, "aa", 131,
     "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be hashed "
     "before being used by the HMAC algorithm.",
     0,
     "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
};

TEST(Hmac, PublishedVectors) {
    for (const HmacVector& v : kHmacVectors) {
        Bytes key;
        const Bytes unit = fromHex(v.keyHex);
        for (int i = 0; i < v.keyRepeat; ++i) key.insert(key.end(), unit.begin(), unit.end());
        // The cast to unsigned char matters where char is signed, since "\xdd" would otherwise be
        // a negative number. The repeated form is used for any non-zero count, here 50.
        const Bytes message = v.messageRepeatOfDd ? Bytes(static_cast<size_t>(v.messageRepeatOfDd),
                                                           static_cast<unsigned char>(v.message[0]))
                                                  : fromText(v.message);
        const std::string mac = hmacHex(v.type, key, message);
        // Cuts the full HMAC to the length of the published one, so complete and truncated rows
        // share one check. The SHA-224 row of case 5 compares 32 of its 56 digits.
        EXPECT_EQ(mac.substr(0, std::strlen(v.mac)), v.mac) << pythonName(v.type) << " key " << toHex(key);
    }
}

// Keys of every length from 0 to 140 bytes (empty, exactly one block of 64 or 128 bytes, one byte
// more, which is hashed first) against python's hmac module; each key also through the streaming
// form, the reset path and chunks.
TEST(Hmac, MatchesPythonHmacForEveryKeyLength) {
    FULGOR_REQUIRE_TOOLS("python3");
    // 140 bytes reach past the 128-byte block of SHA-384 and SHA-512, so every algorithm sees keys
    // below, at and above its own block size.
    const Bytes keys = patternBytes(140, 21);
    const Bytes message = patternBytes(200, 22);
    const std::string dir = fulgortest::makeTempDir("hmac");
    ASSERT_TRUE(writeFile(dir + "/key", keys));
    ASSERT_TRUE(writeFile(dir + "/msg", message));
    bool ok = false;
    // Again a single python run, printing 6 * 141 = 846 lines. The message stays the same
    // throughout and only the algorithm and the key prefix change.
    const std::string out = runCapture(
        "python3 -c \"import hmac,sys\n"
        "k=open(sys.argv[1],'rb').read(); m=open(sys.argv[2],'rb').read()\n"
        "for a in ['md5','sha1','sha224','sha256','sha384','sha512']:\n"
        "  for n in range(len(k)+1): print(a,n,hmac.new(k[:n],m,a).hexdigest())\" " + dir + "/key " + dir + "/msg",
        &ok);
    ASSERT_TRUE(ok);
    std::istringstream lines(out);
    std::string name, expected;
    size_t keyLength = 0, checked = 0;
    while (lines >> name >> keyLength >> expected) {
        hashType t = MD5;
        for (hashType c : kAllTypes)
            if (name == pythonName(c)) t = c;
        // For length 0 this is an empty vector whose data() may be null, so the HMAC functions
        // must accept an empty key in that form.
        const Bytes key(keys.begin(), keys.begin() + static_cast<long>(keyLength));
        ASSERT_EQ(hmacHex(t, key, message), expected) << name << " key length " << keyLength;

        // Streaming in two chunks, then a reset and the same message again under the kept key.
        hasher h;
        h.hmacStart(t, key.data(), static_cast<int>(key.size()));
        h.hmacUpdate(message.data(), 77);
        // Deliberately hashUpdate and not hmacUpdate: the expected value is reached only if both
        // feed the same inner hash. The pieces are 77 + 123 = 200 bytes, the whole message.
        h.hashUpdate(message.data() + 77, 123);
        unsigned char mac[kMaxDigestBytes];
        h.hmacFinish(mac);
        ASSERT_EQ(toHex(mac, hashGetSizeBytes(t)), expected);
        // Called after hmacFinish and without the key, so the hasher must have kept enough key
        // material through the finish to start again.
        h.hmacReset();
        h.hmacUpdate(message.data(), 200);
        h.hmacFinish(mac);
        ASSERT_EQ(toHex(mac, hashGetSizeBytes(t)), expected) << "after reset";
        ++checked;
    }
    // Guards against python output that ends early, which would otherwise leave the loop with
    // fewer comparisons and no failure.
    EXPECT_EQ(checked, 6 * 141u);
    fulgortest::runCommand("rm -rf '" + dir + "'");
}

// Wycheproof HMAC files: every case, valid ones must match and invalid ones must not.
TEST(Hmac, Wycheproof) {
    const struct {
        const char* file;
        hashType type;
    } files[] = {{"hmac_sha1_test.json", SHA1},
                 {"hmac_sha256_test.json", SHA256},
                 {"hmac_sha384_test.json", SHA384},
                 {"hmac_sha512_test.json", SHA512}};
    for (const auto& f : files) {
        const auto groups = loadWycheproof(f.file);
        // Stops the test when a file yields no groups, since the loops below would then pass
        // without testing anything.
        ASSERT_FALSE(groups.empty()) << f.file;
        int cases = 0;
        for (const auto& g : groups) {
            // tagSize is given in bits: 128 becomes 16 bytes, which is 32 hex digits in the
            // comparison below.
            const size_t tagBytes = static_cast<size_t>(std::stoi(g.at("tagSize"))) / 8;
            for (const auto& t : g.tests) {
                const std::string mac = hmacHex(f.type, fromHex(t.at("key")), fromHex(t.at("msg")));
                // Only the leading tagBytes are compared, so groups with truncated tags work like
                // those with full ones. The tag in the file has to be lower-case hex to equal the
                // output of toHex.
                const bool match = mac.substr(0, 2 * tagBytes) == t.at("tag");
                // Checks both directions: a valid case must match, and a case with any other
                // result must not, so an accidental match fails too.
                EXPECT_EQ(match, t.result == "valid") << f.file << " tcId " << t.id;
                ++cases;
            }
        }
        // A lower bound on the cases read from each file, so that a loader returning only a few of
        // them does not go unnoticed.
        EXPECT_GT(cases, 100) << f.file;
    }
}
