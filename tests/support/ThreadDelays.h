#pragma once
// What a thread of this process went through, from the kernel's own per-thread statistics
// (TaskFiles.h): how long it ran and how long it waited runnable for a processor
// (/proc/self/task/<tid>/schedstat), how often it gave the processor up or was taken off it, its
// page faults that waited for storage, and the processor it last ran on. The timing tests tell the
// machine's share of a delay from the code's by these and by what the processors did meanwhile
// (ProcessorShare.h).
#include <cstddef>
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
    int processor = -1;               // where it last ran (not a difference: the later reading's)
    bool valid = false;               // false when the thread was gone

    // The figures of the interval since `earlier` (invalid unless both are).
    [[nodiscard]] schedulerFigures since(const schedulerFigures& earlier) const;
    [[nodiscard]] double waitingMs() const { return double(waitingNs) / 1e6; }
    [[nodiscard]] double runningMs() const { return double(runningNs) / 1e6; }
    // Of an interval's `wallMs`: the time neither on a processor nor waiting for one (asleep or
    // blocked: a lock, a blocking call, storage).
    [[nodiscard]] double offProcessorMs(double wallMs) const;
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
    // Only the time it ran (ns; -1 when the thread is gone): one system call.
    [[nodiscard]] int64_t runningNs() const;
    // Whether it is runnable now (running or waiting for a processor), as its stat file says.
    [[nodiscard]] bool runnable() const;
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
    // The same into `into` (sized to the group once; no allocation after).
    void readInto(std::vector<schedulerFigures>& into) const;
    [[nodiscard]] size_t size() const { return threads.size(); }

private:
    std::vector<threadFigures> threads;
};

}  // namespace fulgortest
