// see HostPace.h
#include "support/HostPace.h"

#include <algorithm>
#include <thread>

#include "support/ProcessorStalls.h"

namespace fulgortest {

namespace {

double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

realTimePace::realTimePace(double blockSeconds, const processorStalls* stalls)
    : period(std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(blockSeconds))),
      witnesses(stalls),
      due(clock::now()) {}

bool realTimePace::nextBlock() {
    if (!self) self = std::make_unique<threadFigures>();
    const clock::time_point called = clock::now();
    const schedulerFigures atCall = self->read();
    const clock::time_point previousWake = wake;
    std::this_thread::sleep_until(due);
    wake = clock::now();
    const schedulerFigures atWake = self->read();
    const auto behind = wake - due;
    const bool first = total == 0 || resumed;
    resumed = false;
    total++;
    const clock::time_point askedEnd = std::max(due, called);
    due = std::max(due, wake) + period;
    const schedulerFigures work = atCall.since(atLastWake);
    atLastWake = atWake;
    if (first || behind <= period) return true;

    // What the machine took of the cycle: the wake-up beyond the time asked for, the work's waits
    // for a processor, the work's time off the processor that the thread did not choose (no
    // voluntary switch) or that waited for storage (a major fault), and a processor stall in the
    // work (counted as running by the thread's figures).
    const double wakeDelay = std::max(0.0, ms(wake - askedEnd));
    double machine = wakeDelay;
    double code = ms(called - previousWake);
    if (work.valid) {
        machine += work.waitingMs();
        const double offProcessor = std::max(0.0, code - work.runningMs() - work.waitingMs());
        if (work.voluntarySwitches == 0 || work.majorFaults > 0) machine += offProcessor;
        if (witnesses != nullptr) machine += std::min(work.runningMs(), witnesses->longestWithin(previousWake, called));
        code = std::max(0.0, code - (machine - wakeDelay));
    }
    // Without the machine's share the block would have been on time: counted apart.
    if (ms(behind) - machine <= ms(period)) {
        late++;
        worstLate = std::max(worstLate, ms(behind));
        return false;
    }
    codeLate++;
    if (code > worstCodeWork) {
        worstCodeWork = code;
        worstCodeRunningMs = work.valid ? work.runningMs() : 0.0;
        worstCodeSleeps = work.valid ? work.voluntarySwitches : 0;
    }
    return true;
}

void realTimePace::resume() {
    due = clock::now();
    resumed = true;
}

void hostPace::add(const realTimePace& pace) {
    blocks += pace.blocks();
    lateBlocks += pace.lateBlocks();
    worstLateMs = std::max(worstLateMs, pace.worstLateMs());
    codeLateBlocks += pace.codeLateBlocks();
    if (pace.worstCodeWorkMs() > worstCodeWorkMs) {
        worstCodeWorkMs = pace.worstCodeWorkMs();
        worstCodeRunningMs = pace.worstCodeRunning();
        worstCodeSleeps = pace.worstCodeSleepCount();
    }
}

}  // namespace fulgortest
