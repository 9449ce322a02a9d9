#pragma once
// The processors under a timing test's host. A test that holds the code to a deadline of a few
// milliseconds fails for the code's fault, never the machine's; but a host thread that wakes on
// time does not show that the machine then ran the threads the deadline depends on: a processor
// can stop running anything of the guest for ten milliseconds and more (the host of a virtual
// machine gives it to other work), and the thread that was on it counts that time as its own
// running.
//
// A witness thread on each processor the process may use, at the highest real-time priority where
// allowed (else as the test's other threads), wakes every two milliseconds and notes each time it
// woke more than a millisecond later than asked, less the time it waited runnable for that
// processor (its own scheduler statistics): a stall, in which the processor ran nothing the guest
// accounts for. Without real-time rights a witness waits behind ordinary threads like any other;
// that wait is measured and is not a stall, so the witnesses see the same stalls with or without
// rights. A stall excuses only the time it overlapped what it held up: a thread's running on that
// processor, or the processors' time that a thread waited for (ProcessorShare.h).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace fulgortest {

class processorStalls {
public:
    using clock = std::chrono::steady_clock;

    processorStalls();
    ~processorStalls();
    processorStalls(const processorStalls&) = delete;
    processorStalls& operator=(const processorStalls&) = delete;

    // The stalled time of processor `processor` within [from, to], in milliseconds.
    [[nodiscard]] double stalledOn(int processor, clock::time_point from, clock::time_point to) const;
    // The stalled time within [from, to] of the processors a thread was seen on at the interval's
    // two ends (-1: not known), in milliseconds.
    [[nodiscard]] double stalledOnEither(int first, int second, clock::time_point from, clock::time_point to) const;
    // The stalled time of every processor within [from, to], summed, in milliseconds.
    [[nodiscard]] double stalledWithin(clock::time_point from, clock::time_point to) const;
    // The longest single stall that overlapped [from, to], in milliseconds (for the output).
    [[nodiscard]] double longestWithin(clock::time_point from, clock::time_point to) const;
    // Stalls so far, on all processors.
    [[nodiscard]] int64_t count() const;

private:
    struct stall {
        clock::time_point from, to;
    };
    // One processor's witness: its stalls, appended by its thread alone and read below `noted`.
    struct witness {
        int processor = 0;
        std::vector<stall> stalls;
        std::atomic<size_t> noted{0};
        std::thread thread;
    };
    void watch(witness& w);
    static clock::duration overlap(const witness& w, clock::time_point from, clock::time_point to);

    std::atomic<bool> running{true};
    std::vector<std::unique_ptr<witness>> witnesses;
};

}  // namespace fulgortest
