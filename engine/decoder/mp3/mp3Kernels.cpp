// see mp3Kernels.h
#include "decoder/mp3/mp3Kernels.h"

#include <atomic>

namespace {

// Settles the kernel level as the lower of what the processor supports, detected once, and an
// adjustable cap.
mp3Kernels detectKernels() {
#if defined(__x86_64__) && !defined(FULGOR_NO_SIMD)
    // The compiler's check covers the operating system's saving of the wide registers too.
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return mp3Kernels::Baseline;
    // Lacking any one of these five subsets means falling back to Avx2.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512cd"))
        return mp3Kernels::Avx512;
    return mp3Kernels::Avx2;
#endif
    return mp3Kernels::Baseline;
}

// Starts at the highest level, so it restricts nothing until lowered.
std::atomic<int> kernelLimit{static_cast<int>(mp3Kernels::Avx512)};

}  // namespace

mp3Kernels mp3ActiveKernels() {
    static const mp3Kernels supported = detectKernels();
    // Relaxed order suffices, as the cap publishes no other data.
    const int limit = kernelLimit.load(std::memory_order_relaxed);
    // Levels compare as numbers: Avx512 (2) under a cap of Avx2 (1) gives Avx2.
    return static_cast<int>(supported) < limit ? supported : static_cast<mp3Kernels>(limit);
}

void mp3LimitKernels(mp3Kernels highest) { kernelLimit.store(static_cast<int>(highest), std::memory_order_relaxed); }
