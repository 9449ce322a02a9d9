// see AudiobufferPool.h
#include "player/AudiobufferPool.h"

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <unistd.h>

#include "foundation/CommonData.h"
#include "foundation/InternalThread.h"
#include "foundation/MemoryFence.h"
#include "player/AudiobufferPoolClaims.h"

namespace Fulgor {
namespace {

using Pool = AudiobufferPool;
namespace pc = poolclaims;

constexpr int32_t minimumFreeBytes = 16777216;  // keep at least 16 MiB free...
constexpr int32_t maximumFreeBytes = 33554432;  // ...and give back memory beyond 32 MiB
constexpr uint32_t freeQueueSlots = FulgorCommonDataRecord::poolFreeQueueSlots;
constexpr auto initLockRetry = std::chrono::milliseconds(100);
constexpr auto blockHandlerIdleSleep = std::chrono::milliseconds(50);
constexpr auto freeThreadPeriod = std::chrono::milliseconds(100);

static_assert(Pool::levelStartIndex[Pool::numLevels] == FulgorCommonDataRecord::numPageTableEntries);
static_assert(pc::numWords == FulgorCommonDataRecord::numPoolClaimWords);
static_assert(Pool::chunkBytes == FulgorCommonDataRecord::poolChunkBytes);
static_assert(Pool::pageSizeBytesInLevel[Pool::numLevels - 1] % 16 == 0);

struct BufferHeader {
    int32_t referenceCount;
    int32_t level;
    int32_t pageIndex;
    unsigned char spare[20];
};
static_assert(sizeof(BufferHeader) == Pool::headerBytes);

BufferHeader* headerOf(void* buffer) {
    return reinterpret_cast<BufferHeader*>(static_cast<unsigned char*>(buffer) - Pool::headerBytes);
}

std::atomic_ref<uint64_t> wordAt(uint64_t* words, int index) { return std::atomic_ref<uint64_t>(words[index]); }
uint64_t loadWord(uint64_t* words, int index) { return wordAt(words, index).load(std::memory_order_seq_cst); }

// Chunks and tables start on a cache line, as the claim words' grouping expects.
void* allocateAligned(size_t bytes) {
    void* memory = nullptr;
    if (posix_memalign(&memory, 64, bytes) != 0) return nullptr;
    return memory;
}

// The system maps fresh memory on its first write, and that fault would otherwise fall on the
// audio thread or a reading thread filling a buffer (on a busy machine, tens of microseconds a
// page): a chunk's pages are mapped before the pool hands any of it out, chunk 0's by the pool's
// initialisation, a new chunk's by the Block Handler before it publishes it. They are mapped by
// writing each page, not by asking the system to populate the range: the system populates holding
// the process's memory-map lock across the whole chunk, and the Block Handler at nice 18 may be
// kept off the processor for hundreds of milliseconds in the middle of it, while a reading thread
// that maps memory (a large allocation) waits behind the lock, and every fault behind that thread.
// A page written faults alone and takes at most the lock of the chunk's own mapping, released
// before the Block Handler can be preempted on its way back from the fault.
constexpr size_t smallestPageBytes = 4096;

// A new chunk with every page mapped (volatile writes, so that no compiler folds allocation and
// clearing into a lazily mapped calloc). The contents are not the pool's concern: a buffer's
// payload is not cleared.
void* allocateChunk() {
    auto* chunk = static_cast<unsigned char*>(allocateAligned(Pool::chunkBytes));
    if (chunk == nullptr) return chunk;
    volatile unsigned char* bytes = chunk;
    for (size_t offset = 0; offset < size_t(Pool::chunkBytes); offset += smallestPageBytes) bytes[offset] = 0;
    bytes[Pool::chunkBytes - 1] = 0;  // a chunk that does not start on a page ends inside one more
    return chunk;
}

void* allocateOrAbort(size_t bytes) {
    void* memory = allocateAligned(bytes);
    if (memory == nullptr) std::abort();
    return memory;
}

// Deepest level whose page holds totalBytes (header included, at most one chunk).
unsigned int levelFor(uint32_t totalBytes) {
    constexpr unsigned int smallestPageShift = 15;  // 32 KiB, level 9
    if (totalBytes <= (1u << smallestPageShift)) return Pool::numLevels - 1;
    return Pool::numLevels - 1 - (static_cast<unsigned int>(std::bit_width(totalBytes - 1)) - smallestPageShift);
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

std::atomic_ref<uint64_t> fullHints(uint64_t* words, int chunk) { return wordAt(words, pc::fullHintBase + chunk); }

// True when a region has no free 32 KiB page: each of its bottom words is full or lies in a
// claimed page of the region's middle word.
bool regionFull(uint64_t* words, int chunk, int region) {
    const uint64_t middle = loadWord(words, pc::wordIndex(1, chunk, region));
    for (int below = 0; below < pc::rootsBelowWord; below++) {
        if ((middle & pc::coverMask[static_cast<size_t>(below)]) != 0) continue;
        const int root = region * pc::rootsBelowWord + below;
        if (!pc::bottomWordFull(loadWord(words, pc::wordIndex(2, chunk, root)))) return false;
    }
    return true;
}

// Marks a region that a search found full, so that later searches pass it by; looks again after
// marking, since a release that came between might not have seen the mark to clear it.
void markIfFull(uint64_t* words, int chunk, int region) {
    if (!regionFull(words, chunk, region)) return;
    const uint64_t bit = uint64_t{1} << region;
    fullHints(words, chunk).fetch_or(bit, std::memory_order_seq_cst);
    if (!regionFull(words, chunk, region)) fullHints(words, chunk).fetch_and(~bit, std::memory_order_seq_cst);
}

// True when no page is claimed in the band roots below `node` of a top or middle word, nor
// anywhere below them.
bool rootsBelowFree(uint64_t* words, int band, int chunk, int root, int node) {
    const int first = pc::firstRootBelow(root, node);
    for (int below = first; below < first + pc::rootsBelow(node); below++) {
        if ((loadWord(words, pc::wordIndex(band + 1, chunk, below)) & pc::claimBitsMask) != 0) return false;
        if (band + 2 < pc::numBands && !rootsBelowFree(words, band + 1, chunk, below, 1)) return false;
    }
    return true;
}

// After the slot's bit is set: true when the chunk is present and no overlapping page is claimed
// in the words above or below (the sequentially consistent loads follow our write).
bool claimStands(uint64_t* words, const pc::Slot& s) {
    if (s.band > 0) {
        const int region = s.band == 1 ? s.root : s.root / pc::rootsBelowWord;
        const uint64_t top = loadWord(words, s.chunk);
        if ((top & pc::absentMark) != 0 || (top & pc::coverMask[static_cast<size_t>(region)]) != 0) return false;
    }
    if (s.band == 2) {
        const uint64_t middle = loadWord(words, pc::wordIndex(1, s.chunk, s.root / pc::rootsBelowWord));
        if ((middle & pc::coverMask[static_cast<size_t>(s.root % pc::rootsBelowWord)]) != 0) return false;
    }
    return s.band == 2 || rootsBelowFree(words, s.band, s.chunk, s.root, s.node);
}

// Clears the slot's bit (the last release of its buffer, or a claim withdrawing), then the full
// marks of its regions, which now have a free page.
void clearClaim(uint64_t* words, const pc::Slot& s) {
    wordAt(words, s.word()).fetch_sub(pc::nodeBit(s.node), std::memory_order_seq_cst);  // the bit is ours
    const uint64_t regions = pc::regionsOf(s);
    auto hints = fullHints(words, s.chunk);
    if ((hints.load(std::memory_order_seq_cst) & regions) != 0) hints.fetch_and(~regions, std::memory_order_seq_cst);
}

// A compare-and-swap that lost to another thread's change of the same word tries again on the
// new value while the page still looks free; after this many losses the search moves on.
constexpr int claimAttempts = 64;

// Tries to claim a page of `depth` in the word of band root `root`, lowest first, given the
// word's value as read; returns the page's slot (node 0: none claimed).
pc::Slot claimInWord(uint64_t* words, int band, int chunk, int root, int depth, uint64_t value) {
    auto word = wordAt(words, pc::wordIndex(band, chunk, root));
    int node = pc::firstFreeNode(value, depth, 1 << depth);
    for (int attempt = 0; node != 0 && attempt < claimAttempts; attempt++) {
        const pc::Slot slot{band, chunk, root, node};
        const bool stillFree = (value & (pc::conflictMask[static_cast<size_t>(node)] | pc::absentMark)) == 0;
        if (stillFree && (band + 1 == pc::numBands || rootsBelowFree(words, band, chunk, root, node))) {
            const uint64_t claimed = value | pc::nodeBit(node);
            if (!word.compare_exchange_weak(value, claimed, std::memory_order_seq_cst)) continue;
            if (claimStands(words, slot)) return slot;
            clearClaim(words, slot);
            value = word.load(std::memory_order_seq_cst);
        }
        node = pc::firstFreeNode(value, depth, node + 1);
    }
    return pc::Slot{};
}

// Claims the first free page of the target band and depth in a 2 MiB region (band 1 or 2).
pc::Slot searchRegion(uint64_t* words, int chunk, int region, int targetBand, int depth) {
    const uint64_t middle = loadWord(words, pc::wordIndex(1, chunk, region));
    if (targetBand == 1) {
        if (pc::firstFreeNode(middle, depth, 1 << depth) == 0) return pc::Slot{};
        return claimInWord(words, 1, chunk, region, depth, middle);
    }
    for (int below = 0; below < pc::rootsBelowWord; below++) {
        if ((middle & pc::coverMask[static_cast<size_t>(below)]) != 0) continue;  // inside a claimed page
        const int root = region * pc::rootsBelowWord + below;
        const uint64_t bottom = loadWord(words, pc::wordIndex(2, chunk, root));
        if (pc::firstFreeNode(bottom, depth, 1 << depth) == 0) continue;
        const pc::Slot found = claimInWord(words, 2, chunk, root, depth, bottom);
        if (found.node != 0) return found;
    }
    markIfFull(words, chunk, region);
    return pc::Slot{};
}

// Depth-first, first-fit search of one chunk: claims its first free page of the target band and
// depth, passing regions marked full.
pc::Slot searchChunk(uint64_t* words, int chunk, int targetBand, int depth) {
    const uint64_t top = loadWord(words, chunk);
    if ((top & pc::absentMark) != 0) return pc::Slot{};
    if (targetBand == 0) {
        if (pc::firstFreeNode(top, depth, 1 << depth) == 0) return pc::Slot{};
        return claimInWord(words, 0, chunk, 0, depth, top);
    }
    const uint64_t full = fullHints(words, chunk).load(std::memory_order_seq_cst);
    for (int region = 0; region < pc::rootsBelowWord; region++) {
        if ((top & pc::coverMask[static_cast<size_t>(region)]) != 0 || (full & (uint64_t{1} << region)) != 0) continue;
        const pc::Slot found = searchRegion(words, chunk, region, targetBand, depth);
        if (found.node != 0) return found;
    }
    return pc::Slot{};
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
        constexpr size_t wordsBytes = sizeof(uint64_t) * pc::numWords;
        auto* words = static_cast<uint64_t*>(allocateOrAbort(wordsBytes));
        auto* chunk0 = static_cast<unsigned char*>(allocateChunk());
        if (chunk0 == nullptr) std::abort();
        auto* queue = static_cast<void**>(allocateOrAbort(sizeof(void*) * freeQueueSlots));
        common.poolCapacityBytes.store(chunkBytes);
        std::memset(queue, 0, sizeof(void*) * freeQueueSlots);
        std::memset(words, 0, wordsBytes);
        for (int slot = 1; slot < FulgorCommonDataRecord::numPoolChunks; slot++) {
            common.poolChunks[slot].store(nullptr);
            words[pc::wordIndex(0, slot, 0)] = pc::absentMark;
        }
        common.poolChunks[0].store(chunk0);
        // Publish the tables only once they are complete: getBuffer takes a non-null claim table
        // as the sign that the pool is ready (poolRunning turns 1 before anything is allocated).
        common.poolFreeQueue.store(queue, std::memory_order_release);
        common.poolPageClaims.store(words, std::memory_order_release);
        fullMemoryFence();
        createInternalThread(startBlockHandler, nullptr);
        createInternalThread(startFreeThread, nullptr);
    }
    common.initLock.exchange(0);
    return true;
}

int32_t AudiobufferPool::allocatePage(unsigned int targetLevel) {
    uint64_t* words = FulgorCommonData.poolPageClaims.load(std::memory_order_acquire);
    if (words == nullptr || targetLevel >= static_cast<unsigned int>(numLevels)) return -1;
    const int level = static_cast<int>(targetLevel);
    const int band = pc::bandOf(level);
    const int depth = level - pc::bandFirstLevel[band];
    for (int chunk = 0; chunk < FulgorCommonDataRecord::numPoolChunks; chunk++) {
        const pc::Slot found = searchChunk(words, chunk, band, depth);
        if (found.node != 0) return levelStartIndex[level] + pc::pageOf(found);
    }
    return -1;
}

void* AudiobufferPool::getBuffer(unsigned int sizeBytes) {
    // Compare before adding the header, so that sizes near 2^32 cannot wrap to a small request.
    if (sizeBytes > largestPayloadBytes) return nullptr;
    // Before any initialisation (a flat C interface caller) there is no page to claim:
    // allocatePage finds no claim table and answers none.
    const unsigned int level = levelFor(sizeBytes + headerBytes);
    const int32_t index = allocatePage(level);
    if (index < 0) return nullptr;

    const int32_t page = index - levelStartIndex[level];
    const int32_t chunk = page >> level;
    // The chunk was present when the claim was checked, and it cannot be freed while the claim
    // stands.
    unsigned char* base = FulgorCommonData.poolChunks[chunk].load(std::memory_order_acquire);
    unsigned char* address =
        base + static_cast<size_t>(page - (chunk << level)) * static_cast<size_t>(pageSizeBytesInLevel[level]);
    auto* header = reinterpret_cast<BufferHeader*>(address);
    header->level = static_cast<int32_t>(level);
    header->pageIndex = index;
    // Whoever is handed the buffer by another thread gets it through that hand-over's own
    // release and acquire, which carries the header along.
    std::atomic_ref<int32_t>(header->referenceCount).store(1, std::memory_order_release);
    return address + headerBytes;
}

void AudiobufferPool::retainBuffer(void* buffer) {
    if (buffer == nullptr) return;
    std::atomic_ref<int32_t>(headerOf(buffer)->referenceCount).fetch_add(1, std::memory_order_relaxed);
}

void AudiobufferPool::releaseBuffer(void* buffer) {
    if (buffer == nullptr) return;
    BufferHeader* header = headerOf(buffer);
    std::atomic_ref<int32_t> count(header->referenceCount);
    // A count of 1 is our own reference: no other thread holds one with which to add another,
    // so the last release needs no read-modify-write.
    if (count.load(std::memory_order_acquire) != 1 && count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    count.store(0, std::memory_order_relaxed);
    const int32_t level = header->level;
    if (level < 0) {
        queueForFreeing(header);
        return;
    }
    if (level >= numLevels) return;  // not a pool buffer: leave it alone
    uint64_t* words = FulgorCommonData.poolPageClaims.load(std::memory_order_acquire);
    if (words == nullptr) return;  // no pool yet, so this cannot be a pool buffer
    clearClaim(words, pc::slotOf(level, header->pageIndex - levelStartIndex[level]));
}

void* blockHandlerThread(void*) {
    setCurrentThreadRole(ThreadRole::BlockHandler);
    FulgorCommonDataRecord& common = FulgorCommonData;
    uint64_t* words = common.poolPageClaims.load(std::memory_order_acquire);
    constexpr int chunks = FulgorCommonDataRecord::numPoolChunks;

    while (common.poolRunning.load() == 1) {
        int32_t freeBytes = common.poolCapacityBytes.load();
        fullMemoryFence();
        for (int slot = 0; slot < chunks; slot++) freeBytes -= pc::useEntry(words, slot);
        bool changed = false;
        if (freeBytes < minimumFreeBytes) {
            for (int slot = 1; slot < chunks && freeBytes < minimumFreeBytes; slot++) {
                if (common.poolChunks[slot].load() != nullptr) continue;
                auto* chunk = static_cast<unsigned char*>(allocateChunk());
                if (chunk == nullptr) continue;  // try the next slot; the next pass tries again
                common.poolChunks[slot].store(chunk);
                // Clear the mark only: a claim withdrawing from the absent chunk may still hold a
                // bit below, which it clears itself.
                wordAt(words, slot).fetch_sub(pc::absentMark, std::memory_order_seq_cst);
                common.poolCapacityBytes.fetch_add(AudiobufferPool::chunkBytes);
                freeBytes += AudiobufferPool::chunkBytes;
                changed = true;
            }
        } else if (freeBytes > maximumFreeBytes) {
            for (int slot = chunks - 1; slot >= 1 && freeBytes > maximumFreeBytes; slot--) {
                unsigned char* chunk = common.poolChunks[slot].load();
                if (chunk == nullptr) continue;
                uint64_t unused = 0;
                if (!wordAt(words, slot).compare_exchange_strong(unused, pc::absentMark, std::memory_order_seq_cst)) {
                    continue;  // a page of level 0-2 is claimed
                }
                // As a claim does: mark first, then look below; a claim below that came later
                // sees the mark and withdraws.
                if (!rootsBelowFree(words, 0, slot, 0, 1)) {
                    wordAt(words, slot).fetch_sub(pc::absentMark, std::memory_order_seq_cst);
                    continue;
                }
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
