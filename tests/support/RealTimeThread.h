#pragma once
// A test's host thread at real-time priority, as a host's audio thread asks for it. Where the
// system refuses (no CAP_SYS_NICE, no real-time budget) the thread stays at normal priority and
// the test says so: its timing is then judged by the measured delays alone (TimingJudge.h).
#include <pthread.h>

#include <string>

namespace fulgortest {

// While it lives, the thread that made it runs first-in-first-out at that policy's lowest
// priority (below the engine's reading threads, as in a host). Made and destroyed on that thread:
// the destructor gives the thread back its earlier scheduling.
class realTimeThread {
public:
    // `who` names the thread in the message printed (once per process) when real time is refused.
    explicit realTimeThread(const char* who);
    ~realTimeThread();
    realTimeThread(const realTimeThread&) = delete;
    realTimeThread& operator=(const realTimeThread&) = delete;
    [[nodiscard]] bool granted() const { return raised; }

private:
    pthread_t thread;
    int earlierPolicy = 0;
    sched_param earlierPriority{};
    bool raised = false;
};

// The words that start a tool under test (a host program) with its main thread, the one that
// renders, at real-time priority as realTimeThread asks it, and every thread the tool starts at
// normal priority to set its own ("chrt --reset-on-fork --fifo 1 "); empty, said once with `who`,
// when real time is refused or chrt is missing.
std::string realTimeToolPrefix(const char* who);

// Whether this process may use real-time scheduling (SCHED_FIFO): tried once, on a throwaway thread.
bool realTimeSchedulingAllowed();
// Prints, once per process, whether real-time scheduling was refused for the engine's reading
// threads and the processor witnesses.
void tellRealTimeRights();

}  // namespace fulgortest
