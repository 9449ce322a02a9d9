#pragma once
// Helpers for the buffer pool tests: reading the pool's tables and waiting for its threads.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CommonData.h"
#include "player/AudiobufferPool.h"
#include "player/AudiobufferPoolClaims.h"

#include "support/Eventually.h"
#include "support/ThreadInfo.h"

namespace pooltest {

using Fulgor::AudiobufferPool;

namespace poolclaims = Fulgor::poolclaims;

// The claim and use entries of the page at a page-table index, as the pool's design defines them.
inline int32_t claim(int32_t index) { return poolclaims::claimEntry(FulgorCommonData.poolPageClaims.load(), index); }
inline int32_t use(int32_t index) { return poolclaims::useEntry(FulgorCommonData.poolPageClaims.load(), index); }
inline std::atomic_ref<uint64_t> claimWord(int wordIndex) {
    return std::atomic_ref<uint64_t>(FulgorCommonData.poolPageClaims.load()[wordIndex]);
}
inline int32_t capacity() { return FulgorCommonData.poolCapacityBytes.load(); }
inline bool chunkPresent(int slot) { return FulgorCommonData.poolChunks[slot].load() != nullptr; }

inline int32_t headerField(void* buffer, int offset) {
    int32_t value;
    __builtin_memcpy(&value, static_cast<unsigned char*>(buffer) - AudiobufferPool::headerBytes + offset,
                     sizeof value);
    return value;
}
inline int32_t referenceCount(void* buffer) {
    return std::atomic_ref<int32_t>(
               *reinterpret_cast<int32_t*>(static_cast<unsigned char*>(buffer) - AudiobufferPool::headerBytes))
        .load();
}
inline int32_t levelOf(void* buffer) { return headerField(buffer, 4); }
// The buffer's page, as its index in the page tables.
inline int32_t pageIndexOf(void* buffer) { return headerField(buffer, 8); }

// Chunk slot holding the buffer, or -1.
inline int chunkOf(const void* buffer) {
    const auto* p = static_cast<const unsigned char*>(buffer);
    for (int slot = 0; slot < FulgorCommonDataRecord::numPoolChunks; slot++) {
        const unsigned char* base = FulgorCommonData.poolChunks[slot].load();
        if (base != nullptr && p >= base && p < base + AudiobufferPool::chunkBytes) return slot;
    }
    return -1;
}

// Empty when every claim and use entry is back at rest (present chunks 0, absent chunks at the
// absent mark, every page below free), else a description of the first entry that is not.
inline std::string idleProblem() {
    for (int32_t i = 0; i < FulgorCommonDataRecord::numPageTableEntries; i++) {
        const int32_t c = claim(i);
        const bool restingClaim = c == 0 || (i < 64 && c == AudiobufferPool::claimChunkAbsent && !chunkPresent(i));
        if (!restingClaim) return "claim[" + std::to_string(i) + "] = " + std::to_string(c);
        if (use(i) != 0) return "use[" + std::to_string(i) + "] = " + std::to_string(use(i));
    }
    for (int slot = 0; slot < 64; slot++) {
        if (chunkPresent(slot) != (claim(slot) == 0)) return "chunk " + std::to_string(slot) + " state";
        const uint64_t fullMarks = claimWord(poolclaims::fullHintBase + slot).load();
        if (fullMarks != 0) return "full marks of chunk " + std::to_string(slot) + " = " + std::to_string(fullMarks);
    }
    return {};
}

// The pool's threads wake every 50 to 100 ms: wait for them with the shared poll.
using fulgortest::eventually;

// Waits until the "Block Handler" has gone through a whole pass of its loop that began after this
// call and changed nothing: it sleeps once after each such pass, so by its third sleep from now
// (the first may end a pass that began earlier, a spare one for any other wait) what it would
// add or free, it has. False when there is no such thread or it did not sleep in time.
inline bool blockHandlerRested() {
    std::vector<fulgortest::ThreadInfo> handlers;
    // A thread names itself once it runs.
    if (!eventually([&] { return (handlers = fulgortest::threadsNamed("Block Handler")).size() == 1; })) return false;
    const int tid = handlers[0].tid;
    const long start = fulgortest::voluntarySwitches(tid);
    return start >= 0 && eventually([&] { return fulgortest::voluntarySwitches(tid) >= start + 3; });
}

}  // namespace pooltest
