// see InternalThread.h
#include "foundation/InternalThread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

void createInternalThread(void* (*function)(void*), void* argument) {
    pthread_t thread;
    // The handle is dropped: the thread detaches itself in destroyInternalThread.
    (void)pthread_create(&thread, nullptr, function, argument);
}

void destroyInternalThread() {
    pthread_detach(pthread_self());
    pthread_exit(nullptr);
}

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

}  // namespace Fulgor
