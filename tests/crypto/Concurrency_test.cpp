// Threads: one keyed AES object used by several threads at once (each with its own IV and
// buffers), the processor tests of AES and SHA-256 raced on first use, and generators and
// hashers of their own per thread. Runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "CryptoTestUtil.h"
#include "net/crypto/AES.h"
#include "net/crypto/hasher.h"
#include "net/crypto/randomByteGenerator.h"

using namespace Fulgor;
using namespace cryptotest;

TEST(CryptoThreads, SharedKeyOwnStreams) {
    constexpr int kThreads = 4;
    const Bytes key = patternBytes(32, 1), data = patternBytes(4096, 2);
    // The first AES and SHA use of this process happens on the threads below, all at once.
    AES aes;
    std::vector<std::thread> threads;
    std::vector<std::string> results(kThreads);
    std::vector<Bytes> randoms(kThreads);
    bool keyed = false;
    std::thread keyer([&] { keyed = aes.setKey(key.data(), 256); });
    keyer.join();
    ASSERT_TRUE(keyed);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Bytes iv(16, static_cast<unsigned char>(t)), out(data.size()), back(data.size());
            (void)aes.cryptCBC(true, iv.data(), static_cast<int>(data.size()), data.data(), out.data());
            Bytes iv2(16, static_cast<unsigned char>(t));
            (void)aes.cryptCBC(false, iv2.data(), static_cast<int>(out.size()), out.data(), back.data());
            unsigned char digest[32];
            (void)simpleHash(SHA256, static_cast<unsigned>(back.size()), back.data(), digest);
            results[static_cast<size_t>(t)] = toHex(digest, 32);
            randomByteGenerator rbg;
            randoms[static_cast<size_t>(t)].resize(64);
            if (rbg.init(nullptr, 0, 48)) (void)rbg.generate(randoms[static_cast<size_t>(t)].data(), 64);
        });
    }
    for (auto& th : threads) th.join();
    unsigned char expected[32];
    (void)simpleHash(SHA256, static_cast<unsigned>(data.size()), data.data(), expected);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(results[static_cast<size_t>(t)], toHex(expected, 32)) << t;
    EXPECT_NE(randoms[0], randoms[1]);
}
