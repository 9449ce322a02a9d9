// Aligned heap blocks for the stretcher's work arrays, owned by RAII handles. Made at construction
// and when the pair count changes, never on the processing path. Allocation failure ends the
// process: a stretcher without its arrays cannot run, and callers have no way to report it from a
// constructor.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace Fulgor::detail {

// Nothing outside engine/stretch may use these.
inline void* alignedAllocOrAbort(size_t alignment, size_t bytes) {
    const size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    void* block = std::aligned_alloc(alignment, rounded > 0 ? rounded : alignment);
    if (block == nullptr) std::abort();
    return block;
}

struct FreeBlock {
    void operator()(void* block) const noexcept { std::free(block); }
};

// An aligned array of trivially copyable T, freed with its handle.
template <typename T>
using AlignedArray = std::unique_ptr<T[], FreeBlock>;

// `count` zeroed elements, 128-byte aligned (the vector loops' widest access).
template <typename T>
AlignedArray<T> alignedZeroed(size_t count) {
    constexpr size_t alignment = 128;
    T* block = static_cast<T*>(alignedAllocOrAbort(alignment, count * sizeof(T)));
    std::memset(block, 0, count * sizeof(T));
    return AlignedArray<T>(block);
}

}  // namespace Fulgor::detail
