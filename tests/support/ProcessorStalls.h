#pragma once
// The processors under a timing test's host. A test that holds the code to a deadline of a few
// milliseconds fails for the code's fault, never the machine's; but a host thread that wakes on
// time does not show that the machine then ran the threads the deadline depends on: a processor
// can stop running anything of the process for ten milliseconds and more (the kernel, or the host
// of a virtual machine, gives it to other work) while another keeps the host's pace.
//
// A witness thread on each processor the process may use, at the highest real-time priority where
// allowed (else as the test's other threads), wakes every two milliseconds and notes each time it woke
// more than `stallSeconds` later than asked, less the time it waited runnable for that processor
// (its own scheduler statistics): a stall, in which the processor ran nothing of the process (the
// host of the virtual machine gave it to other work). Without real-time rights a witness waits
// behind ordinary threads like any other; that wait is measured and is not a stall, so the
// witnesses see the same stalls with or without rights. A delay that overlapped a stall is the
// machine's; one that did not is judged by the threads' own figures (ThreadDelays.h).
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

    explicit processorStalls(double stallSeconds);
    ~processorStalls();
    processorStalls(const processorStalls&) = delete;
    processorStalls& operator=(const processorStalls&) = delete;

    // The longest stall of any processor that overlapped [from, to], in milliseconds; 0 when none.
    [[nodiscard]] double longestWithin(clock::time_point from, clock::time_point to) const;
    // Stalls so far, on all processors.
    [[nodiscard]] int64_t count() const;

private:
    struct stall {
        clock::time_point from, to;
    };
    // One processor's witness: its stalls, appended by its thread alone and read below `noted`.
    struct witness {
        std::vector<stall> stalls;
        std::atomic<size_t> noted{0};
        std::thread thread;
    };
    void watch(witness& w, int processor);

    clock::duration limit;
    std::atomic<bool> running{true};
    std::vector<std::unique_ptr<witness>> witnesses;
};

}  // namespace fulgortest
