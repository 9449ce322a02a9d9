// AES and its modes: FIPS 197 and SP 800-38A appendix F vectors, Wycheproof AES-CBC, the
// streaming rules (IV, counter and offset carried across calls cut anywhere), in-place use, and
// the two paths (AES instructions, constant-time software) giving identical bytes. Every test runs
// once per path; on a processor without the instructions both runs take the software path.
#include <gtest/gtest.h>

#include <cstring>

#include "CryptoTestUtil.h"
#include "Wycheproof.h"
#include "net/crypto/AES.h"
#include "net/crypto/aesInternal.h"
#include "support/Requirements.h"

using namespace Fulgor;
using namespace cryptotest;

namespace {

// The S-box from its definition: inversion in GF(2^8) followed by the affine map, computed here
// independently of the circuit under test.
uint8_t gfMul(uint8_t a, uint8_t b) {
    // Shift-and-add multiplication: each set bit of b adds (xors) the current a into p, while a is
    // doubled once per round. Doubling 0x80 shifts its top bit out, so 0x1b is folded in to reduce
    // by x^8+x^4+x^3+x+1. For example 0x80 times 2 skips round one, turns a into 0x1b, and adds
    // that in round two.
    uint8_t p = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & 1) p ^= a;
        // The top bit has to be read before the shift, because the cast back to eight bits drops
        // it.
        const bool carry = a & 0x80;
        a = static_cast<uint8_t>(a << 1);
        if (carry) a ^= 0x1b;
        b >>= 1;
    }
    return p;
}
// Finds the inverse by trying every non-zero c, then xors five rotations of it bit by bit into
// 0x63. For x = 1 the inverse is 1, whose rotations set bits 0 to 4 (0x1f), and 0x63 ^ 0x1f gives
// 0x7c.
uint8_t sboxByDefinition(uint8_t x) {
    uint8_t inv = 0;
    // Zero has no inverse; testing x in the loop condition leaves inv at 0, so the result for 0 is
    // 0x63. There is no break after a match because only one c can satisfy the product.
    for (int c = 1; c < 256 && x; ++c)
        if (gfMul(x, static_cast<uint8_t>(c)) == 1) inv = static_cast<uint8_t>(c);
    uint8_t s = 0x63;
    for (int i = 0; i < 8; ++i) {
        // Output bit i is the parity of inverse bits i, i+4, i+5, i+6 and i+7, with indices
        // wrapping modulo 8. The shifted values still carry higher bits, which the final & 1
        // removes.
        const int bit = ((inv >> i) ^ (inv >> ((i + 4) & 7)) ^ (inv >> ((i + 5) & 7)) ^ (inv >> ((i + 6) & 7)) ^
                         (inv >> ((i + 7) & 7))) & 1;
        s = static_cast<uint8_t>(s ^ (bit << i));
    }
    return s;
}

// Derives the key size in bits from the byte count, so 16, 24 and 32 bytes select 128, 192 and
// 256. EXPECT is needed here because ASSERT returns without a value and would not compile in a
// function returning AES; a refused key is reported and the test carries on.
AES keyed(const Bytes& key) {
    AES aes;
    EXPECT_TRUE(aes.setKey(key.data(), static_cast<unsigned>(8 * key.size())));
    return aes;
}

// The parameter is true for the software run and false for the run that may use the instructions.
class AesPaths : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { detail::aesForceSoftware(GetParam()); }
    // The switch is not part of the fixture object, so it would stay set for later tests in the
    // process, including the one that compares both paths, if it were not put back here.
    void TearDown() override { detail::aesForceSoftware(false); }
};

// Gives the runs readable suffixes in place of an index. Test names may hold only letters, digits
// and underscores, so a new name has to keep to those.
std::string pathName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Software" : "Instructions"; }

// Four blocks, 64 bytes. The vector test takes a prefix as long as the row's ciphertext, so no row
// may be longer than this.
const Bytes kPlain = fromHex(
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
// Indexed by ModeVector::key: 0, 1 and 2 are the 16, 24 and 32 byte keys.
const char* const kKeys[3] = {"2b7e151628aed2a6abf7158809cf4f3c",
                              "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
                              "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"};
const Bytes kIv = fromHex("000102030405060708090a0b0c0d0e0f");
// Ends in 0xff, so the first increment already carries: the last bytes fd fe ff become fd ff 00
// for the second block.
const Bytes kCounter = fromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");

// Failure messages print the mode as an integer, so the order here is what a reader needs to
// decode them: 0 is ECB, 3 is CFB8 and 4 is CTR.
enum class Mode { ECB, CBC, CFB128, CFB8, CTR };
// SP 800-38A appendix F: one row per mode and key size (CFB-8 over the first 18 bytes).
struct ModeVector {
    Mode mode;
    int key;  // index into kKeys
    // Compared as text with toHex output, so it must be lowercase hex without spaces. Its length
    // also decides how much of kPlain is used: 36 digits in the CFB-8 rows mean 18 bytes.
    const char* cipher;
};
// The first row must stay ECB with key 0, because the test of refused key sizes uses it as its
// expected ciphertext.
const ModeVector kModeVectors[] = {
    {Mode::ECB, 0, "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
    {Mode::ECB, 1, "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eefef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
    {Mode::ECB, 2, "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
    {Mode::CBC, 0, "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {Mode::CBC, 1, "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {Mode::CBC, 2, "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {Mode::CFB128, 0, "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
    {Mode::CFB128, 1, "cdc80d6fddf18cab34c25909c99a417467ce7f7f81173621961a2b70171d3d7a2e1e8a1dd59b88b1c8e60fed1efac4c9c05f9f9ca9834fa042ae8fba584b09ff"},
    {Mode::CFB128, 2, "dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407bdf10132415e54b92a13ed0a8267ae2f975a385741ab9cef82031623d55b1e471"},
    {Mode::CFB8, 0, "3b79424c9c0dd436bace9e0ed4586a4f32b9"},
    {Mode::CFB8, 1, "cda2521ef0a905ca44cd057cbf0d47a0678a"},
    {Mode::CFB8, 2, "dc1f1a8520a64db55fcc8ac554844e889700"},
    {Mode::CTR, 0, "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
    {Mode::CTR, 1, "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e941e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
    {Mode::CTR, 2, "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c52b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
};

// Runs one mode over a whole message in one call (the IV/counter starts from the SP 800-38A value).
Bytes runMode(const AES& aes, Mode mode, bool encrypt, const Bytes& input) {
    Bytes out(input.size());
    // A local copy, because the chaining modes write the advanced IV or counter back through the
    // pointer and the shared constants must keep their values for later calls.
    Bytes iv = mode == Mode::CTR ? kCounter : kIv;
    unsigned char stream[16] = {};
    const int n = static_cast<int>(input.size());
    switch (mode) {
        case Mode::ECB:
            // cryptECB handles one 16-byte block per call, so the input has to be a whole number
            // of blocks; a partial last block would be read and written past the end of the
            // buffers.
            for (int i = 0; i < n; i += 16) aes.cryptECB(encrypt, input.data() + i, out.data() + i);
            break;
        case Mode::CBC: {
            EXPECT_TRUE(aes.cryptCBC(encrypt, iv.data(), n, input.data(), out.data()));
            break;
        }
        case Mode::CFB128: aes.cryptCFB128(encrypt, 0, iv.data(), n, input.data(), out.data()); break;
        case Mode::CFB8: aes.cryptCFB8(encrypt, iv.data(), n, input.data(), out.data()); break;
        // encrypt is not passed, since counter mode xors the same keystream in both directions.
        // The returned offset is dropped because the whole message goes through in one call.
        case Mode::CTR: aes.cryptCTR(iv.data(), 0, stream, n, input.data(), out.data()); break;
    }
    return out;
}

}  // namespace

TEST(AesSoftware, SboxCircuitMatchesTheDefinitionForEveryByte) {
    for (int x = 0; x < 256; ++x) {
        const uint8_t s = sboxByDefinition(static_cast<uint8_t>(x));
        // Four bytes per word: the byte in every lane of the word.
        const uint32_t word = 0x01010101u * static_cast<uint32_t>(x);
        // Copying one byte into all four lanes checks each lane against the same answer: x = 0x53
        // makes 0x53535353 and must give 0xedededed. The product cannot carry between lanes, as
        // each factor fits in a byte.
        EXPECT_EQ(detail::aesSubWord(word), 0x01010101u * s) << "S(" << x << ")";
        EXPECT_EQ(detail::aesInvSubWord(0x01010101u * s), word) << "S^-1(" << int(s) << ")";
    }
    // Four different bytes in one word, because the loop's equal lanes would look right even if
    // the circuit swapped them.
    EXPECT_EQ(detail::aesSubWord(0x53cf0100u), 0xed8a7c63u);  // bytes 00 01 cf 53 -> 63 7c 8a ed
}

TEST(AesSoftware, InvMixColumnsWordMatchesTheMatrix) {
    const Bytes words = patternBytes(400, 4);
    // Takes the 400 bytes as 100 separate columns of four.
    for (size_t i = 0; i + 4 <= words.size(); i += 4) {
        const uint8_t a[4] = {words[i], words[i + 1], words[i + 2], words[i + 3]};
        uint32_t expected = 0;
        for (int r = 0; r < 4; ++r) {
            // Row r multiplies the column by 0e 0b 0d 09 rotated right by r, which the & 3 on the
            // index expresses. The four coefficients xor to 1, so a column of four equal bytes
            // must come back unchanged.
            const uint8_t b = gfMul(0x0e, a[r]) ^ gfMul(0x0b, a[(r + 1) & 3]) ^ gfMul(0x0d, a[(r + 2) & 3]) ^
                              gfMul(0x09, a[(r + 3) & 3]);
            expected |= uint32_t{b} << (8 * r);
        }
        // Row 0 sits in the low byte of the word. The expected value is packed the same way above,
        // so the two orders have to change together.
        const uint32_t word = uint32_t{a[0]} | (uint32_t{a[1]} << 8) | (uint32_t{a[2]} << 16) | (uint32_t{a[3]} << 24);
        ASSERT_EQ(detail::aesInvMixColumnsWord(word), expected) << std::hex << word;
    }
}

TEST_P(AesPaths, Fips197Examples) {
    const Bytes plain = fromHex("00112233445566778899aabbccddeeff");
    const struct {
        const char* key;
        const char* cipher;
    } rows[] = {
        // FIPS 197 appendix C.1, C.2, C.3
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const auto& row : rows) {
        const AES aes = keyed(fromHex(row.key));
        unsigned char out[16], back[16];
        aes.cryptECB(true, plain.data(), out);
        EXPECT_EQ(toHex(out, 16), row.cipher) << row.key;
        // Decrypts into a separate buffer so that out still holds the ciphertext. The software
        // calls below then overwrite out.
        aes.cryptECB(false, out, back);
        EXPECT_EQ(toHex(back, 16), toHex(plain)) << row.key;
        // The free software functions over the same schedules.
        ecbEncrypt(aes.encryptionKeys, aes.rounds, plain.data(), out);
        EXPECT_EQ(toHex(out, 16), row.cipher);
        // Decrypts in place. Together with the encryption before it, this shows that the schedules
        // setKey stored can be read by the software functions whichever path the run selected.
        ecbDecrypt(aes.decryptionKeys, aes.rounds, out, out);
        EXPECT_EQ(toHex(out, 16), toHex(plain));
    }
}

TEST_P(AesPaths, Sp80038aVectorsBothDirections) {
    for (const ModeVector& v : kModeVectors) {
        const AES aes = keyed(fromHex(kKeys[v.key]));
        const Bytes cipher = fromHex(v.cipher);
        // The CFB-8 rows take only the first 18 bytes of kPlain; the other rows take all 64.
        const Bytes plain(kPlain.begin(), kPlain.begin() + static_cast<long>(cipher.size()));
        EXPECT_EQ(toHex(runMode(aes, v.mode, true, plain)), v.cipher) << int(v.mode) << " key " << v.key;
        EXPECT_EQ(toHex(runMode(aes, v.mode, false, cipher)), toHex(plain)) << int(v.mode) << " key " << v.key;
    }
}

TEST_P(AesPaths, BadKeySizesLeaveTheKeyAsItWas) {
    AES aes = keyed(fromHex(kKeys[0]));
    // A full copy of the object, compared byte for byte below, so a refused call that changed the
    // schedules or the round count before returning would show up.
    const AES before = aes;
    const Bytes material = patternBytes(64, 1);
    // Sizes below, just beside and above the accepted ones. The material is 64 bytes long, which
    // covers even the 512-bit request.
    for (unsigned bits : {0u, 64u, 127u, 129u, 512u}) {
        EXPECT_FALSE(aes.setKey(material.data(), bits)) << bits;
        EXPECT_FALSE(AESSetEncryptionKey(&aes, material.data(), bits)) << bits;
    }
    EXPECT_EQ(std::memcmp(&aes, &before, sizeof aes), 0);
    EXPECT_EQ(toHex(runMode(aes, Mode::ECB, true, kPlain)), kModeVectors[0].cipher);
}

TEST_P(AesPaths, CbcLengthRules) {
    const AES aes = keyed(fromHex(kKeys[0]));
    Bytes iv = kIv;
    // The fill pattern makes any write visible: a refused call must leave all 48 bytes at 0xA5.
    Bytes out(48, 0xA5);
    // Zero bytes is a valid multiple of 16, so it succeeds and changes neither the IV nor the
    // output.
    EXPECT_TRUE(aes.cryptCBC(true, iv.data(), 0, kPlain.data(), out.data()));
    // 33 is two whole blocks and one byte. The output check below proves that those two blocks are
    // not processed before the length is refused.
    for (int bad : {15, 17, 33}) {
        EXPECT_FALSE(aes.cryptCBC(true, iv.data(), bad, kPlain.data(), out.data())) << bad;
        EXPECT_FALSE(aes.cryptCBC(false, iv.data(), bad, kPlain.data(), out.data())) << bad;
    }
    EXPECT_EQ(iv, kIv);
    EXPECT_EQ(out, Bytes(48, 0xA5));
}

// Calls cut at block boundaries chain through the IV: 32 + 48 = 80 bytes encrypting, and
// 64 + 16 decrypting (the four-block step meets the single-block step), plus every cut.
TEST_P(AesPaths, CbcContinuesAcrossCalls) {
    const AES aes = keyed(fromHex(kKeys[2]));
    // Thirteen blocks are three groups of four and a single one. The same bytes serve as input to
    // decryption too; they need not be a real ciphertext, as only the split and unsplit results
    // are compared.
    const Bytes plain = patternBytes(16 * 13, 7);
    for (bool encrypt : {true, false}) {
        Bytes iv = kIv;
        Bytes whole(plain.size());
        ASSERT_TRUE(aes.cryptCBC(encrypt, iv.data(), static_cast<int>(plain.size()), plain.data(), whole.data()));
        const Bytes ivAfterWhole = iv;
        // Cuts 0 and 13 make one of the two calls empty, which must pass the IV through unchanged.
        for (int cut = 0; cut <= 13; ++cut) {
            Bytes chunked(plain.size());
            iv = kIv;
            ASSERT_TRUE(aes.cryptCBC(encrypt, iv.data(), 16 * cut, plain.data(), chunked.data()));
            // The IV is deliberately not reset between these calls: it carries the last ciphertext
            // block of the first part, which the second part's first block is chained to.
            ASSERT_TRUE(aes.cryptCBC(encrypt, iv.data(), 16 * (13 - cut), plain.data() + 16 * cut,
                                     chunked.data() + 16 * cut));
            EXPECT_EQ(chunked, whole) << (encrypt ? "encrypt" : "decrypt") << " cut " << cut;
            EXPECT_EQ(iv, ivAfterWhole);
        }
    }
}

TEST_P(AesPaths, EveryModeWorksInPlace) {
    const Bytes plain = patternBytes(16 * 9, 8);
    for (int k = 0; k < 3; ++k) {
        const AES aes = keyed(fromHex(kKeys[k]));
        for (Mode mode : {Mode::ECB, Mode::CBC, Mode::CFB128, Mode::CFB8, Mode::CTR}) {
            // The reference comes from separate input and output buffers, so the in-place result
            // is checked against an independent run.
            const Bytes cipher = runMode(aes, mode, true, plain);
            Bytes buffer = plain;
            Bytes iv = mode == Mode::CTR ? kCounter : kIv;
            unsigned char stream[16];
            const int n = static_cast<int>(buffer.size());
            // Order matters: the first pass leaves the ciphertext in buffer and the second
            // decrypts that same buffer back to plain. For CBC and CFB decryption the input block
            // being overwritten is also the next chaining value, so it has to be kept before the
            // write.
            for (bool encrypt : {true, false}) {
                iv = mode == Mode::CTR ? kCounter : kIv;
                switch (mode) {
                    case Mode::ECB:
                        for (int i = 0; i < n; i += 16) aes.cryptECB(encrypt, buffer.data() + i, buffer.data() + i);
                        break;
                    case Mode::CBC: ASSERT_TRUE(aes.cryptCBC(encrypt, iv.data(), n, buffer.data(), buffer.data())); break;
                    case Mode::CFB128: aes.cryptCFB128(encrypt, 0, iv.data(), n, buffer.data(), buffer.data()); break;
                    case Mode::CFB8: aes.cryptCFB8(encrypt, iv.data(), n, buffer.data(), buffer.data()); break;
                    case Mode::CTR: aes.cryptCTR(iv.data(), 0, stream, n, buffer.data(), buffer.data()); break;
                }
                EXPECT_EQ(buffer, encrypt ? cipher : plain) << "mode " << int(mode) << " key " << k;
            }
        }
    }
}

// The streaming modes over a message cut at arbitrary byte positions, passing the IV, counter,
// keystream and offset on, equal one call; the returned offset is the length modulo 16.
TEST_P(AesPaths, StreamingModesResumeAtAnyByte) {
    const AES aes = keyed(fromHex(kKeys[1]));
    const Bytes plain = patternBytes(300, 9);
    // One round adds up to 271 bytes, so the 300-byte message wraps to the start of the list for 1
    // and 15 and ends with the 13 bytes left. The loop's modulus 11 is the length of this list.
    const int cuts[] = {1, 15, 16, 17, 3, 64, 65, 31, 7, 2, 50};
    for (Mode mode : {Mode::CFB128, Mode::CFB8, Mode::CTR}) {
        for (bool encrypt : {true, false}) {
            const Bytes whole = runMode(aes, mode, encrypt, plain);
            Bytes out(plain.size());
            Bytes iv = mode == Mode::CTR ? kCounter : kIv;
            unsigned char stream[16] = {};
            int offset = 0, at = 0;
            for (int i = 0; at < static_cast<int>(plain.size()); ++i) {
                const int n = std::min(cuts[i % 11], static_cast<int>(plain.size()) - at);
                // The offset returned by one call is the position inside the current block and
                // must go into the next. After cuts 1, 15, 16 and 17, for instance, 49 bytes are
                // done and the offset is 1.
                if (mode == Mode::CFB128) offset = aes.cryptCFB128(encrypt, offset, iv.data(), n, plain.data() + at, out.data() + at);
                if (mode == Mode::CFB8) aes.cryptCFB8(encrypt, iv.data(), n, plain.data() + at, out.data() + at);
                if (mode == Mode::CTR) offset = aes.cryptCTR(iv.data(), offset, stream, n, plain.data() + at, out.data() + at);
                at += n;
                // CFB-8 works byte by byte and returns no offset, so the IV alone carries its
                // state.
                if (mode != Mode::CFB8) {
                    EXPECT_EQ(offset, at % 16);
                }
            }
            EXPECT_EQ(out, whole) << "mode " << int(mode) << (encrypt ? " encrypt" : " decrypt");
        }
    }
}

TEST_P(AesPaths, ZeroLengthsReturnTheOffsetGiven) {
    const AES aes = keyed(fromHex(kKeys[0]));
    Bytes iv = kIv;
    unsigned char stream[16] = {};
    unsigned char byte = 0;
    // With nothing to process, even an offset outside 0 to 15 comes back as given and is not
    // reduced to 5.
    EXPECT_EQ(aes.cryptCFB128(true, 21, iv.data(), 0, &byte, &byte), 21);
    // A negative length counts as nothing to do and leaves the counter alone.
    EXPECT_EQ(aes.cryptCTR(iv.data(), 7, stream, -3, &byte, &byte), 7);
    aes.cryptCFB8(true, iv.data(), 0, &byte, &byte);
    EXPECT_EQ(iv, kIv);
}

TEST_P(AesPaths, CounterWrapsAround) {
    const AES aes = keyed(fromHex(kKeys[0]));
    Bytes counter(16, 0xff);
    unsigned char stream[16];
    // Encrypting zeros makes the output equal to the keystream, which can then be compared with
    // plain block encryptions of the counter values.
    const Bytes zeros(32, 0);
    Bytes keystream(32);
    aes.cryptCTR(counter.data(), 0, stream, 32, zeros.data(), keystream.data());
    // The counter is left ready for the next block: all ones wraps to 0 after the first block and
    // becomes 1 after the second.
    EXPECT_EQ(counter, fromHex("00000000000000000000000000000001"));
    unsigned char first[16], second[16];
    const Bytes allOnes(16, 0xff), allZeros(16, 0);
    aes.cryptECB(true, allOnes.data(), first);
    aes.cryptECB(true, allZeros.data(), second);
    EXPECT_EQ(toHex(keystream.data(), 16), toHex(first, 16));
    EXPECT_EQ(toHex(keystream.data() + 16, 16), toHex(second, 16));
    // The stream buffer keeps the last keystream block, which is what a later call with a non-zero
    // offset would continue from.
    EXPECT_EQ(toHex(stream, 16), toHex(second, 16));
}

// Wycheproof AES-CBC with PKCS#5 padding: encrypt the padded message and compare, and decrypt
// every ciphertext; a valid case gives its message, an invalid one fails the padding check or
// the length rule.
TEST_P(AesPaths, WycheproofCbcPkcs5) {
    const auto groups = loadWycheproof("aes_cbc_pkcs5_test.json");
    ASSERT_FALSE(groups.empty());
    int cases = 0;
    for (const auto& g : groups) {
        for (const auto& t : g.tests) {
            const AES aes = keyed(fromHex(t.at("key")));
            const Bytes msg = fromHex(t.at("msg")), ct = fromHex(t.at("ct"));
            Bytes iv = fromHex(t.at("iv"));
            Bytes out(ct.size());
            // An empty ciphertext passes the length rule, so emptiness is tested separately;
            // without that, out.back() below would read from an empty vector.
            bool ok = aes.cryptCBC(false, iv.data(), static_cast<int>(ct.size()), ct.data(), out.data()) && !out.empty();
            if (ok) {
                const unsigned pad = out.back();
                // The upper bounds must hold before the loop runs, because it indexes back from
                // the end by up to pad - 1.
                ok = pad >= 1 && pad <= 16 && pad <= out.size();
                for (unsigned i = 0; ok && i < pad; ++i) ok = out[out.size() - 1 - i] == pad;
                if (ok) out.erase(out.end() - static_cast<std::ptrdiff_t>(pad), out.end());
            }
            const bool valid = t.result == "valid";
            // An invalid case may fail at the length, at the padding, or by giving a different
            // message; each makes the left side false.
            EXPECT_EQ(ok && out == msg, valid) << "tcId " << t.id;
            if (valid) {
                Bytes padded = msg;
                // Adds between 1 and 16 bytes, each equal to the number added. A 5-byte message
                // gets eleven bytes of 0x0b, and a 16-byte message gets a whole block of 0x10.
                padded.insert(padded.end(), 16 - msg.size() % 16, static_cast<unsigned char>(16 - msg.size() % 16));
                Bytes enc(padded.size());
                // The decryption above advanced the IV, so it is read again before encrypting.
                iv = fromHex(t.at("iv"));
                ASSERT_TRUE(aes.cryptCBC(true, iv.data(), static_cast<int>(padded.size()), padded.data(), enc.data()));
                EXPECT_EQ(enc, ct) << "tcId " << t.id;
            }
            ++cases;
        }
    }
    // Guards against a loader that returns groups but few tests, which would otherwise pass almost
    // unchecked.
    EXPECT_GT(cases, 150);
}

INSTANTIATE_TEST_SUITE_P(Path, AesPaths, ::testing::Values(false, true), pathName);

// The two paths on the same random keys, data and cuts give the same bytes and leave the same
// IVs, counters, keystream blocks and offsets.
TEST(AesBothPaths, GiveIdenticalBytes) {
    // Without the instructions both rounds would run the software path and the comparison would
    // prove nothing.
    if (!detail::aesUseInstructions()) FULGOR_SKIP_FOR_MACHINE(fulgortest::MachineLimit::NoAesInstructions);
    for (uint32_t seed = 0; seed < 40; ++seed) {
        const Bytes key = patternBytes(32, seed);
        const unsigned bits = 128 + 64 * (seed % 3);
        // Lengths run from 1 to 300 and are mostly not block multiples: seed 0 gives 1 byte and
        // seed 1 gives 38, of which CBC takes the 32 in whole blocks.
        const Bytes data = patternBytes(1 + (seed * 37) % 300, seed + 100);
        const int blocks = static_cast<int>(data.size() / 16) * 16;
        std::string results[2];
        for (int soft = 0; soft < 2; ++soft) {
            detail::aesForceSoftware(soft == 1);
            AES aes;
            ASSERT_TRUE(aes.setKey(key.data(), bits));
            Bytes iv = patternBytes(16, seed + 200), out(data.size());
            unsigned char stream[16] = {};
            std::string& r = results[soft];
            // Records the whole object, so both paths must store the same key schedules, not
            // merely produce the same ciphertext.
            r += toHex(reinterpret_cast<const unsigned char*>(&aes), sizeof aes);
            for (bool encrypt : {true, false}) {
                ASSERT_TRUE(aes.cryptCBC(encrypt, iv.data(), blocks, data.data(), out.data()));
                r += toHex(out.data(), static_cast<size_t>(blocks)) + toHex(iv);
                // The seed doubles as the starting offset, so values from 16 to 39 also check that
                // both paths treat an offset beyond one block alike. The IV runs on from the CBC
                // call, so an earlier difference spreads into later results.
                const int offset = aes.cryptCFB128(encrypt, static_cast<int>(seed), iv.data(), static_cast<int>(data.size()), data.data(), out.data());
                r += toHex(out) + toHex(iv) + std::to_string(offset);
                aes.cryptCFB8(encrypt, iv.data(), static_cast<int>(data.size()), data.data(), out.data());
                r += toHex(out) + toHex(iv);
            }
            const int offset = aes.cryptCTR(iv.data(), static_cast<int>(seed), stream, static_cast<int>(data.size()), data.data(), out.data());
            r += toHex(out) + toHex(iv) + toHex(stream, 16) + std::to_string(offset);
        }
        detail::aesForceSoftware(false);
        EXPECT_EQ(results[0], results[1]) << "seed " << seed;
    }
}
