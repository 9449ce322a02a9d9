#include "RealtimeGuard.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <new>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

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
FORWARD_SIGNAL(int, pthread_cond_signal, (pthread_cond_t* c), (c))
FORWARD_SIGNAL(int, pthread_cond_broadcast, (pthread_cond_t* c), (c))
FORWARD(int, pthread_create, (pthread_t* t, const pthread_attr_t* a, void* (*f)(void*), void* p), (t, a, f, p))
FORWARD_LOCK(int, sem_wait, (sem_t* s), (s))
FORWARD_SIGNAL(int, sem_post, (sem_t* s), (s))
// std::condition_variable's notify_one and notify_all (libstdc++ calls the pthread functions
// inside its own library, where --wrap does not reach): the object is their only argument.
FORWARD_SIGNAL(void, _ZNSt18condition_variable10notify_oneEv, (void* c), (c))
FORWARD_SIGNAL(void, _ZNSt18condition_variable10notify_allEv, (void* c), (c))
FORWARD(int, nanosleep, (const struct timespec* r, struct timespec* m), (r, m))
FORWARD(int, usleep, (useconds_t u), (u))
FORWARD(int, sched_yield, (void), ())
FORWARD(ssize_t, read, (int d, void* b, size_t n), (d, b, n))
FORWARD(ssize_t, write, (int d, const void* b, size_t n), (d, b, n))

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
