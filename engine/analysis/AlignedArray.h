#pragma once
// An owned, zeroed, 16-byte aligned array from the C allocator, sized at construction.
//
// The analyzers hand some arrays to their callers, who free them with free(): release() gives
// up ownership of a block that free() accepts. Allocation failure ends the process: an analyzer
// without its arrays cannot run, and its constructors have no way to report it.
// Not for the audio thread: construction, resize and destruction allocate or free.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

namespace Fulgor::analysis {

template <typename T>
class AlignedArray {
    static_assert(std::is_trivially_copyable_v<T>, "the block is copied and zeroed as bytes");

public:
    AlignedArray() = default;
    explicit AlignedArray(std::size_t count) : data(allocate(count)), size(count) {}
    ~AlignedArray() { std::free(data); }
    AlignedArray(const AlignedArray&) = delete;
    AlignedArray& operator=(const AlignedArray&) = delete;
    AlignedArray(AlignedArray&& other) noexcept
        : data(std::exchange(other.data, nullptr)), size(std::exchange(other.size, 0)) {}
    AlignedArray& operator=(AlignedArray&& other) noexcept {
        if (this != &other) {
            std::free(data);
            data = std::exchange(other.data, nullptr);
            size = std::exchange(other.size, 0);
        }
        return *this;
    }

    // Grows to at least count elements, keeping the content; new elements are zero.
    void growTo(std::size_t count) {
        if (count <= size) return;
        T* grown = allocate(count);
        if (size > 0) std::memcpy(grown, data, size * sizeof(T));
        std::free(data);
        data = grown;
        size = count;
    }

    // Hands the block to the caller, who frees it with free(); the array is empty afterwards.
    [[nodiscard]] T* release() {
        size = 0;
        return std::exchange(data, nullptr);
    }

    T* get() const { return data; }
    std::size_t count() const { return size; }
    T& operator[](std::size_t index) const { return data[index]; }

private:
    static T* allocate(std::size_t count) {
        if (count > (std::size_t(-1) - 15) / sizeof(T)) std::abort();
        const std::size_t bytes = (count * sizeof(T) + 15) / 16 * 16;
        void* block = std::aligned_alloc(16, bytes > 0 ? bytes : 16);
        if (block == nullptr) std::abort();
        std::memset(block, 0, bytes > 0 ? bytes : 16);
        return static_cast<T*>(block);
    }

    T* data = nullptr;
    std::size_t size = 0;
};

}  // namespace Fulgor::analysis
