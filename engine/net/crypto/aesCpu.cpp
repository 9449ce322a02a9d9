// The processor test of AES: whether the AES instructions are there, asked once per process.
// see aesInternal.h
#include <atomic>

#include "net/crypto/aesInternal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace Fulgor::detail {

namespace {

std::atomic<bool> checkedAcceleratedCrypto{false};
std::atomic<bool> hasAcceleratedCrypto{false};
std::atomic<bool> softwareForced{false};

bool askProcessor() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    return (ecx >> 25) & 1u;  // CPUID.1:ECX.AES
#else
    return false;
#endif
}

}  // namespace

bool aesUseInstructions() {
    if (!checkedAcceleratedCrypto.load(std::memory_order_relaxed)) {
        // Threads racing here all store the same answer, so no lock is needed.
        hasAcceleratedCrypto.store(askProcessor(), std::memory_order_relaxed);
        checkedAcceleratedCrypto.store(true, std::memory_order_relaxed);
    }
    return hasAcceleratedCrypto.load(std::memory_order_relaxed) && !softwareForced.load(std::memory_order_relaxed);
}

void aesForceSoftware(bool force) { softwareForced.store(force, std::memory_order_relaxed); }

}  // namespace Fulgor::detail
