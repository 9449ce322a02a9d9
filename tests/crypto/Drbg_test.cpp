// The random byte generator: CTR_DRBG known answers against OpenSSL's CTR-DRBG (AES-256, with
// derivation function, no prediction resistance) fed the same fixed entropy and nonce, the
// request and seed limits, the reseed after 10000 requests, and entropy-source failures.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>

#include "CryptoTestUtil.h"
#include "net/crypto/entropySource.h"
#include "net/crypto/randomByteGenerator.h"

using namespace Fulgor;
using namespace cryptotest;

namespace {

// A fixed entropy source that counts its reads and can be told to fail.
struct FixedEntropy {
    Bytes bytes;  // handed out from the start at every read
    int reads = 0;
    bool fail = false;
    static bool read(void* context, unsigned char* out, size_t n) {
        auto* self = static_cast<FixedEntropy*>(context);
        ++self->reads;
        if (self->fail || n > self->bytes.size()) return false;
        std::memcpy(out, self->bytes.data(), n);
        return true;
    }
};

class Drbg : public ::testing::Test {
protected:
    void use(FixedEntropy* source) {
        override = {FixedEntropy::read, source};
        detail::setEntropyOverride(&override);
    }
    void TearDown() override { detail::setEntropyOverride(nullptr); }
    detail::EntropyOverride override{};
};

// OpenSSL's CTR-DRBG over a TEST-RAND parent that hands out the given entropy and nonce;
// returns the outputs of `requests` generate calls of `length` bytes, or empty on an API failure.
std::vector<Bytes> opensslCtrDrbg(const Bytes& entropy, const Bytes& nonce, const Bytes& personalisation,
                                  int requests, size_t length) {
    std::vector<Bytes> outputs;
    EVP_RAND* testRand = EVP_RAND_fetch(nullptr, "TEST-RAND", nullptr);
    EVP_RAND* ctrRand = EVP_RAND_fetch(nullptr, "CTR-DRBG", nullptr);
    EVP_RAND_CTX* parent = testRand ? EVP_RAND_CTX_new(testRand, nullptr) : nullptr;
    EVP_RAND_CTX* drbg = (ctrRand && parent) ? EVP_RAND_CTX_new(ctrRand, parent) : nullptr;
    bool ok = drbg != nullptr;
    if (ok) {
        unsigned strength = 256;
        OSSL_PARAM p[4];
        p[0] = OSSL_PARAM_construct_uint(OSSL_RAND_PARAM_STRENGTH, &strength);
        p[1] = OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_ENTROPY, const_cast<unsigned char*>(entropy.data()), entropy.size());
        p[2] = OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_NONCE, const_cast<unsigned char*>(nonce.data()), nonce.size());
        p[3] = OSSL_PARAM_construct_end();
        ok = EVP_RAND_CTX_set_params(parent, p) && EVP_RAND_instantiate(parent, strength, 0, nullptr, 0, nullptr);
    }
    if (ok) {
        // A null personalisation makes OpenSSL use a default text of its own; an empty one must
        // be passed as a non-null pointer of length 0.
        static const unsigned char none = 0;
        const unsigned char* text = personalisation.empty() ? &none : personalisation.data();
        char cipher[] = "AES-256-CTR";
        int useDf = 1;
        OSSL_PARAM p[3];
        p[0] = OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_CIPHER, cipher, 0);
        p[1] = OSSL_PARAM_construct_int(OSSL_DRBG_PARAM_USE_DF, &useDf);
        p[2] = OSSL_PARAM_construct_end();
        ok = EVP_RAND_CTX_set_params(drbg, p) &&
             EVP_RAND_instantiate(drbg, 256, 0, text, personalisation.size(), nullptr);
    }
    for (int i = 0; ok && i < requests; ++i) {
        Bytes out(length);
        ok = EVP_RAND_generate(drbg, out.data(), out.size(), 256, 0, nullptr, 0);
        outputs.push_back(out);
    }
    if (!ok) outputs.clear();
    EVP_RAND_CTX_free(drbg);
    EVP_RAND_CTX_free(parent);
    EVP_RAND_free(ctrRand);
    EVP_RAND_free(testRand);
    return outputs;
}

}  // namespace

// Known answers: the same entropy input, nonce and personalisation through OpenSSL and through
// ours (whose entropy read is the entropy input followed by the nonce) for several seeds,
// personalisation lengths and request sizes.
TEST_F(Drbg, MatchesOpensslCtrDrbgKnownAnswers) {
    for (uint32_t seed = 0; seed < 12; ++seed) {
        const Bytes entropy = patternBytes(32, seed), nonce = patternBytes(16, seed + 50);
        const Bytes personalisation = patternBytes((seed * 7) % 40, seed + 99);
        const size_t length = 1 + (seed * 97) % 200;
        const std::vector<Bytes> expected = opensslCtrDrbg(entropy, nonce, personalisation, 3, length);
        ASSERT_EQ(expected.size(), 3u) << "OpenSSL CTR-DRBG unavailable";

        FixedEntropy source;
        source.bytes = entropy;
        source.bytes.insert(source.bytes.end(), nonce.begin(), nonce.end());
        use(&source);
        randomByteGenerator rbg;
        ASSERT_TRUE(rbg.init(personalisation.data(), static_cast<int>(personalisation.size()), 48));
        for (int i = 0; i < 3; ++i) {
            Bytes out(length);
            ASSERT_EQ(rbg.generate(out.data(), static_cast<int>(length)), 0);
            EXPECT_EQ(toHex(out), toHex(expected[i])) << "seed " << seed << " request " << i;
        }
    }
}

TEST_F(Drbg, RequestLimits) {
    FixedEntropy source;
    source.bytes = patternBytes(64, 1);
    use(&source);
    randomByteGenerator rbg;
    ASSERT_TRUE(rbg.init(nullptr, 0, 64));
    Bytes out(1025, 0xA5);
    EXPECT_EQ(rbg.generate(out.data(), 1024), 0);
    const randomByteGenerator before = rbg;
    std::fill(out.begin(), out.end(), 0xA5);
    EXPECT_EQ(rbg.generate(out.data(), 1025), -1);
    EXPECT_EQ(out, Bytes(1025, 0xA5));
    EXPECT_EQ(std::memcmp(&before, &rbg, sizeof rbg), 0);
}

// An empty request still moves the state on: the next output differs from what it would have been.
TEST_F(Drbg, EmptyRequestMovesTheStateOn) {
    FixedEntropy source;
    source.bytes = patternBytes(64, 2);
    use(&source);
    randomByteGenerator a, b;
    ASSERT_TRUE(a.init(nullptr, 0, 48));
    ASSERT_TRUE(b.init(nullptr, 0, 48));
    unsigned char x[32], y[32];
    EXPECT_EQ(a.generate(x, 0), 0);
    EXPECT_EQ(a.generate(x, 32), 0);
    EXPECT_EQ(b.generate(y, 32), 0);
    EXPECT_NE(toHex(x, 32), toHex(y, 32));
}

TEST_F(Drbg, ReseedsBeforeRequest10001) {
    FixedEntropy source;
    source.bytes = patternBytes(64, 3);
    use(&source);
    randomByteGenerator rbg;
    ASSERT_TRUE(rbg.init(nullptr, 0, 48));
    EXPECT_EQ(source.reads, 1);
    unsigned char out[16];
    for (int i = 1; i <= 10000; ++i) ASSERT_EQ(rbg.generate(out, 16), 0);
    EXPECT_EQ(source.reads, 1);  // request 10000 did not reseed
    // Request 10001 must reseed first; with a failing source it fails and writes nothing.
    source.fail = true;
    unsigned char untouched[16];
    std::memset(untouched, 0x5A, sizeof untouched);
    EXPECT_EQ(rbg.generate(untouched, 16), -1);
    EXPECT_EQ(toHex(untouched, 16), "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a");
    source.fail = false;
    EXPECT_EQ(rbg.generate(out, 16), 0);
    EXPECT_EQ(source.reads, 3);
    EXPECT_EQ(rbg.reseedCounter, 2);
}

TEST_F(Drbg, SeedLimitsAndFailingSource) {
    FixedEntropy source;
    source.bytes = patternBytes(64, 4);
    use(&source);
    const Bytes personalisation = patternBytes(400, 5);
    randomByteGenerator rbg;
    EXPECT_FALSE(rbg.init(nullptr, 0, 65));
    EXPECT_FALSE(rbg.init(personalisation.data(), 321, 64));
    EXPECT_TRUE(rbg.init(personalisation.data(), 320, 64));
    // Too little entropy for the 256-bit strength would make the output guessable.
    EXPECT_FALSE(rbg.init(nullptr, 0, 0));
    EXPECT_FALSE(rbg.init(nullptr, 0, 31));
    EXPECT_TRUE(rbg.init(nullptr, 0, 32));
    source.fail = true;
    EXPECT_FALSE(rbg.init(nullptr, 0, 48));
    EXPECT_FALSE(rbgReseed(&rbg, nullptr, 0));
}

// The kernel source: two generators with the same personalisation differ.
TEST(DrbgKernel, TwoGeneratorsDiffer) {
    const unsigned char text[] = "same personalisation";
    randomByteGenerator a, b;
    ASSERT_TRUE(a.init(text, sizeof text, 48));
    ASSERT_TRUE(b.init(text, sizeof text, 48));
    unsigned char x[64], y[64];
    ASSERT_EQ(a.generate(x, 64), 0);
    ASSERT_EQ(b.generate(y, 64), 0);
    EXPECT_NE(toHex(x, 64), toHex(y, 64));
}
