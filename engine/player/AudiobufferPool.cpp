// see AudiobufferPool.h
#include "player/AudiobufferPool.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "foundation/CommonData.h"
#include "foundation/InternalThread.h"
#include "foundation/MemoryFence.h"

namespace Fulgor {
namespace {

using Pool = AudiobufferPool;

constexpr int32_t minimumFreeBytes = 16777216;  // keep at least 16 MiB free...
constexpr int32_t maximumFreeBytes = 33554432;  // ...and give back memory beyond 32 MiB
constexpr uint32_t freeQueueSlots = FulgorCommonDataRecord::poolFreeQueueSlots;
constexpr auto initLockRetry = std::chrono::milliseconds(100);
constexpr auto blockHandlerIdleSleep = std::chrono::milliseconds(50);
constexpr auto freeThreadPeriod = std::chrono::milliseconds(100);

static_assert(Pool::levelStartIndex[Pool::numLevels] == FulgorCommonDataRecord::numPageTableEntries);
static_assert(Pool::chunkBytes == FulgorCommonDataRecord::poolChunkBytes);
static_assert(Pool::pageSizeBytesInLevel[Pool::numLevels - 1] % 16 == 0);

struct BufferHeader {
    int32_t referenceCount;
    int32_t level;
    int32_t* claimEntry;
    unsigned char spare[16];
};
static_assert(sizeof(BufferHeader) == Pool::headerBytes);

BufferHeader* headerOf(void* buffer) {
    return reinterpret_cast<BufferHeader*>(static_cast<unsigned char*>(buffer) - Pool::headerBytes);
}

std::atomic_ref<int32_t> claimAt(int32_t* claims, int32_t index) { return std::atomic_ref<int32_t>(claims[index]); }
std::atomic_ref<int32_t> useAt(int32_t* uses, int32_t index) { return std::atomic_ref<int32_t>(uses[index]); }

// Chunks and tables start on a cache line: every level of the page tables then starts on one
// too (levelStartIndex times 4 bytes is a multiple of 256).
void* allocateAligned(size_t bytes) {
    void* memory = nullptr;
    if (posix_memalign(&memory, 64, bytes) != 0) return nullptr;
    return memory;
}

void* allocateOrAbort(size_t bytes) {
    void* memory = allocateAligned(bytes);
    if (memory == nullptr) std::abort();
    return memory;
}

// Deepest level whose page holds totalBytes (header included).
unsigned int levelFor(uint32_t totalBytes) {
    unsigned int level = Pool::numLevels - 1;
    while (level > 0 && static_cast<uint32_t>(Pool::pageSizeBytesInLevel[level]) < totalBytes) level--;
    return level;
}

void queueForFreeing(BufferHeader* block) {
    FulgorCommonDataRecord& common = FulgorCommonData;
    void** queue = common.poolFreeQueue.load(std::memory_order_acquire);
    if (queue == nullptr) {  // no pool and no Malloc Free thread yet (flat interface callers)
        std::free(block);
        return;
    }
    // Reserve room first: with at most poolFreeQueueSlots blocks reserved or waiting, the slot we
    // get has been emptied by the Malloc Free thread, so a waiting block is never overwritten.
    if (common.poolFreeQueuePending.fetch_add(1) >= freeQueueSlots) {
        common.poolFreeQueuePending.fetch_sub(1);
        std::free(block);  // queue full: the only way left to neither lose nor overwrite
        return;
    }
    const uint32_t slot = common.poolFreeQueueWriteIndex.fetch_add(1) % freeQueueSlots;
    std::atomic_ref<void*>(queue[slot]).store(block);
    common.poolFreeQueueCount.fetch_add(1);
}

// A claimed page's size into the use entries of its ancestors. A whole-chunk buffer counts in
// its own level-0 use entry: the Block Handler must see that chunk as used.
void claimAncestorsUse(int32_t* uses, int level, int page) {
    const int32_t pageSize = Pool::pageSizeBytesInLevel[level];
    if (level == 0) useAt(uses, page).fetch_add(pageSize, std::memory_order_seq_cst);
    for (int up = level - 1; up >= 0; up--) {
        page >>= 1;
        useAt(uses, Pool::levelStartIndex[up] + page).fetch_add(pageSize, std::memory_order_seq_cst);
    }
}

void* startBlockHandler(void*) { return blockHandlerThread(nullptr); }
void* startFreeThread(void*) { return freeThread(nullptr); }

}  // namespace

bool AudiobufferPool::initialize() {
    FulgorCommonDataRecord& common = FulgorCommonData;
    for (;;) {
        int32_t expected = 0;
        if (common.initLock.compare_exchange_strong(expected, 1)) break;
        std::this_thread::sleep_for(initLockRetry);
    }
    int32_t notRunning = 0;
    if (common.poolRunning.compare_exchange_strong(notRunning, 1)) {
        constexpr size_t tableBytes = sizeof(int32_t) * FulgorCommonDataRecord::numPageTableEntries;
        auto* claims = static_cast<int32_t*>(allocateOrAbort(tableBytes));
        auto* uses = static_cast<int32_t*>(allocateOrAbort(tableBytes));
        auto* chunk0 = static_cast<unsigned char*>(allocateOrAbort(chunkBytes));
        auto* queue = static_cast<void**>(allocateOrAbort(sizeof(void*) * freeQueueSlots));
        common.poolCapacityBytes.store(chunkBytes);
        std::memset(queue, 0, sizeof(void*) * freeQueueSlots);
        std::memset(claims, 0, tableBytes);
        std::memset(uses, 0, tableBytes);
        for (int slot = 1; slot < FulgorCommonDataRecord::numPoolChunks; slot++) {
            common.poolChunks[slot].store(nullptr);
            claims[slot] = claimChunkAbsent;
        }
        common.poolChunks[0].store(chunk0);
        // Publish the tables only once they are complete: getBuffer takes a non-null claim table
        // as the sign that the pool is ready (poolRunning turns 1 before anything is allocated).
        common.poolFreeQueue.store(queue, std::memory_order_release);
        common.poolPageUse.store(uses, std::memory_order_release);
        common.poolPageClaims.store(claims, std::memory_order_release);
        fullMemoryFence();
        createInternalThread(startBlockHandler, nullptr);
        createInternalThread(startFreeThread, nullptr);
    }
    common.initLock.exchange(0);
    return true;
}

int32_t* AudiobufferPool::allocatePage(int firstIndex, unsigned int level, unsigned int targetLevel) {
    if (level >= static_cast<unsigned int>(numLevels) || targetLevel >= static_cast<unsigned int>(numLevels) ||
        targetLevel < level) {
        return nullptr;
    }
    int32_t* claims = FulgorCommonData.poolPageClaims.load(std::memory_order_acquire);
    int32_t* uses = FulgorCommonData.poolPageUse.load(std::memory_order_acquire);
    // The depth-first search as a loop: candidate[d] is the page being tried at depth d (counted
    // over all chunks), end[d] the page after its last sibling. Every depth above the current
    // one holds a claim of 1 on its candidate.
    int candidate[numLevels], end[numLevels];
    int depth = static_cast<int>(level);
    const int target = static_cast<int>(targetLevel);
    candidate[depth] = firstIndex;
    end[depth] = firstIndex + (depth == 0 ? FulgorCommonDataRecord::numPoolChunks : 2);
    for (;;) {
        if (candidate[depth] == end[depth]) {  // no candidate at this depth led to a page
            if (depth == static_cast<int>(level)) return nullptr;
            --depth;
            claimAt(claims, levelStartIndex[depth] + candidate[depth]).fetch_sub(1, std::memory_order_seq_cst);
            ++candidate[depth];
            continue;
        }
        const int page = candidate[depth];
        const int32_t index = levelStartIndex[depth] + page;
        auto claim = claimAt(claims, index);
        if (depth == target) {
            int32_t expected = 0;
            if (claim.load(std::memory_order_relaxed) == 0 &&
                claim.compare_exchange_strong(expected, claimWholeBuffer, std::memory_order_seq_cst)) {
                claimAncestorsUse(uses, target, page);
                return &claims[index];
            }
            ++candidate[depth];
            continue;
        }
        // Skipped without a write: a whole buffer or an absent chunk, or a full subtree. The
        // claim and use loads are sequentially consistent, which orders them as the full fence
        // between them would (a real fence would cost a serialising instruction per level).
        if (static_cast<uint32_t>(claim.load(std::memory_order_seq_cst)) >= static_cast<uint32_t>(claimWholeBuffer) ||
            useAt(uses, index).load(std::memory_order_seq_cst) >= pageSizeBytesInLevel[depth]) {
            ++candidate[depth];
            continue;
        }
        const int32_t before = claim.fetch_add(1, std::memory_order_seq_cst);
        if (static_cast<uint32_t>(before) >= static_cast<uint32_t>(claimWholeBuffer - 1)) {
            claim.fetch_sub(1, std::memory_order_seq_cst);
            ++candidate[depth];
            continue;
        }
        ++depth;
        candidate[depth] = page * 2;
        end[depth] = page * 2 + 2;
    }
}

void* AudiobufferPool::getBuffer(unsigned int sizeBytes) {
    // Compare before adding the header, so that sizes near 2^32 cannot wrap to a small request.
    if (sizeBytes > largestPayloadBytes) return nullptr;
    const uint32_t totalBytes = sizeBytes + headerBytes;
    int32_t* claims = FulgorCommonData.poolPageClaims.load(std::memory_order_acquire);
    if (claims == nullptr) {  // only reachable before any initialisation (flat C interface)
        initialize();
        claims = FulgorCommonData.poolPageClaims.load(std::memory_order_acquire);
    }
    const unsigned int level = levelFor(totalBytes);
    int32_t* claim = allocatePage(0, 0, level);
    if (claim == nullptr) return nullptr;

    const int32_t page = static_cast<int32_t>(claim - claims) - levelStartIndex[level];
    const int32_t chunk = page >> level;
    unsigned char* base = FulgorCommonData.poolChunks[chunk].load(std::memory_order_acquire);
    unsigned char* address =
        base + static_cast<size_t>(page - (chunk << level)) * static_cast<size_t>(pageSizeBytesInLevel[level]);
    auto* header = reinterpret_cast<BufferHeader*>(address);
    header->level = static_cast<int32_t>(level);
    header->claimEntry = claim;
    // A sequentially consistent store: it publishes the header as the full fence would.
    std::atomic_ref<int32_t>(header->referenceCount).store(1);
    return address + headerBytes;
}

void AudiobufferPool::retainBuffer(void* buffer) {
    if (buffer == nullptr) return;
    std::atomic_ref<int32_t>(headerOf(buffer)->referenceCount).fetch_add(1);
}

void AudiobufferPool::releaseBuffer(void* buffer) {
    if (buffer == nullptr) return;
    BufferHeader* header = headerOf(buffer);
    if (std::atomic_ref<int32_t>(header->referenceCount).fetch_sub(1) != 1) return;
    const int32_t level = header->level;
    if (level < 0) {
        queueForFreeing(header);
        return;
    }
    if (level >= numLevels) return;  // not a pool buffer: leave it alone

    int32_t* claims = FulgorCommonData.poolPageClaims.load(std::memory_order_acquire);
    int32_t* uses = FulgorCommonData.poolPageUse.load(std::memory_order_acquire);
    if (claims == nullptr) return;  // no pool yet, so this cannot be a pool buffer
    const int32_t index = static_cast<int32_t>(header->claimEntry - claims);
    const int32_t pageSize = pageSizeBytesInLevel[level];
    if (level == 0) {
        useAt(uses, index).fetch_sub(pageSize);  // before the claim: the chunk is still held
        claimAt(claims, index).exchange(0);
        return;
    }
    claimAt(claims, index).exchange(0);
    int32_t ancestor = index - levelStartIndex[level];
    for (int up = level - 1; up >= 0; up--) {
        ancestor >>= 1;
        const int32_t ancestorIndex = levelStartIndex[up] + ancestor;
        // Use first, claim second: while our claim holds the chunk the Block Handler cannot free
        // it and zero its use entry under us.
        useAt(uses, ancestorIndex).fetch_sub(pageSize);
        claimAt(claims, ancestorIndex).fetch_sub(1);
    }
}

void* blockHandlerThread(void*) {
    setCurrentThreadRole(ThreadRole::BlockHandler);
    FulgorCommonDataRecord& common = FulgorCommonData;
    int32_t* claims = common.poolPageClaims.load(std::memory_order_acquire);
    int32_t* uses = common.poolPageUse.load(std::memory_order_acquire);
    constexpr int chunks = FulgorCommonDataRecord::numPoolChunks;

    while (common.poolRunning.load() == 1) {
        int32_t freeBytes = common.poolCapacityBytes.load();
        for (int slot = 0; slot < chunks; slot++) {
            fullMemoryFence();
            freeBytes -= useAt(uses, slot).load();
        }
        bool changed = false;
        if (freeBytes < minimumFreeBytes) {
            for (int slot = 1; slot < chunks && freeBytes < minimumFreeBytes; slot++) {
                if (common.poolChunks[slot].load() != nullptr) continue;
                auto* chunk = static_cast<unsigned char*>(allocateAligned(AudiobufferPool::chunkBytes));
                if (chunk == nullptr) continue;  // try the next slot; the next pass tries again
                common.poolChunks[slot].store(chunk);
                fullMemoryFence();
                useAt(uses, slot).exchange(0);
                // Add, do not store: a search may be holding a transient +1 on the absent mark,
                // and its -1 must land on a present chunk's 0, not leave it at -1.
                claimAt(claims, slot).fetch_add(AudiobufferPool::claimWholeBuffer);
                common.poolCapacityBytes.fetch_add(AudiobufferPool::chunkBytes);
                freeBytes += AudiobufferPool::chunkBytes;
                changed = true;
            }
        } else if (freeBytes > maximumFreeBytes) {
            for (int slot = chunks - 1; slot >= 1 && freeBytes > maximumFreeBytes; slot--) {
                unsigned char* chunk = common.poolChunks[slot].load();
                if (chunk == nullptr) continue;
                int32_t unused = 0;
                if (!claimAt(claims, slot).compare_exchange_strong(unused, AudiobufferPool::claimChunkAbsent)) {
                    continue;  // a buffer lives in it or a search passes through it
                }
                fullMemoryFence();
                useAt(uses, slot).exchange(0);
                std::free(chunk);
                common.poolChunks[slot].store(nullptr);
                common.poolCapacityBytes.fetch_sub(AudiobufferPool::chunkBytes);
                freeBytes -= AudiobufferPool::chunkBytes;
                changed = true;
            }
        }
        if (!changed) std::this_thread::sleep_for(blockHandlerIdleSleep);
    }
    destroyInternalThread();
}

void* freeThread(void*) {
    setCurrentThreadRole(ThreadRole::MallocFree);
    FulgorCommonDataRecord& common = FulgorCommonData;
    void** queue = common.poolFreeQueue.load(std::memory_order_acquire);
    uint32_t next = 0;
    while (common.poolRunning.load() == 1) {
        std::this_thread::sleep_for(freeThreadPeriod);
        // next never passes the count, so "not equal" is "below" also across the 2^32 wrap.
        while (next != common.poolFreeQueueCount.load()) {
            std::atomic_ref<void*> slot(queue[next % freeQueueSlots]);
            void* block = slot.load();
            if (block == nullptr) break;  // reserved but not yet stored: next wake-up
            slot.store(nullptr);
            std::free(block);
            common.poolFreeQueuePending.fetch_sub(1);
            next++;
        }
    }
    destroyInternalThread();
}

}  // namespace Fulgor
