// Aligned heap blocks for the stretcher's work arrays. Used at construction and when the pair
// count changes, never on the processing path. Allocation failure ends the process: a stretcher
// without its arrays cannot run, and callers have no way to report it from a constructor.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace Fulgor::detail {

// Nothing outside engine/stretch may use this.
inline void* alignedAllocOrAbort(size_t alignment, size_t bytes) {
    const size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    void* block = std::aligned_alloc(alignment, rounded > 0 ? rounded : alignment);
    if (block == nullptr) std::abort();
    return block;
}

inline float* alignedZeroedFloats(size_t alignment, size_t count) {
    float* block = static_cast<float*>(alignedAllocOrAbort(alignment, count * sizeof(float)));
    std::memset(block, 0, count * sizeof(float));
    return block;
}

}  // namespace Fulgor::detail
