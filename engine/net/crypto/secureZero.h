#pragma once
// Wiping of secret material.
//
// A plain memset before free or before a stack frame ends is a dead store that the optimiser may
// drop; secureZero writes through a call the compiler cannot see through and then tells it that
// the memory was read, so the zeros always land. Every key, key schedule, pad, intermediate number
// and plaintext copy of this folder goes through it before its memory is released or reused.
//
// Thread: any. Never allocates or blocks.
#include <cstddef>
#include <type_traits>

namespace Fulgor {

// Writes n zero bytes at p (p may be null when n is 0).
void secureZero(void* p, size_t n) noexcept;

// Wipes a whole plain object (a hasher, an AES schedule, a generator, a byte array).
template <class T>
inline void secureZeroObject(T& object) noexcept {
    static_assert(std::is_trivially_copyable_v<T>, "only plain objects can be wiped bytewise");
    secureZero(&object, sizeof(T));
}

// Scope guard: wipes a region when the scope ends, on every return path.
class WipeOnExit {
public:
    WipeOnExit(void* p, size_t n) noexcept : region(p), size(n) {}
    template <class T>
    explicit WipeOnExit(T& object) noexcept : WipeOnExit(&object, sizeof(T)) {
        static_assert(std::is_trivially_copyable_v<T>, "only plain objects can be wiped bytewise");
    }
    ~WipeOnExit() { secureZero(region, size); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    void* region;
    size_t size;
};

}  // namespace Fulgor
