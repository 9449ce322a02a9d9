// see AllocationProbe.h
//
// The counters are thread-local plain integers of trivial type in the executable itself, so
// reaching them from inside malloc never allocates. Each replacement counts first and then
// forwards: malloc and its family to glibc's __libc_* entry points, the lock functions to the
// next definition after this executable (the C library's, or a sanitizer's interceptor).
#include "AllocationProbe.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC predefines the macros tested above. Clang reports its sanitizers through __has_feature,
// which sits in a nested #if so that a preprocessor without it never parses the call.
#define FULGOR_PROBE_SANITIZER_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define FULGOR_PROBE_SANITIZER_HOOKS 1
#endif
#endif

namespace {

// Per thread, like the counters, so a call from a thread without a live probe is forwarded
// uncounted.
thread_local bool probing = false;
thread_local long allocationCount = 0;
thread_local long freeCount = 0;
thread_local long lockCount = 0;

void noteAllocation() noexcept {
    if (probing) ++allocationCount;
}
void noteFree() noexcept {
    if (probing) ++freeCount;
}
void noteLock() noexcept {
    if (probing) ++lockCount;
}

// The next definition of a function that this executable replaces, looked up once.
template <typename Function>
Function next(std::atomic<Function>& cache, const char* name) noexcept {
    // Two threads may both find null and look the name up. They store the same address, so no lock
    // is needed, and taking one here would re-enter the replacements below.
    Function f = cache.load(std::memory_order_acquire);
    if (f == nullptr) {
        // RTLD_NEXT skips this executable; a default lookup could find the replacement itself and
        // recurse.
        f = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
        cache.store(f, std::memory_order_release);
    }
    return f;
}

}  // namespace

#ifdef FULGOR_PROBE_SANITIZER_HOOKS

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));

namespace {
void mallocHook(const volatile void*, size_t) { noteAllocation(); }
void freeHook(const volatile void*) { noteFree(); }
// Initialised for its side effect: the hooks are registered during static initialisation.
[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook);
}  // namespace

#else

extern "C" {
// Called by name rather than through next(), because dlsym may itself allocate and so re-enter the
// replacement.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);

void* malloc(size_t size) noexcept {
    noteAllocation();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
    noteAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) noexcept {
    // One allocation whether the block moves, shrinks or stays, and no free for the old block:
    // malloc, realloc, free gives 2 allocations and 1 free.
    noteAllocation();
    return __libc_realloc(block, size);
}
void free(void* block) noexcept {
    // Freeing null releases nothing, so it is not counted.
    if (block != nullptr) noteFree();
    __libc_free(block);
}
void* memalign(size_t alignment, size_t size) noexcept {
    noteAllocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) noexcept {
    noteAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** block, size_t alignment, size_t size) noexcept {
    noteAllocation();
    // With 8-byte pointers, 4 fails the first test; 24 passes it but fails the second, as 24 & 23
    // is 16. Such a refused call has already been counted.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* found = __libc_memalign(alignment, size);
    // Failure is the return value, and *block stays untouched.
    if (found == nullptr) return ENOMEM;
    *block = found;
    return 0;
}
}  // extern "C"

#endif

extern "C" {

int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
    // Constant-initialised, so no initialisation guard runs on the lock path.
    static std::atomic<int (*)(pthread_mutex_t*)> real{nullptr};
    noteLock();
    return next(real, "pthread_mutex_lock")(mutex);
}
int pthread_mutex_trylock(pthread_mutex_t* mutex) noexcept {
    static std::atomic<int (*)(pthread_mutex_t*)> real{nullptr};
    // Counts the attempt, even when the mutex turns out to be busy.
    noteLock();
    return next(real, "pthread_mutex_trylock")(mutex);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* lock) noexcept {
    static std::atomic<int (*)(pthread_rwlock_t*)> real{nullptr};
    noteLock();
    return next(real, "pthread_rwlock_rdlock")(lock);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* lock) noexcept {
    static std::atomic<int (*)(pthread_rwlock_t*)> real{nullptr};
    noteLock();
    return next(real, "pthread_rwlock_wrlock")(lock);
}

}  // extern "C"

namespace nodetest {

// Probes on one thread share these counters, so they must not nest: an inner one would zero the
// outer's counts and stop its counting when it ends.
AllocationProbe::AllocationProbe() {
    allocationCount = freeCount = lockCount = 0;
    probing = true;
}

AllocationProbe::~AllocationProbe() { probing = false; }

// Reads the calling thread's counters, so call it on the thread that made the probe.
ProbeCounts AllocationProbe::counts() const { return {allocationCount, freeCount, lockCount}; }

}  // namespace nodetest
