#pragma once
// A test's host at real-time pace that watches itself. It asks for real-time priority as a host's
// audio thread does (RealTimeThread.h) and renders one block a period. On a device each block must
// be rendered within its period from the moment it is due: a render longer than the block, or a
// wake-up so late that the render no longer fits, is a dropout. Every block is judged so. When a
// block is late its lateness is split: the machine's share is the part of the host's waits for a
// processor that other programs and stalled processors took meanwhile (ProcessorShare.h), a
// processor stall under its own running (ProcessorStalls.h), a wake-up that came later than the
// thread's wait for a processor explains (no thread of the process can hold back a timer), and
// the time a page fault waited for storage; the rest is the code's (its own work, and waits while
// the process's own threads held the processors). A block that the code's share alone makes late is
// the code's fault, every time; one that only the machine's share made late is counted apart.
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/ProcessorShare.h"
#include "support/ThreadDelays.h"

namespace fulgortest {

class processorStalls;
class realTimeThread;

// A late block, split into its shares (ms).
struct lateBlock {
    double responseMs = 0;  // from when it was due to the end of its render
    double codeMs = 0;      // of that, the code's
    double runningMs = 0;   // the render's time on a processor
    double waitingMs = 0;   // the host's waits for a processor, around and in the render
    double othersMs = 0;    // what other programs and stalls took of the processors meanwhile
    int64_t sleeps = 0;     // times the render gave the processor up by itself
};

// A host's audio thread: one block every `blockSeconds`. Once behind it goes on from where it is,
// as an audio thread does, instead of catching up in a burst. Used on one thread (the first call
// of nextBlock binds it), which must also destroy it.
class realTimePace {
public:
    using clock = std::chrono::steady_clock;

    // `stalls`, when given, outlives the pace.
    explicit realTimePace(double blockSeconds, const processorStalls* stalls = nullptr);
    ~realTimePace();
    realTimePace(realTimePace&&) noexcept;
    realTimePace& operator=(realTimePace&&) noexcept;

    // Ends the block in progress (judged, see above) and sleeps until the next one is due. False
    // when the block that ended was late by the machine's doing (counted apart: what the test saw
    // in it may be counted apart too).
    bool nextBlock();
    [[nodiscard]] int64_t blocks() const { return total; }
    // The late blocks so far.
    struct lateTally {
        int64_t late = 0;        // counted apart (the machine's)
        double worstLateMs = 0;  // the latest of those, ms after it was due
        int64_t codeLate = 0;    // late by the code's share alone
        lateBlock worstCode;     // the one with the largest code's share
    };
    // Read once the blocks are over: the blocks the code's share made late when they were judged
    // are judged again as it is read (see judge).
    [[nodiscard]] lateTally tally() const;
    [[nodiscard]] bool realTime() const;
    // After a pause of the host's own (the test did other things between runs of blocks): the
    // next block is due at once and the time before it is not judged.
    void resume();
    // When the thread last woke for a block, and what the processors had done by then.
    [[nodiscard]] clock::time_point lastWake() const { return current.woke; }
    [[nodiscard]] const processorReading& lastWakeReading() const { return wakeReading; }

private:
    // What the host kept of the block in progress: how its sleep before it ended, and the start of
    // the window over which the processors' use is read for it.
    struct blockStart {
        clock::time_point asked{}, woke{};
        schedulerFigures atCall, atWake;
        processorReading windowStart;
        bool judged = false;
    };
    // A block that ended at `called`, its window closing at `windowEnd`.
    struct endedBlock {
        blockStart block;
        clock::time_point called{};
        schedulerFigures atCall;
        processorReading windowEnd;
    };
    // What a block's lateness splits into.
    enum class lateness { onTime, machine, code };

    void start();
    // Judges the block in `current`, which ended at `called` (its window closes at `windowEnd`).
    // True unless it was late by the machine's doing. A witness notes a stall only when it wakes
    // after it, which it may do after the block is judged: a block the code's share makes late is
    // kept and judged again, with every stall noted by then, when the tally is read.
    bool judge(clock::time_point called, const schedulerFigures& atCall, const processorReading& windowEnd);
    [[nodiscard]] lateness judged(const endedBlock& ended, lateBlock* split) const;
    static void count(lateness verdict, const lateBlock& split, lateTally& tally);
    [[nodiscard]] double machineShareMs(const endedBlock& ended, const machineTime& machine) const;

    clock::duration period;
    const processorStalls* witnesses;
    std::unique_ptr<processorUse> processors;
    std::unique_ptr<threadFigures> self;  // opened by the first nextBlock, on the host's thread
    std::unique_ptr<realTimeThread> priority;
    clock::time_point due;
    blockStart current;
    processorReading wakeReading;
    int64_t total = 0;
    lateTally judgedForGood;
    std::vector<endedBlock> codeLateKept;  // late by the code's share when judged; room made at start
};

// How a run's host kept pace.
struct hostPace {
    int64_t blocks = 0;
    int64_t lateBlocks = 0;  // counted apart: the machine's
    double worstLateMs = 0;
    int64_t codeLateBlocks = 0;  // the code's
    lateBlock worstCode;
    bool realTime = true;  // every pace added ran at real-time priority
    void add(const realTimePace& pace);
};

}  // namespace fulgortest
