#pragma once
// A test's host at real-time pace that watches itself. A timing test fails for the code's fault,
// never the machine's: the host measures, for every block it is late for, what made it late. Its
// own work since the last block (the code's render, and what the test does around it) is the
// code's when the thread ran it or chose to wait in it (a lock, a blocking call); the time it
// waited for a processor, for storage, or to wake from its sleep, is the machine's. A late block
// whose lateness the machine's share covers is counted apart; one that the code's work alone made
// late is a fault: a render may not take longer than the host's block. In a virtual machine a
// processor may stop for a while under a running thread, which the thread's figures count as
// running: the processor witnesses (ProcessorStalls.h) see those stalls, and the host counts them
// as the machine's.
#include <chrono>
#include <cstdint>
#include <memory>

#include "support/ThreadDelays.h"

namespace fulgortest {

class processorStalls;

// A host's audio thread: one block every `blockSeconds`. Once behind it goes on from where it is,
// as an audio thread does, instead of catching up in a burst. Used on one thread (the first call
// of nextBlock binds it).
class realTimePace {
public:
    using clock = std::chrono::steady_clock;

    // `stalls`, when given, outlives the pace.
    explicit realTimePace(double blockSeconds, const processorStalls* stalls = nullptr);
    // Sleeps until the next block is due. False when the block was late by the machine's doing:
    // it is counted apart and what happens in it is not held against the code. A block late by
    // the code's own work returns true (it is judged) and is counted in codeLateBlocks().
    bool nextBlock();
    [[nodiscard]] int64_t blocks() const { return total; }
    // Blocks counted apart: late, the machine's measured delay covering it.
    [[nodiscard]] int64_t lateBlocks() const { return late; }
    [[nodiscard]] double worstLateMs() const { return worstLate; }
    // Blocks late by the code's own work, and the longest such work (ms, the cycle's work from
    // one wake-up to the next sleep, less what the machine took of it).
    [[nodiscard]] int64_t codeLateBlocks() const { return codeLate; }
    [[nodiscard]] double worstCodeWorkMs() const { return worstCodeWork; }
    // Of that work: the time on a processor, and how often it gave the processor up by itself.
    [[nodiscard]] double worstCodeRunning() const { return worstCodeRunningMs; }
    [[nodiscard]] int64_t worstCodeSleepCount() const { return worstCodeSleeps; }
    // After a pause of the host's own (the test did other things between runs of blocks): the
    // next block is due at once and the time before it is not judged.
    void resume();
    // When the thread last woke for a block.
    [[nodiscard]] clock::time_point lastWake() const { return wake; }

private:
    clock::duration period;
    const processorStalls* witnesses;
    clock::time_point due;
    clock::time_point wake{};
    std::unique_ptr<threadFigures> self;  // opened by the first nextBlock, on the host's thread
    schedulerFigures atLastWake;
    int64_t total = 0;
    int64_t late = 0;
    double worstLate = 0;
    int64_t codeLate = 0;
    double worstCodeWork = 0;
    double worstCodeRunningMs = 0;
    int64_t worstCodeSleeps = 0;
    bool resumed = false;
};

// How a run's host kept pace.
struct hostPace {
    int64_t blocks = 0;
    int64_t lateBlocks = 0;  // counted apart: the machine's
    double worstLateMs = 0;
    int64_t codeLateBlocks = 0;  // the code's
    double worstCodeWorkMs = 0;
    double worstCodeRunningMs = 0;
    int64_t worstCodeSleeps = 0;
    void add(const realTimePace& pace);
};

}  // namespace fulgortest
