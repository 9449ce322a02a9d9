#pragma once
// Whose a delay was. A thread of the code that waits for a processor, or runs late, was held up
// either by other programs (the machine's doing) or by the process's own threads (the code's: an
// engine thread that spins holds the processors as surely as a render that runs long). Over a
// window this reads what the processors the process may use did: their busy time (every task on
// them), the process's own processor time (all its threads, the engine's and the test's), and how
// long tasks waited for storage. A thread's wait for a processor is shared between the machine
// (other programs' time on those processors, and their stalls: ProcessorStalls.h) and the code
// (the process's other threads' time) in proportion to what each held in the window; its time off
// the processor is the machine's only as far as storage took it (after a page fault that read it)
// or the processor it was on stalled.
//
// Sources: a processor's busy time is the root cpuacct group's usage_percpu (ns; the scheduler
// charges a running task at every tick and switch, so a window's figure is off by at most a tick
// a processor at each end), or, where that group is not mounted, /proc/stat's counts (10 ms
// steps); the process's own time is its CPU-time clock (ns); storage waits are the kernel's
// pressure figure /proc/pressure/io ("some": the time at least one task waited, us).
#include <sched.h>

#include <chrono>
#include <cstdint>

#include "support/ThreadDelays.h"

namespace fulgortest {

class processorStalls;

struct processorReading {
    std::chrono::steady_clock::time_point at{};
    int64_t busyNs = 0;          // the allowed processors, every task on them
    int64_t ownNs = 0;           // this process's threads
    int64_t storageWaitUs = -1;  // some task waited for storage (the whole machine); -1 not known
};

// What the processors did over a window.
struct machineTime {
    double othersMs = 0;   // other programs' time on the allowed processors
    double stalledMs = 0;  // the allowed processors' stalls, summed
    double ownMs = 0;      // this process's threads (and a child of its own), the code's
    double storageMs = 0;  // time in which some task waited for storage
    bool storageKnown = false;

    // Of a thread's wait for a processor, the part the machine took: the processors were held
    // meanwhile by other programs or stalls, or by the process's own other threads (`runningMs`,
    // the waiting thread's own running in the window, held none against it); the wait is shared in
    // that proportion. Nothing when nothing else ran.
    [[nodiscard]] double ofWait(double waitingMs, double runningMs = 0) const;
    // Of a thread's time off the processor (asleep or blocked), the part storage took: none without
    // a page fault that read storage (a sleep it chose or a lock wait is the code's), and at most the
    // time tasks waited for storage meanwhile (without that figure: all of it, only when every sleep
    // was such a fault).
    [[nodiscard]] double ofBlocked(const schedulerFigures& interval, double wallMs) const;
};

// The machine's share of one thread's interval of `wallMs` (figures from schedulerFigures::since):
// of its waits for a processor and of its time off the processor as above, and the stalls of the
// processors it was seen on (`stalledOnItsProcessorsMs`) as far as they overlapped its running
// (which its figures count as running) or its time off the processor (a wake-up sent to a stalled
// processor arrives when it runs again).
double machineShare(const schedulerFigures& interval, double wallMs, const machineTime& machine,
                    double stalledOnItsProcessorsMs);

// What the processors did between two readings (of processorUse objects alike). `stalls` may be
// null. `childNs`: processor time of a child the test ran meanwhile (the tool under test), the
// code's as the process's own is.
machineTime machineBetween(const processorReading& from, const processorReading& to, const processorStalls* stalls,
                           int64_t childNs = 0);

class processorUse {
public:
    // The processors this thread may use (sched_getaffinity), as the process's threads may.
    processorUse();
    ~processorUse();
    processorUse(const processorUse&) = delete;
    processorUse& operator=(const processorUse&) = delete;

    // A few system calls, no allocation: fit for a test's audio thread, once or twice a block.
    [[nodiscard]] processorReading read() const;
    [[nodiscard]] int processors() const { return count; }
    // "cpuacct" or "/proc/stat", for the output.
    [[nodiscard]] const char* source() const { return perProcessorUsage ? "cpuacct" : "/proc/stat"; }

private:
    [[nodiscard]] int64_t busyFromUsage() const;
    [[nodiscard]] int64_t busyFromStat() const;

    cpu_set_t allowed{};
    int count = 0;
    int busyFile = -1;
    bool perProcessorUsage = false;
    int storageFile = -1;
};

}  // namespace fulgortest
