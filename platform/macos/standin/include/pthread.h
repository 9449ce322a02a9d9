// Stand-in platform layer: POSIX threads as the macOS build sees them. The system header
// provides everything; on top of it, the platform's single-argument pthread_setname_np (it names
// the calling thread), and the scheduling calls routed to the stand-in, which records what each
// thread asks for (and reports the platform's own priority ranges) instead of changing the
// scheduling of the test machine.
#pragma once
#include_next <pthread.h>

#ifdef __cplusplus
int pthread_setname_np(const char* name);

extern "C" {
#endif

int standinSetSchedParam(pthread_t thread, int policy, const struct sched_param* parameters);
int standinPriorityMin(int policy);
int standinPriorityMax(int policy);

#ifdef __cplusplus
}
#endif

#define pthread_setschedparam standinSetSchedParam
#define sched_get_priority_min standinPriorityMin
#define sched_get_priority_max standinPriorityMax
