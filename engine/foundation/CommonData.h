#pragma once
// The engine's process-wide state.
//
// IMPLEMENTATION NOTES
// One record with static storage duration, zero at load (constant-initialised, so it is ready
// before any static constructor runs), never destroyed. Each part is made by its first user and
// published atomically; nothing frees it before the process ends:
//   - the buffer pool's chunks, tables and free queue: AudiobufferPool::initialize and its
//     "Block Handler" thread (engine/player/AudiobufferPool.cpp);
//   - the shared Hann window of each FFT size: the first frequency-domain object of that size
//     stores windowNormalisers[b], then publishes hannWindows[b] by compare-and-swap from null
//     (store the normaliser first: whoever finds the window then also finds its normaliser);
//   - the player's temporary folder path: published by compare-and-swap from null.
// Every field that more than one thread touches is an atomic of the plain field's type and
// meaning (lock-free, of the same size). The pool's tables are plain integer/pointer arrays
// accessed through std::atomic_ref, so their layout is that of the plain arrays.
#include <atomic>
#include <cstdint>

struct FulgorCommonDataRecord {
    static constexpr int numPoolChunks = 64;
    static constexpr int numWindowSizes = 14;
    static constexpr int32_t poolChunkBytes = 16777216;    // 16 MiB
    static constexpr int32_t numPageTableEntries = 65472;  // 64 x (2^10 - 1): pages of 10 levels
    static constexpr int32_t numPoolClaimWords = 4736;     // 64 x (1 + 8 + 64 + 1): see AudiobufferPoolClaims.h
    static constexpr uint32_t poolFreeQueueSlots = 16384;

    // Buffer pool chunks; null = absent. Slot 0 is made by the pool's initialisation and kept,
    // slots 1-63 are filled and emptied by the "Block Handler" thread.
    std::atomic<unsigned char*> poolChunks[numPoolChunks];
    // Ring of poolFreeQueueSlots blocks waiting for the "Malloc Free" thread; a slot is null when
    // empty. Published (non-null) once the pool is fully set up.
    std::atomic<void**> poolFreeQueue;
    // numPoolClaimWords claim words: which pages of the numPageTableEntries are claimed, and
    // which chunks are absent, packed as engine/player/AudiobufferPoolClaims.h describes.
    std::atomic<uint64_t*> poolPageClaims;
    // Normaliser and shared Hann window of each FFT size, indexed by log2 of the size (8-13 used).
    std::atomic<float> windowNormalisers[numWindowSizes];
    std::atomic<float*> hannWindows[numWindowSizes];
    // The player's temporary folder ("<dir>/FulgorAAP/"), or null when none is set.
    std::atomic<char*> tempFolderPath;
    // Free queue slot counter (slot = value modulo poolFreeQueueSlots). Unsigned, so that it
    // wraps around consistently instead of overflowing.
    std::atomic<uint32_t> poolFreeQueueWriteIndex;
    // Entries written to the free queue, incremented after the slot is filled.
    std::atomic<uint32_t> poolFreeQueueCount;
    // 0 until the pool is initialised, then 1; the pool's threads run while it is 1.
    std::atomic<int32_t> poolRunning;
    // Spin lock around the pool's initialisation: 0 free, 1 taken.
    std::atomic<int32_t> initLock;
    // Bytes of chunks present.
    std::atomic<int32_t> poolCapacityBytes;
    // Blocks reserved in or waiting in the free queue. A release reserves here first, so a full
    // queue is detected before a slot is taken and a pending entry is never overwritten.
    std::atomic<uint32_t> poolFreeQueuePending;
};

// The record. Zero at load; see the notes above for who makes each part.
extern constinit FulgorCommonDataRecord FulgorCommonData;

namespace Fulgor {

// The player's temporary folder ("<dir>/FulgorAAP/", set by AdvancedAudioPlayer::setTempFolder),
// or null while none is set. Any thread; never blocks. A path once published stays readable for
// the life of the process, also after it has been forgotten.
[[nodiscard]] inline const char* tempFolderPath() {
    return FulgorCommonData.tempFolderPath.load(std::memory_order_acquire);
}

}  // namespace Fulgor
