// see HostPace.h
#include "support/HostPace.h"

#include <algorithm>
#include <thread>

#include "support/ProcessorStalls.h"
#include "support/RealTimeThread.h"

namespace fulgortest {

namespace {

double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

realTimePace::realTimePace(double blockSeconds, const processorStalls* stalls)
    : period(std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(blockSeconds))),
      witnesses(stalls),
      due(clock::now()) {}

realTimePace::~realTimePace() = default;
realTimePace::realTimePace(realTimePace&&) noexcept = default;
realTimePace& realTimePace::operator=(realTimePace&&) noexcept = default;

bool realTimePace::realTime() const { return priority != nullptr && priority->granted(); }

void realTimePace::start() {
    priority = std::make_unique<realTimeThread>("the host's audio thread");
    self = std::make_unique<threadFigures>();
    processors = std::make_unique<processorUse>();
}

bool realTimePace::nextBlock() {
    if (!self) start();
    const clock::time_point called = clock::now();
    const schedulerFigures atCall = self->read();
    const processorReading atCallReading = processors->read();
    const clock::time_point asked = std::max(due, called);
    std::this_thread::sleep_until(due);
    const clock::time_point woke = clock::now();
    const schedulerFigures atWake = self->read();
    wakeReading = processors->read();
    const bool onTime = current.judged ? judge(called, atCall, wakeReading) : true;
    current = {asked, woke, atCall, atWake, atCallReading, total > 0};
    total++;
    due = std::max(due, woke) + period;
    return onTime;
}

bool realTimePace::judge(clock::time_point called, const schedulerFigures& atCall, const processorReading& windowEnd) {
    const double responseMs = ms(current.woke - current.asked) + ms(called - current.woke);
    if (responseMs <= ms(period)) return true;
    const machineTime machine = machineBetween(current.windowStart, windowEnd, witnesses);
    const double codeMs = std::max(0.0, responseMs - machineShareMs(called, atCall, machine));
    if (codeMs <= ms(period)) {
        late++;
        worstLate = std::max(worstLate, responseMs);
        return false;
    }
    codeLate++;
    if (codeMs > worstCode.codeMs) {
        const schedulerFigures work = atCall.since(current.atWake);
        worstCode = {responseMs, codeMs, work.runningMs(),
                     current.atWake.since(current.atCall).waitingMs() + work.waitingMs(),
                     machine.othersMs + machine.stalledMs, work.voluntarySwitches};
    }
    return true;
}

// The machine's share of the block in `current`, which ended at `called`.
double realTimePace::machineShareMs(clock::time_point called, const schedulerFigures& atCall,
                                    const machineTime& machine) const {
    const schedulerFigures sleep = current.atWake.since(current.atCall);
    const schedulerFigures work = atCall.since(current.atWake);
    if (!sleep.valid || !work.valid) return 0.0;
    // The wake-up: its wait for a processor, and the rest of its delay, which no thread of the
    // process can cause (the timer's interrupt or the wake-up came late: a stalled processor, maybe
    // one that is not the process's, holds the timer).
    const double wakeDelayMs = ms(current.woke - current.asked);
    const double unexplainedMs = std::max(0.0, wakeDelayMs - sleep.waitingMs());
    // The render: its waits (with the wake-up's, as far as others held the processors), the
    // stalls under its running, the storage its page faults waited for.
    const double workMs = ms(called - current.woke);
    const double workStalls = witnesses == nullptr ? 0.0
                                                   : witnesses->stalledOnEither(current.atWake.processor,
                                                                                atCall.processor, current.woke, called);
    return machine.ofWait(sleep.waitingMs() + work.waitingMs(), sleep.runningMs() + work.runningMs()) + unexplainedMs +
           std::min(work.runningMs(), workStalls) + machine.ofBlocked(work, workMs);
}

void realTimePace::resume() {
    due = clock::now();
    current.judged = false;
}

void hostPace::add(const realTimePace& pace) {
    blocks += pace.blocks();
    lateBlocks += pace.lateBlocks();
    worstLateMs = std::max(worstLateMs, pace.worstLateMs());
    codeLateBlocks += pace.codeLateBlocks();
    if (pace.worstCodeLate().codeMs > worstCode.codeMs) worstCode = pace.worstCodeLate();
    realTime = realTime && pace.realTime();
}

}  // namespace fulgortest
