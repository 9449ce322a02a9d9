// Buffer pool initialisation: a buffer request before it, first use from many threads at once, the two background threads
// with their names and nice values, and later calls that start nothing. Own process: the pool must
// not be initialised before the test starts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "PoolTestSupport.h"
#include "support/ThreadInfo.h"

namespace {

using Fulgor::AudiobufferPool;
using namespace pooltest;

// Runs first (tests run in the order defined): before any initialisation, releasing a
// system-allocator block frees it at once (there is no Malloc Free thread yet), and retaining or
// releasing null touches nothing.
TEST(PoolInit, ReleaseBeforeInitialisation) {
    ASSERT_EQ(FulgorCommonData.poolRunning.load(), 0);
    void* memory = std::malloc(64);
    ASSERT_NE(memory, nullptr);
    const int32_t header[2] = {1, -1};  // reference count 1, level -1
    std::memcpy(memory, header, sizeof header);
    void* buffer = static_cast<unsigned char*>(memory) + AudiobufferPool::headerBytes;
    AudiobufferPool::retainBuffer(nullptr);
    AudiobufferPool::releaseBuffer(nullptr);
    AudiobufferPool::releaseBuffer(buffer);  // the leak checker fails the run if it stays
    EXPECT_EQ(FulgorCommonData.poolRunning.load(), 0);
    EXPECT_EQ(FulgorCommonData.poolFreeQueueCount.load(), 0u);
}

// Before any initialisation a buffer request answers null and sets nothing up: it may come from
// an audio thread, which must not allocate, map memory or start threads.
TEST(PoolInit, GetBufferBeforeInitialisationAnswersNullAndSetsNothingUp) {
    ASSERT_EQ(FulgorCommonData.poolRunning.load(), 0);
    EXPECT_EQ(AudiobufferPool::getBuffer(1000), nullptr);
    EXPECT_EQ(AudiobufferPool::getBuffer(0), nullptr);
    EXPECT_EQ(FulgorCommonData.poolRunning.load(), 0);
    EXPECT_EQ(FulgorCommonData.poolPageClaims.load(), nullptr);
    EXPECT_EQ(FulgorCommonData.poolChunks[0].load(), nullptr);
    EXPECT_TRUE(fulgortest::threadsNamed("Block Handler").empty());
}

TEST(PoolInit, InitialisesOnceFromManyThreads) {
    ASSERT_EQ(FulgorCommonData.poolRunning.load(), 0);
    ASSERT_EQ(FulgorCommonData.poolPageClaims.load(), nullptr);

    // Half the threads initialise; the other half ask for buffers meanwhile, and get one once the
    // pool is ready (null before).
    constexpr int threads = 8;
    std::atomic<bool> go{false};
    std::vector<void*> buffers(threads, nullptr);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        workers.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            if (t % 2 == 0) {
                void*& buffer = buffers[static_cast<size_t>(t)];
                (void)eventually([&] { return (buffer = AudiobufferPool::getBuffer(1000)) != nullptr; });
            } else {
                AudiobufferPool::initialize();
            }
        });
    }
    go.store(true);
    for (auto& w : workers) w.join();
    for (int t = 0; t < threads; t += 2) {
        EXPECT_NE(buffers[static_cast<size_t>(t)], nullptr);
        AudiobufferPool::releaseBuffer(buffers[static_cast<size_t>(t)]);
    }
    EXPECT_EQ(FulgorCommonData.poolRunning.load(), 1);
    EXPECT_EQ(FulgorCommonData.initLock.load(), 0);
    EXPECT_TRUE(chunkPresent(0));
    // The buffers taken above left less than 16 MiB free for a moment, so the Block Handler may
    // have added chunk 1; nothing beyond it.
    EXPECT_TRUE(capacity() == AudiobufferPool::chunkBytes || capacity() == 2 * AudiobufferPool::chunkBytes);
    for (int slot = 2; slot < 64; slot++) EXPECT_EQ(claim(slot), AudiobufferPool::claimChunkAbsent) << slot;

    // Exactly one of each thread, named and at nice 18.
    ASSERT_TRUE(eventually([] {
        return fulgortest::threadsNamed("Block Handler").size() == 1 &&
               fulgortest::threadsNamed("Malloc Free").size() == 1;
    }));
    for (const char* name : {"Block Handler", "Malloc Free"}) {
        const auto found = fulgortest::threadsNamed(name);
        ASSERT_EQ(found.size(), 1u) << name;
        EXPECT_EQ(found[0].niceValue, 18) << name;
    }

    // A second initialisation neither allocates nor starts threads.
    uint64_t* claims = FulgorCommonData.poolPageClaims.load();
    unsigned char* chunk0 = FulgorCommonData.poolChunks[0].load();
    const size_t threadCount = fulgortest::listThreads().size();
    EXPECT_TRUE(AudiobufferPool::initialize());
    EXPECT_EQ(FulgorCommonData.poolPageClaims.load(), claims);
    EXPECT_EQ(FulgorCommonData.poolChunks[0].load(), chunk0);
    // A thread it started would be listed as soon as it returned.
    EXPECT_EQ(fulgortest::listThreads().size(), threadCount);
    EXPECT_EQ(fulgortest::threadsNamed("Block Handler").size(), 1u);
    EXPECT_EQ(idleProblem(), "");
}

}  // namespace
