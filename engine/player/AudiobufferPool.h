#pragma once
// Fulgor::AudiobufferPool: the process-wide pool of reference-counted audio buffers.
//
// IMPLEMENTATION NOTES
// A lock-free buddy allocator over up to 64 chunks of 16 MiB. A buffer is one page of a chunk at
// one of ten levels: level L splits every chunk into 2^L pages of 16 MiB >> L bytes (level 0 the
// whole chunk, level 9 32 KiB). Pages of level L are counted from table index levelStartIndex[L];
// page i (over all chunks) lies in chunk i >> L; its parent is page i >> 1 of level L - 1, its
// children pages 2i and 2i + 1.
//
// Which pages are claimed is packed in FulgorCommonData.poolPageClaims: one bit per page in
// words that each cover three or four levels below one page (AudiobufferPoolClaims.h), so that a
// claim or a release changes one word instead of every ancestor's counters. The claim entry of
// a page (0 free; 1..999999999 pages claimed below it; 1000000000 one live buffer; -1000000000
// an absent chunk) and its use entry (bytes claimed below it; a whole-chunk buffer counts in its
// own level-0 entry) are derived from those bits by poolclaims::claimEntry and useEntry.
//
// getBuffer claims the first free page of the level, lowest chunk and address first: it reads
// the words down to the page, sets the page's bit by compare-and-swap, then checks that no
// overlapping page was claimed meanwhile in the words above and below and that the chunk is
// still present, withdrawing if one was. A search passes a 2 MiB region with no free page by one
// bit test (the chunk's full marks). The last release of a buffer clears its page's bit; a
// release that finds the reference count at 1 holds the only reference and skips the decrement.
//
// Two background threads keep the pool supplied: "Block Handler" adds chunks while less than
// 16 MiB is free and frees unused chunks (from slot 63 down) while more than 32 MiB is free. It
// writes every page of a new chunk (as initialize does chunk 0's), so that no thread
// that fills a buffer faults on a fresh page, before it publishes the chunk by storing the
// pointer and clearing the chunk's absent mark. It frees a chunk by setting the mark on an
// all-free top word and then checking the words below, as a claim does. "Malloc Free" frees
// blocks that came from the system allocator (negative header level), queued by their last
// release.
//
// Buffer header (32 bytes in front of the payload): int32 reference count, int32 level (negative:
// a system-allocator block that starts at the header), int32 index of the page in the page
// tables, 20 spare bytes. The payload is 16-byte aligned and not cleared.
#include <cstdint>

namespace Fulgor {

class AudiobufferPool {
public:
    static constexpr unsigned int headerBytes = 32;
    static constexpr int numLevels = 10;
    static constexpr int32_t levelStartIndex[numLevels + 1] = {
        0, 64, 192, 448, 960, 1984, 4032, 8128, 16320, 32704, 65472};
    static constexpr int32_t pageSizeBytesInLevel[numLevels + 1] = {
        16777216, 8388608, 4194304, 2097152, 1048576, 524288, 262144, 131072, 65536, 32768,
        2147483647};
    // Pages of level L in one chunk = 1 << numPagesInOneBuffer_Shift[L].
    static constexpr int32_t numPagesInOneBuffer_Shift[numLevels + 1] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Level 0 is entered through 64 entries, every other page through its 2 children.
    static constexpr int32_t numPagesInThePreviousLevel_Shift[numLevels + 1] = {6, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

    static constexpr int32_t claimWholeBuffer = 1000000000;
    static constexpr int32_t claimChunkAbsent = -1000000000;
    static constexpr int32_t chunkBytes = 16777216;
    static constexpr unsigned int largestPayloadBytes = chunkBytes - headerBytes;  // 16777184

    // Sets the pool up once per process (first caller wins) and starts its two threads; later
    // calls only take and release the init lock. Aborts the process when memory for the tables or
    // chunk 0 cannot be had. Returns true. Thread: any but the audio thread (may sleep 100 ms
    // while another thread initialises; allocates, and maps chunk 0's 16 MiB: milliseconds).
    static bool initialize();

    // A buffer of at least sizeBytes with reference count 1 (payload address), or null when the
    // request with its header exceeds 16 MiB, no page is free, or nothing has initialised the pool
    // yet: it never sets the pool up itself, since that allocates, maps chunk 0 and starts
    // threads. Never waits, never calls the system allocator, makes no system call.
    // Thread: any, the audio thread included.
    static void* getBuffer(unsigned int sizeBytes);

    // Adds one reference. A null buffer is ignored. Thread: any.
    static void retainBuffer(void* buffer);

    // Drops one reference; the last release returns the page, or queues a system-allocator block
    // for the "Malloc Free" thread. A null buffer is ignored. Thread: any; never frees memory
    // except when the free queue is full (16384 blocks waiting), where freeing here is the only
    // way to neither lose the block nor overwrite a waiting one.
    static void releaseBuffer(void* buffer);

    // Claims the first free page of targetLevel (lowest chunk, then lowest address); returns its
    // index in the page tables, or -1 when no page of that level is free. Internal.
    static int32_t allocatePage(unsigned int targetLevel);
};

// The bodies of the pool's two threads (started by AudiobufferPool::initialize).
void* blockHandlerThread(void* unused);
void* freeThread(void* unused);

}  // namespace Fulgor
