// Buffer pool, single-threaded: sizes and levels, page placement, reference counting.
// Own process: it relies on the pool starting idle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "PoolTestSupport.h"

namespace {

using Fulgor::AudiobufferPool;
using namespace pooltest;

class PoolEdge : public ::testing::Test {
protected:
    static void SetUpTestSuite() { AudiobufferPool::initialize(); }
    void TearDown() override { EXPECT_EQ(idleProblem(), ""); }
};

TEST_F(PoolEdge, SizesMapToLevels) {
    struct Case {
        unsigned int size;
        int level;  // -1: null
    } cases[] = {
        {0, 9},          {1, 9},          {32736, 9},      {32737, 8},       {65504, 8},
        {65505, 7},      {1048544, 4},    {8388576, 1},    {8388577, 0},     {16777184, 0},
        {16777185, -1},  {16777216, -1},  {0x7FFFFFE0u, -1}, {0x80000000u, -1},
        // Sizes whose header would wrap a 32-bit sum to a small request.
        {0xFFFFFFE0u, -1}, {0xFFFFFFFFu, -1},
    };
    for (const Case& c : cases) {
        void* buffer = AudiobufferPool::getBuffer(c.size);
        if (c.level < 0) {
            EXPECT_EQ(buffer, nullptr) << c.size;
            continue;
        }
        ASSERT_NE(buffer, nullptr) << c.size;
        EXPECT_EQ(levelOf(buffer), c.level) << c.size;
        EXPECT_EQ(referenceCount(buffer), 1);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % 16, 0u);
        EXPECT_EQ(claim(pageIndexOf(buffer)), AudiobufferPool::claimWholeBuffer);
        const int chunk = chunkOf(buffer);
        ASSERT_GE(chunk, 0);
        // The payload fits in its page.
        const auto* base = FulgorCommonData.poolChunks[chunk].load();
        const size_t offset = static_cast<size_t>(static_cast<unsigned char*>(buffer) - base) - 32;
        EXPECT_EQ(offset % AudiobufferPool::pageSizeBytesInLevel[c.level], 0u);
        EXPECT_LE(offset + 32 + c.size, static_cast<size_t>(AudiobufferPool::chunkBytes));
        AudiobufferPool::releaseBuffer(buffer);
    }
}

TEST_F(PoolEdge, ConsecutiveBuffersFromAnIdlePool) {
    for (unsigned int size : {0u, 32737u, 500000u, 5000000u}) {
        void* first = AudiobufferPool::getBuffer(size);
        void* second = AudiobufferPool::getBuffer(size);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        const int level = levelOf(first);
        EXPECT_EQ(chunkOf(first), 0);
        EXPECT_EQ(chunkOf(second), 0);
        EXPECT_EQ(static_cast<unsigned char*>(first), FulgorCommonData.poolChunks[0].load() + 32) << size;
        EXPECT_EQ(static_cast<unsigned char*>(second) - static_cast<unsigned char*>(first),
                  AudiobufferPool::pageSizeBytesInLevel[level])
            << size;
        EXPECT_EQ(pageIndexOf(second) - pageIndexOf(first), 1);
        AudiobufferPool::releaseBuffer(first);
        AudiobufferPool::releaseBuffer(second);
    }
}

TEST_F(PoolEdge, AncestorsCountTheBuffer) {
    void* buffer = AudiobufferPool::getBuffer(100);  // level 9, first page of chunk 0
    ASSERT_NE(buffer, nullptr);
    for (int level = 0; level < 9; level++) {
        const int32_t index = AudiobufferPool::levelStartIndex[level];  // page 0 of the level
        EXPECT_EQ(claim(index), 1) << level;
        EXPECT_EQ(use(index), 32768) << level;
    }
    EXPECT_EQ(claim(AudiobufferPool::levelStartIndex[9]), AudiobufferPool::claimWholeBuffer);
    EXPECT_EQ(use(AudiobufferPool::levelStartIndex[9]), 0);  // not its own page
    AudiobufferPool::releaseBuffer(buffer);
}

TEST_F(PoolEdge, WholeChunkBufferCountsAsUsed) {
    void* whole = AudiobufferPool::getBuffer(AudiobufferPool::largestPayloadBytes);
    ASSERT_NE(whole, nullptr);
    const int chunk = chunkOf(whole);
    EXPECT_EQ(use(chunk), AudiobufferPool::chunkBytes);
    EXPECT_EQ(claim(chunk), AudiobufferPool::claimWholeBuffer);
    // Nothing else fits in that chunk while it is held.
    void* small = AudiobufferPool::getBuffer(10);
    if (small != nullptr) {
        EXPECT_NE(chunkOf(small), chunk);
    }
    AudiobufferPool::releaseBuffer(small);
    AudiobufferPool::releaseBuffer(whole);
    EXPECT_EQ(use(chunk), 0);
}

TEST_F(PoolEdge, ReferenceCounting) {
    void* buffer = AudiobufferPool::getBuffer(1000);
    ASSERT_NE(buffer, nullptr);
    const int32_t page = pageIndexOf(buffer);
    AudiobufferPool::retainBuffer(buffer);
    EXPECT_EQ(referenceCount(buffer), 2);
    AudiobufferPool::releaseBuffer(buffer);
    EXPECT_EQ(claim(page), AudiobufferPool::claimWholeBuffer);  // still held
    AudiobufferPool::releaseBuffer(buffer);
    EXPECT_EQ(claim(page), 0);  // returned at the second release
    AudiobufferPool::retainBuffer(nullptr);
    AudiobufferPool::releaseBuffer(nullptr);
}

TEST_F(PoolEdge, FirstFitReusesReleasedPages) {
    std::vector<void*> buffers;
    for (int i = 0; i < 6; i++) buffers.push_back(AudiobufferPool::getBuffer(20000));
    void* third = buffers[2];
    AudiobufferPool::releaseBuffer(third);
    void* again = AudiobufferPool::getBuffer(20000);
    EXPECT_EQ(again, third);  // the lowest free page wins
    buffers[2] = again;
    // A 64 KiB request skips the pairs that hold a 32 KiB buffer.
    void* larger = AudiobufferPool::getBuffer(40000);
    ASSERT_NE(larger, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(larger) - FulgorCommonData.poolChunks[0].load() - 32, 3 * 65536);
    AudiobufferPool::releaseBuffer(larger);
    for (void* b : buffers) AudiobufferPool::releaseBuffer(b);
}

TEST_F(PoolEdge, PagesClaimedInOtherWordsAreNeverGranted) {
    // A page at the start of chunk 0 is held claimed, as another thread's buffer (or a claim
    // under way) would hold it; every level must then be granted the first page past it,
    // whichever claim word the two pages live in.
    const int heldLevels[] = {9, 7, 6, 5, 3, 2, 1};
    auto* chunk0 = FulgorCommonData.poolChunks[0].load();
    for (int heldLevel : heldLevels) {
        const poolclaims::Slot held = poolclaims::slotOf(heldLevel, 0);
        claimWord(held.word()).fetch_add(poolclaims::nodeBit(held.node));
        ASSERT_EQ(claim(AudiobufferPool::levelStartIndex[heldLevel]), AudiobufferPool::claimWholeBuffer);
        const int32_t heldBytes = AudiobufferPool::pageSizeBytesInLevel[heldLevel];
        for (int level = 0; level < AudiobufferPool::numLevels; level++) {
            const int32_t pageBytes = AudiobufferPool::pageSizeBytesInLevel[level];
            void* buffer = AudiobufferPool::getBuffer(static_cast<unsigned int>(pageBytes) - 32);
            const int32_t firstPast = std::max(heldBytes, pageBytes);
            if (firstPast < AudiobufferPool::chunkBytes) {
                ASSERT_NE(buffer, nullptr) << heldLevel << " " << level;
                EXPECT_EQ(static_cast<unsigned char*>(buffer) - 32 - chunk0, firstPast) << heldLevel << " " << level;
            } else if (buffer != nullptr) {
                EXPECT_NE(chunkOf(buffer), 0) << heldLevel << " " << level;
            }
            AudiobufferPool::releaseBuffer(buffer);
        }
        // Released as the pool releases: the bit, then the full marks of its regions.
        claimWord(held.word()).fetch_sub(poolclaims::nodeBit(held.node));
        claimWord(poolclaims::fullHintBase + held.chunk).fetch_and(~poolclaims::regionsOf(held));
    }
}

TEST_F(PoolEdge, FullRegionIsPassedByAndReopenedByARelease) {
    // 64 pages of 32 KiB fill the first 2 MiB region; the next request marks it full and goes
    // on to the second region. Releasing a page in the first region unmarks it, and first fit
    // finds that page again.
    auto* chunk0 = FulgorCommonData.poolChunks[0].load();
    std::vector<void*> region0;
    for (int i = 0; i < 64; i++) region0.push_back(AudiobufferPool::getBuffer(100));
    void* next = AudiobufferPool::getBuffer(100);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(next) - 32 - chunk0, 2 * 1048576);
    EXPECT_EQ(claimWord(poolclaims::fullHintBase).load(), 1u);

    AudiobufferPool::releaseBuffer(region0[37]);
    EXPECT_EQ(claimWord(poolclaims::fullHintBase).load(), 0u);
    void* again = AudiobufferPool::getBuffer(100);
    EXPECT_EQ(again, region0[37]);
    region0[37] = again;
    AudiobufferPool::releaseBuffer(next);
    for (void* b : region0) AudiobufferPool::releaseBuffer(b);
}

TEST_F(PoolEdge, FillsAChunkThenReturnsNullOrAnotherChunk) {
    // From an idle pool, 512 pages of 32 KiB fill chunk 0, each page once; the 513th comes from a
    // chunk the Block Handler added, or is null when it has not added one yet.
    std::vector<void*> buffers;
    for (int i = 0; i < 512; i++) {
        void* b = AudiobufferPool::getBuffer(32736);
        ASSERT_NE(b, nullptr);
        buffers.push_back(b);
    }
    std::vector<bool> seen(512, false);
    for (void* b : buffers) {
        ASSERT_EQ(chunkOf(b), 0);
        const auto page = (static_cast<unsigned char*>(b) - FulgorCommonData.poolChunks[0].load()) / 32768;
        EXPECT_FALSE(seen[static_cast<size_t>(page)]);
        seen[static_cast<size_t>(page)] = true;
    }
    EXPECT_EQ(use(0), AudiobufferPool::chunkBytes);
    void* extra = AudiobufferPool::getBuffer(100);
    if (extra != nullptr) {
        EXPECT_NE(chunkOf(extra), 0);
    }
    AudiobufferPool::releaseBuffer(extra);
    for (void* b : buffers) AudiobufferPool::releaseBuffer(b);
}

}  // namespace
