#pragma once
// The operating system's entropy source, read by the random byte generator at instantiation and
// at every reseed.
//
// Linux: getrandom(2) without flags, which waits until the kernel's pool is initialised and
// never returns short reads of 256 bytes or less; /dev/urandom when the call is missing (old
// kernels). Tests may put a source of their own in its place to run known answers.
//
// Thread: any. Blocks only while the kernel pool is not yet initialised (early boot).
#include <cstddef>

namespace Fulgor {

// Fills out with n bytes of kernel entropy (or of the test source when one is set); false when
// the source fails.
[[nodiscard]] bool readEntropy(unsigned char* out, size_t n);

namespace detail {
// A replacement entropy source for tests; the object must outlive its use. Null restores the
// kernel source. Not for production code: nothing outside tests calls it.
struct EntropyOverride {
    bool (*read)(void* context, unsigned char* out, size_t n);
    void* context;
};
void setEntropyOverride(const EntropyOverride* source);
}  // namespace detail

}  // namespace Fulgor
