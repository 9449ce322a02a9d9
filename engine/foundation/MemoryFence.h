#pragma once
// A full (sequentially consistent) memory fence that also builds under ThreadSanitizer.
//
// ThreadSanitizer does not model std::atomic_thread_fence (GCC refuses it with -Werror=tsan), so
// in its builds the fence becomes a sequentially consistent read-modify-write of a private word,
// which it does understand. Code that relies on a fence to order its own sequentially consistent
// atomics loses nothing either way. Thread: any; no allocation, no lock, no system call.
#include <atomic>
#include <cstdint>

namespace Fulgor {

inline void fullMemoryFence() {
#if defined(__SANITIZE_THREAD__)
    static std::atomic<int32_t> fenceWord{0};
    fenceWord.fetch_add(0, std::memory_order_seq_cst);
#else
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

}  // namespace Fulgor
