#include "net/crypto/secureZero.h"  // see secureZero.h

#include <cstring>

namespace Fulgor {

void secureZero(void* p, size_t n) noexcept {
    if (n == 0) return;
    // The volatile function pointer hides memset's identity from the optimiser; the empty asm with
    // a memory clobber makes the stored zeros observable, so neither the call nor the stores can be
    // removed as dead.
    static void* (*const volatile wipe)(void*, int, size_t) = std::memset;
    wipe(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace Fulgor
