// see CpuFeatures.h
#include "foundation/CpuFeatures.h"

#include <atomic>

namespace Fulgor {

namespace {

SimdLevel detect() {
#if FULGOR_X86_KERNELS
    // The compiler's checks cover the operating system's saving of the wide registers too.
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return SimdLevel::Baseline;
    // All five sets are needed; a processor with only some of them gets Avx2.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512cd"))
        return SimdLevel::Avx512;
    return SimdLevel::Avx2;
#else
    return SimdLevel::Baseline;
#endif
}

std::atomic<int> levelLimit{static_cast<int>(SimdLevel::Avx512)};

}  // namespace

SimdLevel simdLevel() {
    // Detection happens on the first call only, while the cap is read each time, so it can be
    // lowered and raised again later.
    static const SimdLevel supported = detect();
    const int limit = levelLimit.load(std::memory_order_relaxed);
    // The lower of the two wins: Avx2 support under an Avx512 cap gives Avx2, under a Baseline cap
    // Baseline.
    return static_cast<int>(supported) < limit ? supported : static_cast<SimdLevel>(limit);
}

void limitSimdLevel(SimdLevel highest) { levelLimit.store(static_cast<int>(highest), std::memory_order_relaxed); }

}  // namespace Fulgor
