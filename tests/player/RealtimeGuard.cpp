#include "RealtimeGuard.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <new>
#include <pthread.h>
#include <semaphore.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>

namespace realtimeguard {

namespace {

thread_local bool onAudioThread = false;
std::atomic<int> caught{0};
std::atomic<int> caughtLocks{0};
std::atomic<int> caughtSignals{0};
std::atomic<const char*> first{nullptr};

}  // namespace

enum class kind { other, lock, signal };

void noteCall(const char* name, kind k) {
    if (!onAudioThread) return;
    if (caught.fetch_add(1) == 0) first.store(name);
    if (k == kind::lock) caughtLocks.fetch_add(1);
    if (k == kind::signal) caughtSignals.fetch_add(1);
}

audioThreadScope::audioThreadScope() { onAudioThread = true; }
audioThreadScope::~audioThreadScope() { onAudioThread = false; }

int violations() { return caught.load(); }
std::string firstViolation() {
    const char* name = first.load();
    return name != nullptr ? name : "";
}
int locks() { return caughtLocks.load(); }
int signals() { return caughtSignals.load(); }
void reset() {
    caught.store(0);
    caughtLocks.store(0);
    caughtSignals.store(0);
    first.store(nullptr);
}

}  // namespace realtimeguard

using realtimeguard::kind;
using realtimeguard::noteCall;

// Each wrapper notes the call, then calls the real function (--wrap makes __real_X the original).
// The wrappers are visible to the shared libraries the program loads, whose references the
// linker may send to them too.
#define FORWARD_KIND(k, ret, name, params, args)                      \
    ret __real_##name params;                                         \
    __attribute__((visibility("default"))) ret __wrap_##name params { \
        noteCall(#name, k);                                           \
        return __real_##name args;                                    \
    }
#define FORWARD(ret, name, params, args) FORWARD_KIND(kind::other, ret, name, params, args)
#define FORWARD_LOCK(ret, name, params, args) FORWARD_KIND(kind::lock, ret, name, params, args)
#define FORWARD_SIGNAL(ret, name, params, args) FORWARD_KIND(kind::signal, ret, name, params, args)

extern "C" {
FORWARD(void*, malloc, (size_t n), (n))
FORWARD(void*, calloc, (size_t n, size_t s), (n, s))
FORWARD(void*, realloc, (void* p, size_t n), (p, n))
FORWARD(void, free, (void* p), (p))
FORWARD(void*, aligned_alloc, (size_t a, size_t n), (a, n))
FORWARD(int, posix_memalign, (void** p, size_t a, size_t n), (p, a, n))
FORWARD_LOCK(int, pthread_mutex_lock, (pthread_mutex_t* m), (m))
FORWARD_LOCK(int, pthread_mutex_trylock, (pthread_mutex_t* m), (m))
FORWARD_LOCK(int, pthread_cond_wait, (pthread_cond_t* c, pthread_mutex_t* m), (c, m))
FORWARD_LOCK(int, pthread_cond_timedwait, (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t), (c, m, t))
// std::condition_variable's timed waits call this one from their inline code.
FORWARD_LOCK(int, pthread_cond_clockwait,
             (pthread_cond_t* c, pthread_mutex_t* m, clockid_t k, const struct timespec* t), (c, m, k, t))
FORWARD_SIGNAL(int, pthread_cond_signal, (pthread_cond_t* c), (c))
FORWARD_SIGNAL(int, pthread_cond_broadcast, (pthread_cond_t* c), (c))
FORWARD(int, pthread_create, (pthread_t* t, const pthread_attr_t* a, void* (*f)(void*), void* p), (t, a, f, p))
FORWARD_LOCK(int, sem_wait, (sem_t* s), (s))
FORWARD_SIGNAL(int, sem_post, (sem_t* s), (s))
// std::condition_variable's notify_one and notify_all (libstdc++ calls the pthread functions
// inside its own library, where --wrap does not reach): the object is their only argument.
FORWARD_SIGNAL(void, _ZNSt18condition_variable10notify_oneEv, (void* c), (c))
FORWARD_SIGNAL(void, _ZNSt18condition_variable10notify_allEv, (void* c), (c))
// std::condition_variable::wait(std::unique_lock<std::mutex>&), likewise inside libstdc++.
FORWARD_LOCK(void, _ZNSt18condition_variable4waitERSt11unique_lockISt5mutexE, (void* c, void* l), (c, l))
FORWARD_SIGNAL(int, eventfd_write, (int d, eventfd_t v), (d, v))
FORWARD(int, nanosleep, (const struct timespec* r, struct timespec* m), (r, m))
FORWARD(int, usleep, (useconds_t u), (u))
FORWARD(int, sched_yield, (void), ())
FORWARD(ssize_t, read, (int d, void* b, size_t n), (d, b, n))
FORWARD(ssize_t, write, (int d, const void* b, size_t n), (d, b, n))
// Mapping memory: the kernel's page tables change under the process's lock, and a populating
// advice writes every page.
FORWARD(void*, mmap, (void* a, size_t n, int p, int f, int d, off_t o), (a, n, p, f, d, o))
FORWARD(int, munmap, (void* a, size_t n), (a, n))
FORWARD(int, madvise, (void* a, size_t n, int advice), (a, n, advice))

// Any system call made directly, futex waits and wakes among them (std::atomic's wait and notify,
// std::counting_semaphore). A system call takes at most six arguments, passed in registers, so
// six longs carry whichever the caller gave.
long __real_syscall(long number, ...);
__attribute__((visibility("default"))) long __wrap_syscall(long number, ...) {
    noteCall("syscall", kind::other);
    va_list list;
    va_start(list, number);
    long a[6];
    for (long& v : a) v = va_arg(list, long);
    va_end(list);
    return __real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

// operator new and delete in their plain, array, nothrow, sized and aligned forms.
FORWARD(void*, _Znwm, (size_t n), (n))
FORWARD(void*, _Znam, (size_t n), (n))
FORWARD(void*, _ZnwmRKSt9nothrow_t, (size_t n, const std::nothrow_t& t), (n, t))
FORWARD(void*, _ZnamRKSt9nothrow_t, (size_t n, const std::nothrow_t& t), (n, t))
FORWARD(void*, _ZnwmSt11align_val_t, (size_t n, std::align_val_t a), (n, a))
FORWARD(void, _ZdlPv, (void* p), (p))
FORWARD(void, _ZdaPv, (void* p), (p))
FORWARD(void, _ZdlPvm, (void* p, size_t n), (p, n))
FORWARD(void, _ZdaPvm, (void* p, size_t n), (p, n))
FORWARD(void, _ZdlPvSt11align_val_t, (void* p, std::align_val_t a), (p, a))
FORWARD(void, _ZdlPvmSt11align_val_t, (void* p, size_t n, std::align_val_t a), (p, n, a))
}
