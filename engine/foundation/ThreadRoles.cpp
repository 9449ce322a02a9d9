// see InternalThread.h. Linux form of the thread priorities and names: nice values per thread
// (the kernel task id), real-time scheduling for the player's reading threads with a nice-value
// fallback, names cut to the 15 characters Linux keeps.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

#include "foundation/InternalThread.h"

namespace Fulgor {

void setCurrentThreadName(const char* name) {
    if (name == nullptr) return;
    // pthread_setname_np refuses names over the limit outright; cut them instead.
    char truncated[maxThreadNameLength + 1];
    std::strncpy(truncated, name, maxThreadNameLength);
    truncated[maxThreadNameLength] = '\0';
    pthread_setname_np(pthread_self(), truncated);
}

bool setCurrentThreadNice(int niceValue) {
    // On Linux the nice value belongs to the thread (its kernel task id), not to the process.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), niceValue) == 0;
}

bool setCurrentThreadRealtime(int stepsBelowMaximum) {
    sched_param parameters{};
    parameters.sched_priority = sched_get_priority_max(SCHED_FIFO) - stepsBelowMaximum;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0;
}

namespace {

constexpr int backgroundNice = 18;
constexpr int hlsNice = 10;

// The reading threads ask for first-in-first-out scheduling and read the policy back: only when
// it did not take effect do they raise their nice value instead.
void setReadingPriority(int stepsBelowMaximum, int fallbackNice) {
    (void)setCurrentThreadRealtime(stepsBelowMaximum);
    int policy = SCHED_OTHER;
    sched_param parameters{};
    if (pthread_getschedparam(pthread_self(), &policy, &parameters) != 0 || policy != SCHED_FIFO) {
        (void)setCurrentThreadNice(fallbackNice);
    }
}

}  // namespace

void setCurrentThreadRole(ThreadRole role) {
    switch (role) {
        case ThreadRole::AudioPlayerRead: setReadingPriority(1, -16); break;
        case ThreadRole::AudioPlayerShadow: setReadingPriority(2, -15); break;
        case ThreadRole::HlsDownloader: (void)setCurrentThreadNice(hlsNice); break;
        case ThreadRole::LiveAnalyzer: break;  // named first, below
        default: (void)setCurrentThreadNice(backgroundNice); break;
    }
    if (const char* name = threadRoleName(role)) setCurrentThreadName(name);
    if (role == ThreadRole::LiveAnalyzer) (void)setCurrentThreadNice(backgroundNice);
}

}  // namespace Fulgor
