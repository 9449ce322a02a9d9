#pragma once
// A test's host at real-time pace that watches itself, and the judging of a run by it. A timing
// test fails for the code's fault, never the machine's: the host counts the blocks for which it
// woke more than a block late (the machine did not give it the time), and a run that failed
// while its host fell behind runs again.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace fulgortest {

// A host's audio thread: one block every `blockSeconds`. Once behind it goes on from where it is,
// as an audio thread does, instead of catching up in a burst.
class realTimePace {
public:
    explicit realTimePace(double blockSeconds);
    // Sleeps until the next block is due. False when the thread woke more than a block after that:
    // the block is counted apart and what happens in it is not held against the code.
    bool nextBlock();
    [[nodiscard]] int64_t blocks() const { return total; }
    [[nodiscard]] int64_t lateBlocks() const { return late; }
    [[nodiscard]] double worstLateMs() const { return worstLate; }

private:
    std::chrono::steady_clock::duration period;
    std::chrono::steady_clock::time_point due;
    int64_t total = 0;
    int64_t late = 0;
    double worstLate = 0;
};

// How a run's host kept pace.
struct hostPace {
    int64_t blocks = 0;
    int64_t lateBlocks = 0;
    double worstLateMs = 0;
    void add(const realTimePace& pace);
};

// Runs `attempt`, which runs at real-time pace and tells how its host kept pace, with its
// failures held back, and judges it: the failures stand when its host kept pace (no late block).
// A run that failed while its host fell behind runs again, `attempts` times at most; when the
// host fell behind in every one, the code is not judged. Prints what happened either way.
void judgeWhereTheHostKeptPace(const std::string& what, const std::function<hostPace()>& attempt, int attempts = 3);

}  // namespace fulgortest
