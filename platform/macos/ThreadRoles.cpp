// see engine/foundation/InternalThread.h. macOS form of the thread priorities and names: the
// thread sets its own scheduling with pthread_setschedparam (the default policy at its minimum
// or maximum, or first-in-first-out for the player's reading threads, with no fallback) and
// then names itself with the platform's single-argument pthread_setname_np; the live analyzer
// names itself first.
#include <pthread.h>
#include <sched.h>
#include <sys/sysctl.h>

#include <cstdint>
#include <cstring>

#include "foundation/InternalThread.h"

namespace Fulgor {

namespace {

constexpr size_t longestThreadName = 63;  // the platform keeps 63 characters and a terminator
constexpr int32_t fewestProcessorsForHls = 3;
constexpr int32_t mostProcessorsForHls = 4096;

void setScheduling(int policy, int priority) {
    sched_param parameters{};
    parameters.sched_priority = priority;
    // Refused: the thread runs on at the default priority.
    (void)pthread_setschedparam(pthread_self(), policy, &parameters);
}

void setBackground() { setScheduling(SCHED_OTHER, sched_get_priority_min(SCHED_OTHER)); }

// The HLS downloader runs at the default policy's top priority on machines with a few processors
// to spare, else at its bottom.
void setHlsPriority() {
    int32_t processors = 0;
    size_t size = sizeof processors;
    if (sysctlbyname("hw.ncpu", &processors, &size, nullptr, 0) != 0) processors = 0;
    const bool spare = processors >= fewestProcessorsForHls && processors <= mostProcessorsForHls;
    setScheduling(SCHED_OTHER, spare ? sched_get_priority_max(SCHED_OTHER) : sched_get_priority_min(SCHED_OTHER));
}

void setName(const char* name) {
    if (name == nullptr) return;
    char kept[longestThreadName + 1];
    std::strncpy(kept, name, longestThreadName);
    kept[longestThreadName] = '\0';
    (void)pthread_setname_np(kept);
}

}  // namespace

void setCurrentThreadRole(ThreadRole role) {
    switch (role) {
        case ThreadRole::AudioPlayerRead: setScheduling(SCHED_FIFO, sched_get_priority_max(SCHED_FIFO) - 1); break;
        case ThreadRole::AudioPlayerShadow: setScheduling(SCHED_FIFO, sched_get_priority_max(SCHED_FIFO) - 2); break;
        case ThreadRole::HlsDownloader: setHlsPriority(); break;
        case ThreadRole::LiveAnalyzer:
            setName(threadRoleName(role));
            setBackground();
            return;
        default: setBackground(); break;
    }
    setName(threadRoleName(role));
}

}  // namespace Fulgor
