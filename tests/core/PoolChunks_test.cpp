// The "Block Handler" thread: chunks are added below 16 MiB free and given back above 32 MiB,
// never chunk 0 and never a chunk with a live buffer; a claim withdrawing from an absent chunk
// while it is added cannot leave it unusable; chunks are mapped ahead of use. Own process: it
// relies on the pool's chunk layout.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "PoolTestSupport.h"

namespace {

using Fulgor::AudiobufferPool;
using namespace pooltest;
using namespace std::chrono_literals;

constexpr int32_t MiB = 1048576;
constexpr unsigned int wholeChunk = AudiobufferPool::largestPayloadBytes;

class PoolChunks : public ::testing::Test {
protected:
    static void SetUpTestSuite() { AudiobufferPool::initialize(); }
};

// Pages of the chunk in a slot that the system has not mapped yet (a thread writing there would
// fault), or -1 when mincore cannot tell.
long unmappedPages(int slot) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<uintptr_t>(FulgorCommonData.poolChunks[slot].load()) & ~(page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(FulgorCommonData.poolChunks[slot].load()) + AudiobufferPool::chunkBytes;
    std::vector<unsigned char> resident((end - start + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(start), end - start, resident.data()) != 0) return -1;
    long unmapped = 0;
    for (unsigned char r : resident) unmapped += (r & 1) == 0;
    return unmapped;
}

// The first slot without a chunk (64: none): the one the Block Handler fills next.
int firstAbsentChunk() {
    int slot = 1;
    while (slot < 64 && chunkPresent(slot)) slot++;
    return slot;
}

// Takes whole-chunk buffers until the Block Handler has added a chunk in `slot`; the buffers taken,
// for the caller to release.
std::vector<void*> useUpChunksUntilPresent(int slot) {
    std::vector<void*> held;
    for (int i = 0; i < 64 && !chunkPresent(slot); i++) {
        void* whole = nullptr;
        if (eventually([&] { return (whole = AudiobufferPool::getBuffer(wholeChunk)) != nullptr; }, 2000ms)) {
            held.push_back(whole);
        }
    }
    return held;
}

TEST_F(PoolChunks, ThresholdsAndLiveBuffers) {
    // Idle pool: exactly 16 MiB free, so no chunk is added.
    ASSERT_TRUE(blockHandlerRested());
    EXPECT_EQ(capacity(), 16 * MiB);
    EXPECT_FALSE(chunkPresent(1));

    // A whole-chunk buffer counts as used: 0 free, so the Block Handler adds chunk 1.
    void* a = AudiobufferPool::getBuffer(wholeChunk);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(chunkOf(a), 0);
    ASSERT_TRUE(eventually([] { return capacity() == 32 * MiB; }));
    EXPECT_TRUE(chunkPresent(1));

    void* b = nullptr;
    ASSERT_TRUE(eventually([&] { return (b = AudiobufferPool::getBuffer(wholeChunk)) != nullptr; }));
    EXPECT_EQ(chunkOf(b), 1);
    ASSERT_TRUE(eventually([] { return capacity() == 48 * MiB; }));
    void* c = AudiobufferPool::getBuffer(100);  // 32 KiB in chunk 2
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(chunkOf(c), 2);
    ASSERT_TRUE(eventually([] { return capacity() == 64 * MiB; }));  // free fell below 16 MiB

    // Free now 64 MiB - 32 KiB: chunks go from slot 63 down, skipping chunk 2 (live buffer) until
    // no more than 32 MiB is free: chunk 3 and chunk 1 go, chunks 0 and 2 stay.
    AudiobufferPool::releaseBuffer(a);
    AudiobufferPool::releaseBuffer(b);
    ASSERT_TRUE(eventually([] { return capacity() == 32 * MiB; }));
    ASSERT_TRUE(blockHandlerRested());  // and it stays there
    EXPECT_EQ(capacity(), 32 * MiB);
    EXPECT_TRUE(chunkPresent(0));
    EXPECT_FALSE(chunkPresent(1));
    EXPECT_TRUE(chunkPresent(2));
    EXPECT_FALSE(chunkPresent(3));
    EXPECT_EQ(claim(1), AudiobufferPool::claimChunkAbsent);
    EXPECT_EQ(claim(2), 1);

    // Free exactly 32 MiB once c is gone: nothing is freed, chunk 0 is never freed.
    AudiobufferPool::releaseBuffer(c);
    ASSERT_TRUE(blockHandlerRested());
    EXPECT_EQ(capacity(), 32 * MiB);
    EXPECT_TRUE(chunkPresent(0));
    EXPECT_TRUE(chunkPresent(2));
    EXPECT_EQ(idleProblem(), "");
}

TEST_F(PoolChunks, ClaimWithdrawingFromAnAbsentChunkWhileItIsAdded) {
    // Find an absent slot the Block Handler will fill next, and hold what a claim that read the
    // chunk as present just before it was freed holds until it withdraws: its bits in a bottom
    // word (here all of the chunk's last 256 KiB).
    const int slot = firstAbsentChunk();
    ASSERT_LT(slot, 64);
    ASSERT_EQ(claim(slot), AudiobufferPool::claimChunkAbsent);
    const uint64_t leaves = 0xFFull << 7;
    auto bottom = claimWord(poolclaims::wordIndex(2, slot, 63));
    bottom.fetch_add(leaves);

    // Use up every present chunk so that the Block Handler adds chunks, the held slot first.
    std::vector<void*> held = useUpChunksUntilPresent(slot);
    ASSERT_TRUE(eventually([&] { return chunkPresent(slot); }));
    bottom.fetch_sub(leaves);  // the claim withdraws
    EXPECT_EQ(claim(slot), 0) << "the new chunk must be usable";
    EXPECT_EQ(bottom.load(), 0u);

    void* inNewChunk = nullptr;
    ASSERT_TRUE(eventually([&] {
        void* b = AudiobufferPool::getBuffer(wholeChunk);
        if (b != nullptr && chunkOf(b) == slot) {
            inNewChunk = b;
            return true;
        }
        if (b != nullptr) held.push_back(b);
        return false;
    }));
    AudiobufferPool::releaseBuffer(inNewChunk);
    for (void* b : held) AudiobufferPool::releaseBuffer(b);
    ASSERT_TRUE(eventually([] { return capacity() <= 32 * MiB; }));
    EXPECT_EQ(idleProblem(), "");
}

// Buffers are filled on the audio thread and the reading threads: the first write to a page the
// system has not mapped would stop them for a fault, for milliseconds on a busy machine.
TEST_F(PoolChunks, ChunksAreMappedAheadOfUse) {
    ASSERT_TRUE(chunkPresent(0));
    EXPECT_EQ(unmappedPages(0), 0) << "chunk 0, made by the pool's initialisation";

    const int slot = firstAbsentChunk();
    ASSERT_LT(slot, 64);
    std::vector<void*> held = useUpChunksUntilPresent(slot);
    ASSERT_TRUE(eventually([&] { return chunkPresent(slot); }));
    EXPECT_EQ(unmappedPages(slot), 0) << "chunk " << slot << ", added by the Block Handler";
    for (void* b : held) AudiobufferPool::releaseBuffer(b);
    ASSERT_TRUE(eventually([] { return capacity() <= 32 * MiB; }));
}

}  // namespace
