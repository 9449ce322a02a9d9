// The TLS pseudo-random functions against `openssl kdf TLS1-PRF`, the generic cipher layer, and
// record protection on byte arrays: padding and MAC layout, refused records, empty-record runs
// and TLS 1.0 IV chaining.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net/crypto/AES.h"
#include "net/tls/tlsInternals.h"

using namespace Fulgor;

namespace {

// Upper-case digits, to compare equal with the text that opensslPrf returns. The pair buffer holds
// two digits and the terminating zero.
std::string hex(const unsigned char* data, int length) {
    std::string text;
    char pair[3];
    for (int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", data[i]);
        text += pair;
    }
    return text;
}

// openssl's TLS1-PRF takes label and seed as one seed.
std::string opensslPrf(const char* digest, const std::vector<unsigned char>& secret, const std::string& label,
                       const std::vector<unsigned char>& seed, int length) {
    std::vector<unsigned char> joined(label.begin(), label.end());
    joined.insert(joined.end(), seed.begin(), seed.end());
    // Secret, label and seed reach the shell only as hex digits, so the space in "key expansion"
    // needs no quoting.
    const std::string command = std::string("openssl kdf -keylen ") + std::to_string(length) + " -kdfopt digest:" +
                                digest + " -kdfopt hexsecret:" + hex(secret.data(), static_cast<int>(secret.size())) +
                                " -kdfopt hexseed:" + hex(joined.data(), static_cast<int>(joined.size())) +
                                " TLS1-PRF 2>/dev/null";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    // Without a pipe the result is an empty string, as it is when the command prints nothing. The
    // comparison in the test then fails, so these tests need an openssl with the kdf command on
    // the path.
    if (!pipe) return out;
    int c = 0;
    // Keeps the hex digits and drops separators and the line end. c is an int, so that EOF stays
    // distinct from every byte value.
    while ((c = std::fgetc(pipe)) != EOF) {
        if (std::isxdigit(c)) out += static_cast<char>(std::toupper(c));
    }
    pclose(pipe);
    return out;
}

// Repeatable test bytes. 37 is odd, so 256 neighbouring positions all get different values, and a
// shifted or swapped byte shows up; the salt sets apart inputs of equal length.
std::vector<unsigned char> pattern(int length, int salt) {
    std::vector<unsigned char> bytes(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) bytes[static_cast<size_t>(i)] = static_cast<unsigned char>(i * 37 + salt);
    return bytes;
}

// Record buffer laid out as the connection's: counter, header, body.
struct RecordBuffer {
    // Zeroed, so a fresh buffer starts at record number 0. The counter is the first eight bytes,
    // high byte first, which is why tests set bytes[7] to choose a small record number.
    alignas(16) unsigned char bytes[kTlsBufferBytes] = {};
    unsigned char* header() { return bytes + kTlsHeaderOffset; }
    unsigned char* body() { return bytes + kTlsBodyOffset; }
    // Writes type and version only. The two length bytes are left alone; tlsProtectRecord fills
    // them in.
    void setHeader(unsigned char type, int minor) {
        header()[0] = type;
        header()[1] = 3;
        header()[2] = static_cast<unsigned char>(minor);
    }
};

// A transform with known keys (AES-128-CBC, HMAC-SHA-1 unless told otherwise) and its mirror,
// whose inbound side checks what the first one's outbound side protects.
struct TransformPair {
    // Only client.outbound and server.inbound get a cipher below, so a pair carries records in one
    // direction, from client to server.
    tlsTransform client{};
    tlsTransform server{};
    // macKey has 32 bytes and macLength of them are used as the key, so it serves digests up to
    // SHA-256; a 48-byte MAC would need a longer array.
    unsigned char encKey[16], macKey[32];
    hashType mac;
    explicit TransformPair(hashType macType = SHA1) : mac(macType) {
        for (int i = 0; i < 16; ++i) encKey[i] = static_cast<unsigned char>(0xA0 + i);
        for (int i = 0; i < 32; ++i) macKey[i] = static_cast<unsigned char>(0x10 + i);
        const int macLength = hashGetSizeBytes(mac);
        for (tlsTransform* t : {&client, &server}) {
            t->macLength = macLength;
            t->keyLength = 16;
            t->ivLength = 16;
            t->minLength = 32;
            t->hasMac = true;
            // Both ends must start from the same IV. It matters for TLS 1.0, where the first
            // record is chained to it; a TLS 1.2 record carries its own.
            std::memset(t->outboundIv, 0x5A, 16);
            std::memset(t->inboundIv, 0x5A, 16);
            t->outboundMac.hmacStart(mac, macKey, macLength);
            t->inboundMac.hmacStart(mac, macKey, macLength);
        }
        // EXPECT and not ASSERT, because a constructor cannot use the ASSERT macros, which return
        // from the function. A failed setup is reported, but the test goes on.
        EXPECT_TRUE(cipherSetup(&client.outbound, &aes128CBCInfo, encKey, true));
        EXPECT_TRUE(cipherSetup(&server.inbound, &aes128CBCInfo, encKey, false));
    }
    ~TransformPair() {
        tlsFreeTransform(&client);
        tlsFreeTransform(&server);
    }
};

randomByteGenerator& generator() {
    static randomByteGenerator rbg;
    // As a function static this runs once, on the first call, and all tests then draw from the one
    // generator. Later calls only check the stored result again.
    static const bool ready = rbg.init(reinterpret_cast<const unsigned char*>("record tests...."), 16, 48);
    EXPECT_TRUE(ready);
    return rbg;
}

// Encrypts a plaintext that the test lays out itself (data, MAC, padding) as a TLS 1.2 record.
int craftRecord(TransformPair& pair, RecordBuffer& record, const std::vector<unsigned char>& plain) {
    // The IV goes in clear before the ciphertext, as TLS 1.2 has it. Building the record without
    // tlsProtectRecord lets a test use padding and MACs that the sending side would not produce.
    const unsigned char iv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::memcpy(record.body(), iv, 16);
    std::memcpy(record.body() + 16, plain.data(), plain.size());
    AES aes{};
    EXPECT_TRUE(aes.setKey(pair.encKey, 128));
    unsigned char chain[16];
    // cryptCBC takes a writable IV, so it works on a copy. The plaintext must be a whole number of
    // 16-byte blocks, since nothing is padded here.
    std::memcpy(chain, iv, 16);
    EXPECT_TRUE(aes.cryptCBC(true, chain, static_cast<int>(plain.size()), record.body() + 16, record.body() + 16));
    return 16 + static_cast<int>(plain.size());
}

// data || HMAC(counter 0, header, data) || padding of `paddingBytes` (value paddingBytes - 1).
std::vector<unsigned char> layOut(TransformPair& pair, const std::vector<unsigned char>& data, int paddingBytes,
                                  unsigned char paddingValue) {
    // The MAC covers the eight-byte record counter, type, version and the length of the data
    // alone, not of the record. The fixed values tie the result to record 0 of a TLS 1.2
    // application data stream.
    unsigned char macInput[13] = {0, 0, 0, 0, 0, 0, 0, 0, tlsApplicationData, 3, 3,
                                  static_cast<unsigned char>(data.size() >> 8), static_cast<unsigned char>(data.size())};
    // A hasher of its own, keyed from the pair's raw key, so the expected MAC does not depend on
    // the state held in either transform.
    hasher h;
    h.hmacStart(pair.mac, pair.macKey, hashGetSizeBytes(pair.mac));
    h.hmacUpdate(macInput, 13);
    h.hmacUpdate(data.data(), static_cast<int>(data.size()));
    unsigned char mac[kMaxDigestBytes];
    h.hmacFinish(mac);
    std::vector<unsigned char> plain = data;
    plain.insert(plain.end(), mac, mac + hashGetSizeBytes(pair.mac));
    // paddingBytes includes the final length byte, and paddingValue fills them all. A value other
    // than paddingBytes - 1 makes a record whose last byte lies about the padding.
    plain.insert(plain.end(), static_cast<size_t>(paddingBytes), paddingValue);
    return plain;
}

}  // namespace

TEST(TlsPrf, MatchesOpensslForEveryVersion) {
    struct Case {
        const char* digest;
        tlsPseudoRandomFunction prf;
        int secretLength;
        int seedLength;
        int outputLength;
    };
    // The TLS 1.0 function splits the secret into two halves that share the middle byte when the
    // length is odd: 47 bytes give two of 24, and 1 byte serves as both. Outputs such as 100 bytes
    // for SHA-384, 2 * 48 + 4, end inside a digest and check that the last one is cut.
    const Case cases[] = {
        {"MD5-SHA1", tlsPseudoRandom1, 48, 64, 48},  {"MD5-SHA1", tlsPseudoRandom1, 47, 64, 256},
        {"MD5-SHA1", tlsPseudoRandom1, 1, 13, 12},   {"SHA256", tlsPseudoRandom_SHA256, 48, 64, 256},
        {"SHA256", tlsPseudoRandom_SHA256, 48, 32, 12}, {"SHA384", tlsPseudoRandom_SHA384, 48, 64, 100},
        {"SHA384", tlsPseudoRandom_SHA384, 48, 48, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.digest) + " secret " + std::to_string(c.secretLength));
        const std::vector<unsigned char> secret = pattern(c.secretLength, 3);
        const std::vector<unsigned char> seed = pattern(c.seedLength, 11);
        std::vector<unsigned char> out(static_cast<size_t>(c.outputLength));
        ASSERT_TRUE(c.prf(secret.data(), c.secretLength, "key expansion", seed.data(), c.seedLength, out.data(),
                          c.outputLength));
        EXPECT_EQ(hex(out.data(), c.outputLength), opensslPrf(c.digest, secret, "key expansion", seed, c.outputLength));
    }
}

TEST(TlsPrf, LabelAndSeedBeyondTheBufferWriteNothing) {
    const std::vector<unsigned char> secret = pattern(48, 1);
    // Longer than any seed length passed below, so even the refused calls point at memory that
    // exists.
    const std::vector<unsigned char> seed = pattern(120, 2);
    unsigned char out[16];
    std::memset(out, 0xEE, sizeof out);
    // "abc" + 106 bytes = 109 > 108; "abc" + 94 = 97 > 96; "abc" + 78 = 81 > 80.
    EXPECT_FALSE(tlsPseudoRandom1(secret.data(), 48, "abc", seed.data(), 106, out, 16));
    EXPECT_FALSE(tlsPseudoRandom_SHA256(secret.data(), 48, "abc", seed.data(), 94, out, 16));
    EXPECT_FALSE(tlsPseudoRandom_SHA384(secret.data(), 48, "abc", seed.data(), 78, out, 16));
    // This must come before the calls that succeed, since they write to the same buffer.
    EXPECT_EQ(out[0], 0xEE);
    // One seed byte fewer in each call fills the limit exactly: 3 + 105 = 108, 3 + 93 = 96 and 3 +
    // 77 = 80.
    EXPECT_TRUE(tlsPseudoRandom1(secret.data(), 48, "abc", seed.data(), 105, out, 16));
    EXPECT_TRUE(tlsPseudoRandom_SHA256(secret.data(), 48, "abc", seed.data(), 93, out, 16));
    EXPECT_TRUE(tlsPseudoRandom_SHA384(secret.data(), 48, "abc", seed.data(), 77, out, 16));
}

TEST(TlsCipherContext, CbcInPortionsEqualsOneCall) {
    const std::vector<unsigned char> plain = pattern(160, 5);
    const unsigned char key[32] = {7};
    const unsigned char iv[16] = {9};
    cipherContext whole{}, portions{};
    ASSERT_TRUE(cipherSetup(&whole, &aes256CBCInfo, key, true));
    ASSERT_TRUE(cipherSetup(&portions, &aes256CBCInfo, key, true));
    cipherReset(&whole, iv);
    cipherReset(&portions, iv);
    std::vector<unsigned char> a(160), b(160);
    int n = 0, total = 0;
    ASSERT_TRUE(cipherUpdate(&whole, plain.data(), 160, a.data(), &n));
    EXPECT_EQ(n, 160);
    // The portions are 7, 13, 13, 67 and 60 bytes long. Ending at 7, 20, 33 and 100, they leave 7,
    // 4, 1 and 4 bytes of an unfinished block that the context must carry into the next call; only
    // 160 ends on a block boundary.
    for (int at : {0, 7, 20, 33, 100}) {
        const int next = at == 100 ? 160 : (at == 0 ? 7 : at == 7 ? 20 : at == 20 ? 33 : 100);
        // Output is placed by the running total and not by at, because a call may give out fewer
        // or more bytes than it was given.
        ASSERT_TRUE(cipherUpdate(&portions, plain.data() + at, next - at, b.data() + total, &n));
        total += n;
    }
    ASSERT_TRUE(cipherFinish(&portions, b.data() + total, &n));
    EXPECT_EQ(total + n, 160);
    EXPECT_TRUE(a == b);
    // Decryption holds back the last block until cipherFinish.
    cipherContext back{};
    ASSERT_TRUE(cipherSetup(&back, &aes256CBCInfo, key, false));
    cipherReset(&back, iv);
    // Whole blocks may be decrypted in place. Of the 160 bytes 144 come out, and the final 16 are
    // written after them by cipherFinish.
    ASSERT_TRUE(cipherUpdate(&back, a.data(), 160, a.data(), &n));
    EXPECT_EQ(n, 144);
    int last = 0;
    ASSERT_TRUE(cipherFinish(&back, a.data() + n, &last));
    EXPECT_EQ(last, 16);
    EXPECT_TRUE(a == plain);
    // In place with a partial block is refused; a held-back partial block fails cipherFinish.
    EXPECT_FALSE(cipherUpdate(&whole, a.data(), 15, a.data(), &n));
    // The refusal above must leave the context usable: the same 15 bytes are accepted when the
    // output is a different buffer, and are held back as a partial block.
    ASSERT_TRUE(cipherUpdate(&whole, plain.data(), 15, b.data(), &n));
    EXPECT_FALSE(cipherFinish(&whole, b.data(), &n));
    // Compared by address: the lookup returns the shared description itself, and null for a type
    // that has none.
    EXPECT_EQ(cipherInfoFromType(5), &aes128CBCInfo);
    EXPECT_EQ(cipherInfoFromType(1), nullptr);
    EXPECT_EQ(cipherInfoFromType(14), nullptr);
    for (cipherContext* c : {&whole, &portions, &back}) cipherFree(c);
}

TEST(TlsRecordProtection, EmptyRecordIsIvMacAndElevenPaddingBytes) {
    TransformPair pair;
    RecordBuffer record;
    record.setHeader(tlsApplicationData, 3);
    // 16 bytes of IV, a 20-byte SHA-1 MAC and 12 bytes of padding make 48. The padding consists of
    // eleven bytes and the length byte, all with the value 11.
    EXPECT_EQ(tlsProtectRecord(&pair.client, 3, &generator(), record.header(), 0), 48);
    EXPECT_EQ((record.header()[3] << 8) | record.header()[4], 48);
    int empty = 0;
    record.bytes[7] = 0;  // the receiving side counts from the same start
    EXPECT_EQ(tlsUnprotectRecord(&pair.server, 3, record.header(), 48, &empty), 0);
    // Unprotecting decrypts in place, so MAC and padding can still be read behind the IV. The
    // padding takes places 20 to 31 of the plaintext.
    const unsigned char* plain = record.body() + 16;
    for (int i = 20; i < 32; ++i) EXPECT_EQ(plain[i], 11) << i;
}

TEST(TlsRecordProtection, ElevenBytesTakeOnePaddingByteOfZero) {
    TransformPair pair;
    RecordBuffer record;
    record.setHeader(tlsApplicationData, 3);
    const std::vector<unsigned char> data = pattern(11, 9);
    // For TLS 1.2 the caller leaves 16 bytes free at the start of the body, and tlsProtectRecord
    // puts the IV there.
    std::memcpy(record.body() + 16, data.data(), 11);
    // 11 + 20 = 31, so a single padding byte completes the second block. That byte is the length
    // byte itself, with the value 0.
    EXPECT_EQ(tlsProtectRecord(&pair.client, 3, &generator(), record.header(), 11), 16 + 32);
    int empty = 0;
    // Protecting the record moved the counter to 1. The counter is part of the MAC, so without
    // this reset the check would fail.
    record.bytes[7] = 0;
    EXPECT_EQ(tlsUnprotectRecord(&pair.server, 3, record.header(), 48, &empty), 11);
    EXPECT_EQ(record.body()[16 + 31], 0);
    EXPECT_EQ(std::memcmp(record.body() + 16, data.data(), 11), 0);
}

TEST(TlsRecordProtection, CraftedPaddingsAndMacs) {
    struct Case {
        const char* what;
        int dataLength;
        int paddingBytes;
        int paddingValue;  // -1: paddingBytes - 1
        bool flipMac;
        int expected;  // plaintext length or -1
    };
    // Sizes are data + MAC + padding: 27 + 20 + 1 = 48, 12 + 20 + 32 = 64 and 12 + 20 + 256 = 288.
    // With the value 30 the claimed 31 bytes do all hold 30, but they leave 13 bytes of data
    // instead of 12, so the MAC is looked for one byte too late. 255 claims 256 bytes of a 32-byte
    // plaintext, and 40 claims 41 of 48, leaving too little for the MAC.
    const Case cases[] = {
        {"minimal padding", 27, 1, -1, false, 27},
        {"long valid padding", 12, 32, -1, false, 12},
        {"padding byte disagrees", 12, 32, 30, false, -1},
        {"claim beyond the record", 0, 12, 255, false, -1},
        {"claim over the MAC", 4, 24, 40, false, -1},
        {"bad MAC", 27, 1, -1, true, -1},
        {"largest padding", 12, 256, -1, false, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TransformPair pair;
        RecordBuffer record;
        record.setHeader(tlsApplicationData, 3);
        const int value = c.paddingValue < 0 ? c.paddingBytes - 1 : c.paddingValue;
        std::vector<unsigned char> plain =
            layOut(pair, pattern(c.dataLength, 4), c.paddingBytes, static_cast<unsigned char>(value));
        // Guards the table: a new row whose sizes do not add up to whole blocks stops here and is
        // not mistaken for a refused record.
        ASSERT_EQ(plain.size() % 16, 0u);
        // The byte right after the data is the first of the MAC, so the data and the padding stay
        // valid.
        if (c.flipMac) plain[static_cast<size_t>(c.dataLength)] ^= 1;
        const int length = craftRecord(pair, record, plain);
        int empty = 0;
        // The header's length bytes are still zero here. The MAC matches all the same in the valid
        // cases, because the receiving side works out the data length from the padding.
        EXPECT_EQ(tlsUnprotectRecord(&pair.server, 3, record.header(), length, &empty), c.expected);
    }
}

TEST(TlsRecordProtection, RefusesBodiesThatCannotHoldARecord) {
    TransformPair pair;
    RecordBuffer record;
    record.setHeader(tlsApplicationData, 3);
    int empty = 0;
    // 0, 16 and 31 are below the transform's minLength of 32, while 33 and 47 are long enough but
    // not whole blocks.
    for (int length : {0, 16, 31, 33, 47}) EXPECT_EQ(tlsUnprotectRecord(&pair.server, 3, record.header(), length, &empty), -1) << length;
}

TEST(TlsRecordProtection, FourthEmptyRecordInARowFails) {
    for (const bool breakRun : {false, true}) {
        SCOPED_TRACE(breakRun ? "three empty, then data" : "four empty");
        TransformPair pair;
        RecordBuffer record;
        // The length of the current run of empty records. It lives outside the loop because
        // tlsUnprotectRecord carries it from one record to the next.
        int empty = 0;
        for (int i = 0; i < 4; ++i) {
            // Only the fourth record differs between the two runs: with five bytes of data it ends
            // the run of three and is accepted.
            const int length = breakRun && i == 3 ? 5 : 0;
            record.setHeader(tlsApplicationData, 3);
            std::memset(record.body() + 16, 'x', 5);
            record.bytes[7] = static_cast<unsigned char>(i);  // both sides count records from 0
            const int protectedLength = tlsProtectRecord(&pair.client, 3, &generator(), record.header(), length);
            ASSERT_GT(protectedLength, 0);
            // Protecting has already advanced the counter to i + 1, so it is set back for the
            // receiving side.
            record.bytes[7] = static_cast<unsigned char>(i);
            const int result = tlsUnprotectRecord(&pair.server, 3, record.header(), protectedLength, &empty);
            const int expected = i < 3 ? 0 : (breakRun ? 5 : -1);
            EXPECT_EQ(result, expected) << "record " << i;
        }
    }
}

TEST(TlsRecordProtection, Tls10ChainsTheIvAcrossRecords) {
    TransformPair pair;
    RecordBuffer first, second;
    for (RecordBuffer* r : {&first, &second}) r->setHeader(tlsApplicationData, 1);
    std::memset(first.body(), 'a', 40);
    // TLS 1.0 has no IV in the record, so the data starts at the body itself: 40 + 20 + 4 bytes of
    // padding make 64.
    ASSERT_EQ(tlsProtectRecord(&pair.client, 1, &generator(), first.header(), 40), 64);
    // The last ciphertext block, at 64 - 16 = 48, has become the IV for the next record.
    EXPECT_EQ(std::memcmp(pair.client.outboundIv, first.body() + 48, 16), 0);
    std::memcpy(second.bytes, first.bytes, 8);  // the counter moved on to 1
    std::memset(second.body(), 'b', 40);
    ASSERT_EQ(tlsProtectRecord(&pair.client, 1, &generator(), second.header(), 40), 64);
    // The second record's first block is encrypted under the first record's last ciphertext.
    AES aes{};
    ASSERT_TRUE(aes.setKey(pair.encKey, 128));
    unsigned char iv[16], block[16];
    // Taken now, while first still holds ciphertext; the unprotect call further down overwrites it
    // with plaintext.
    std::memcpy(iv, first.body() + 48, 16);
    // Decrypts into a separate block, so that the second record stays intact for the receiving
    // side.
    ASSERT_TRUE(aes.cryptCBC(false, iv, 16, second.body(), block));
    EXPECT_EQ(block[0], 'b');
    int empty = 0;
    std::memset(first.bytes, 0, 8);
    // The first record has to be opened first: its last ciphertext block is the IV that the server
    // needs for the second.
    EXPECT_EQ(tlsUnprotectRecord(&pair.server, 1, first.header(), 64, &empty), 40);
    std::memcpy(second.bytes, first.bytes, 8);
    EXPECT_EQ(tlsUnprotectRecord(&pair.server, 1, second.header(), 64, &empty), 40);
    EXPECT_EQ(second.body()[39], 'b');
}

TEST(TlsRecordProtection, Sha256MacRoundTripsEveryLength) {
    TransformPair pair(SHA256);
    // Steps of 13 from 0 to 299. As 13 and 16 share no factor, the 24 lengths meet every remainder
    // modulo the block size, and so every amount of padding from 1 to 16 bytes.
    for (int length = 0; length <= 300; length += 13) {
        RecordBuffer record;
        record.setHeader(tlsApplicationData, 3);
        const std::vector<unsigned char> data = pattern(length, length);
        if (length > 0) std::memcpy(record.body() + 16, data.data(), static_cast<size_t>(length));
        const int protectedLength = tlsProtectRecord(&pair.client, 3, &generator(), record.header(), length);
        ASSERT_GT(protectedLength, 0);
        unsigned char counter[8];
        std::memcpy(counter, record.bytes, 8);
        // Roll the counter back by one: the receiving side counts from the same start.
        for (int i = 7; i >= 0; --i) {
            if (record.bytes[i]-- != 0) break;
        }
        int empty = 0;
        ASSERT_EQ(tlsUnprotectRecord(&pair.server, 3, record.header(), protectedLength, &empty), length);
        if (length > 0) {
            EXPECT_EQ(std::memcmp(record.body() + 16, data.data(), static_cast<size_t>(length)), 0);
        }
        std::memcpy(record.bytes, counter, 8);
    }
}

// The constant-time MAC against the plain HMAC for every plaintext length that a record of n
// bytes allows (n - MAC length - 256 up to n - MAC length): the 0x80 byte and the bit length
// land on every place of the hash's blocks, also split across two blocks, for records that
// are all variable part (short) and mostly fixed part (the largest).
TEST(TlsRecordProtection, ConstantTimeMacEqualsHmacForEveryPossibleLength) {
    for (const hashType type : {SHA1, SHA256, SHA384}) {
        const int macLength = hashGetSizeBytes(type);
        unsigned char key[48];
        for (int i = 0; i < 48; ++i) key[i] = static_cast<unsigned char>(0x61 + 3 * i);
        hasher mac;
        mac.hmacStart(type, key, macLength);
        // The fewest whole blocks that hold the MAC and at least one more byte: 32 for SHA-1, 48
        // for SHA-256 and 64 for SHA-384.
        const int smallest = (macLength / 16 + 1) * 16;
        for (const int n : {smallest, 304, 336, kTlsMaxPlaintext + 256 + 16}) {
            const std::vector<unsigned char> message = pattern(n, n);
            const int maxData = n - macLength;
            // Padding can take up to 256 bytes, which bounds the possible data length from below.
            // For SHA-1, 304 bytes allow 28 to 284, while 32 bytes allow 0 to 12.
            const int minData = maxData > 256 ? maxData - 256 : 0;
            for (int d = minData; d <= maxData; ++d) {
                unsigned char counterAndHeader[13] = {0, 0, 0, 0, 0, 0, 1, 2, tlsApplicationData, 3, 3,
                                                      static_cast<unsigned char>(d >> 8), static_cast<unsigned char>(d)};
                // A copy of the keyed state, so the key is set up once for each hash and mac
                // itself can serve every round.
                hasher plain = mac;
                plain.hmacUpdate(counterAndHeader, 13);
                plain.hmacUpdate(message.data(), d);
                unsigned char expected[kMaxDigestBytes], computed[kMaxDigestBytes];
                plain.hmacFinish(expected);
                // This side gets all n bytes of the message and the bounds, with d as a separate
                // value. Equal results show that the bytes after d do not enter the MAC.
                ASSERT_TRUE(detail::tlsConstantTimeHmac(&mac, counterAndHeader, message.data(), n, minData, maxData,
                                                        static_cast<uint32_t>(d), computed));
                ASSERT_EQ(hex(computed, macLength), hex(expected, macLength))
                    << "hash " << type << ", record of " << n << " bytes, plaintext of " << d;
            }
        }
    }
}

TEST(TlsCiphersuites, TableAndVersions) {
    const tlsCiphersuite* suite = tlsCiphersuiteFromId(0x003C);
    ASSERT_NE(suite, nullptr);
    EXPECT_STREQ(suite->name, "TLS-RSA-WITH-AES-128-CBC-SHA256");
    // Minor version 3 is TLS 1.2, the first version that has the SHA-256 suites.
    EXPECT_EQ(suite->minMinor, 3);
    EXPECT_EQ(tlsCiphersuiteFromId(0x0005), nullptr);
    EXPECT_EQ(supportedCiphersuites[0], 0x003D);
    // Up to TLS 1.1 the function is the MD5 and SHA-1 one. From 1.2 the same suite, whose MAC is
    // SHA-1, uses SHA-256 instead, so the choice cannot be made from the MAC. Minor 0, which is
    // SSL 3.0, has no function, and callers must expect null.
    EXPECT_EQ(tlsSelectPrf(2, tlsCiphersuiteFromId(0x002F)), tlsPseudoRandom1);
    EXPECT_EQ(tlsSelectPrf(3, tlsCiphersuiteFromId(0x002F)), tlsPseudoRandom_SHA256);
    EXPECT_EQ(tlsSelectPrf(0, tlsCiphersuiteFromId(0x002F)), nullptr);
}
