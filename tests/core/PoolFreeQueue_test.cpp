// The free queue and the "Malloc Free" thread: system-allocator blocks (negative header level)
// are freed by that thread after their last release, and a full queue is never overwritten.
// Own process: it adjusts the queue's process-wide counters. Under ASan a block freed twice or
// never freed fails the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "PoolTestSupport.h"

namespace {

using Fulgor::AudiobufferPool;
using namespace pooltest;

// A block from the system allocator dressed as a pool buffer: header level -1, count 1.
void* systemBlock() {
    void* memory = nullptr;
    if (posix_memalign(&memory, 16, 4096) != 0) return nullptr;
    std::memset(memory, 0, 4096);
    int32_t header[2] = {1, -1};
    std::memcpy(memory, header, sizeof header);
    return static_cast<unsigned char*>(memory) + AudiobufferPool::headerBytes;
}

class PoolFreeQueue : public ::testing::Test {
protected:
    static void SetUpTestSuite() { AudiobufferPool::initialize(); }
};

TEST_F(PoolFreeQueue, LastReleaseQueuesTheBlockForTheFreeThread) {
    void* block = systemBlock();
    ASSERT_NE(block, nullptr);
    AudiobufferPool::retainBuffer(block);
    const uint32_t countBefore = FulgorCommonData.poolFreeQueueCount.load();
    AudiobufferPool::releaseBuffer(block);
    EXPECT_EQ(FulgorCommonData.poolFreeQueueCount.load(), countBefore);  // still referenced
    AudiobufferPool::releaseBuffer(block);
    EXPECT_EQ(FulgorCommonData.poolFreeQueueCount.load(), countBefore + 1);

    void** queue = FulgorCommonData.poolFreeQueue.load();
    const uint32_t slot = countBefore % FulgorCommonDataRecord::poolFreeQueueSlots;
    ASSERT_TRUE(eventually([&] { return std::atomic_ref<void*>(queue[slot]).load() == nullptr; }));
    EXPECT_TRUE(eventually([] { return FulgorCommonData.poolFreeQueuePending.load() == 0; }));
}

TEST_F(PoolFreeQueue, ManyBlocksFromManyReleases) {
    const uint32_t countBefore = FulgorCommonData.poolFreeQueueCount.load();
    constexpr int blocks = 3000;
    for (int i = 0; i < blocks; i++) AudiobufferPool::releaseBuffer(systemBlock());
    EXPECT_EQ(FulgorCommonData.poolFreeQueueCount.load(), countBefore + blocks);
    EXPECT_TRUE(eventually([] { return FulgorCommonData.poolFreeQueuePending.load() == 0; }));
}

TEST_F(PoolFreeQueue, FullQueueIsNeverOverwritten) {
    // Pretend every slot is waiting: the release must not take a slot (it would overwrite a
    // waiting block); the block is freed by the releasing thread instead of being lost.
    FulgorCommonData.poolFreeQueuePending.fetch_add(FulgorCommonDataRecord::poolFreeQueueSlots);
    const uint32_t writeBefore = FulgorCommonData.poolFreeQueueWriteIndex.load();
    const uint32_t countBefore = FulgorCommonData.poolFreeQueueCount.load();
    AudiobufferPool::releaseBuffer(systemBlock());
    EXPECT_EQ(FulgorCommonData.poolFreeQueueWriteIndex.load(), writeBefore);
    EXPECT_EQ(FulgorCommonData.poolFreeQueueCount.load(), countBefore);
    FulgorCommonData.poolFreeQueuePending.fetch_sub(FulgorCommonDataRecord::poolFreeQueueSlots);
    EXPECT_EQ(FulgorCommonData.poolFreeQueuePending.load(), 0u);

    // The queue works normally again.
    AudiobufferPool::releaseBuffer(systemBlock());
    EXPECT_EQ(FulgorCommonData.poolFreeQueueCount.load(), countBefore + 1);
    EXPECT_TRUE(eventually([] { return FulgorCommonData.poolFreeQueuePending.load() == 0; }));
}

}  // namespace
