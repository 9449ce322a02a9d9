// see RealTimeThread.h
#include "support/RealTimeThread.h"

#include "support/Requirements.h"
#include "support/ThreadInfo.h"

#include <sched.h>

#include <cstdio>
#include <mutex>
#include <thread>

namespace fulgortest {

realTimeThread::realTimeThread(const char* who) : thread(pthread_self()) {
    // The earlier policy and priority are saved before anything changes, because the destructor
    // needs them; if they cannot be read, the thread is left as it is and `raised` stays false.
    if (pthread_getschedparam(thread, &earlierPolicy, &earlierPriority) != 0) return;
    sched_param lowest{};
    lowest.sched_priority = sched_get_priority_min(SCHED_FIFO);
    raised = pthread_setschedparam(thread, SCHED_FIFO, &lowest) == 0;
    static std::once_flag told;
    if (!raised)
        std::call_once(told, [who] { std::printf("%s: real-time scheduling (SCHED_FIFO) refused: it runs at normal priority\n", who); });
}

realTimeThread::~realTimeThread() {
    // Nothing is put back when the raise was refused, since the scheduling never changed.
    if (raised) (void)pthread_setschedparam(thread, earlierPolicy, &earlierPriority);
}

std::string realTimeToolPrefix(const char* who) {
    // Worked out at the first call and kept; PATH is searched for chrt only when real time is
    // allowed.
    static const bool usable = realTimeSchedulingAllowed() && missingTools({"chrt"}).empty();
    static std::once_flag told;
    if (!usable)
        std::call_once(told, [who] {
            std::printf("%s: real-time scheduling (SCHED_FIFO) refused or chrt missing: it runs at normal priority\n", who);
        });
    return usable ? "chrt --reset-on-fork --fifo 1 " : "";
}

bool realTimeSchedulingAllowed() {
    static const bool allowed = [] {
        bool granted = false;
        // A thread of its own takes the priority, so the caller's scheduling stays untouched
        // whatever the answer; the join ends it before `granted`, which it writes by reference, is
        // read.
        startTestThread([&] {
            sched_param priority{};
            priority.sched_priority = sched_get_priority_min(SCHED_FIFO);
            granted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0;
        }).join();
        return granted;
    }();
    return allowed;
}

void tellRealTimeRights() {
    static std::once_flag told;
    std::call_once(told, [] {
        // Prints nothing when the rights are there, and later calls stay silent either way.
        if (realTimeSchedulingAllowed()) return;
        std::printf("real-time scheduling (SCHED_FIFO) refused: the player's reading threads and the processor "
                    "witnesses run at normal priority; judged by the threads' measured delays\n");
    });
}

}  // namespace fulgortest
