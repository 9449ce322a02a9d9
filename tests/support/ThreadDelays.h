#pragma once
// What the machine did to a thread of this process, measured from the kernel's own per-thread
// statistics: how long it waited runnable for a processor (/proc/self/task/<tid>/schedstat),
// how long it ran, how often it was preempted or gave the processor up, and its page faults that
// waited for storage. A timing test tells the machine's delays from the code's by these: time a
// thread of the code waited for a processor or for storage is the machine's; time it ran, and
// sleeps it chose (a lock, a blocking call, a look that came late), are the code's.
#include <chrono>
#include <cstdint>
#include <vector>

namespace fulgortest {

// Cumulative figures of one thread, from its start.
struct schedulerFigures {
    int64_t runningNs = 0;            // on a processor
    int64_t waitingNs = 0;            // runnable, waiting for a processor
    int64_t majorFaults = 0;          // page faults that read from storage
    int64_t involuntarySwitches = 0;  // taken off the processor while runnable
    int64_t voluntarySwitches = 0;    // gave the processor up: slept or blocked
    bool valid = false;               // false when the thread was gone

    // The figures of the interval since `earlier` (invalid unless both are).
    [[nodiscard]] schedulerFigures since(const schedulerFigures& earlier) const;
    [[nodiscard]] double waitingMs() const { return double(waitingNs) / 1e6; }
    [[nodiscard]] double runningMs() const { return double(runningNs) / 1e6; }
};

// Reads one thread's figures; keeps its files open, so that a reading costs a few system calls
// and no allocation (a test's audio thread reads its own twice a block).
class threadFigures {
public:
    // The calling thread's figures (read only on that thread: its counts come from getrusage).
    threadFigures();
    explicit threadFigures(int tid);
    ~threadFigures();
    threadFigures(const threadFigures&) = delete;
    threadFigures& operator=(const threadFigures&) = delete;
    threadFigures(threadFigures&& other) noexcept;

    [[nodiscard]] schedulerFigures read() const;
    // Only the time it waited for a processor (ns; -1 when the thread is gone): one system call.
    [[nodiscard]] int64_t waitingNs() const;
    [[nodiscard]] int tid() const { return id; }

private:
    void open(int tid);
    int id = 0;
    bool self = false;
    int schedstat = -1, stat = -1, status = -1;
};

// The figures of a group of threads (a player's reading threads), read together.
class threadGroup {
public:
    explicit threadGroup(const std::vector<int>& tids);
    threadGroup() = default;
    // One reading per thread, in the order given.
    [[nodiscard]] std::vector<schedulerFigures> read() const;
    [[nodiscard]] size_t size() const { return threads.size(); }

private:
    std::vector<threadFigures> threads;
};

// The machine's share of an interval for a group: the longest time any of its threads waited for
// a processor in it, and whether any waited for storage. `before` and `after` come from read().
struct machineDelay {
    double waitingMs = 0;      // the longest wait for a processor of one thread
    int64_t majorFaults = 0;   // of all the threads
    int64_t involuntarySwitches = 0;
};
machineDelay delayBetween(const std::vector<schedulerFigures>& before, const std::vector<schedulerFigures>& after);

// Whether this process may use real-time scheduling (SCHED_FIFO): tried on a throwaway thread.
// Without it the code's threads, the host's audio thread and the witnesses all run at normal
// priority, and the tests judge by the measured delays alone; they say so in their output.
bool realTimeSchedulingAllowed();
// Prints, once per process, whether real-time scheduling was refused.
void tellRealTimeRights();

}  // namespace fulgortest
