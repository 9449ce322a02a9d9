// see HostPace.h
#include "support/HostPace.h"

#include <algorithm>
#include <thread>

#include "support/ProcessorStalls.h"
#include "support/RealTimeThread.h"

namespace fulgortest {

namespace {

double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Blocks late by the code's share kept to be judged again; past this many, each further one is
// judged at once (a run with so many has failed either way).
constexpr std::size_t kCodeLateKept = 64;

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
    codeLateKept.reserve(kCodeLateKept);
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
    const endedBlock ended{current, called, atCall, windowEnd};
    lateBlock split;
    const lateness verdict = judged(ended, &split);
    if (verdict == lateness::code && witnesses != nullptr && codeLateKept.size() < codeLateKept.capacity())
        codeLateKept.push_back(ended);
    else
        count(verdict, split, judgedForGood);
    return verdict != lateness::machine;
}

realTimePace::lateness realTimePace::judged(const endedBlock& ended, lateBlock* split) const {
    const blockStart& b = ended.block;
    const double responseMs = ms(b.woke - b.asked) + ms(ended.called - b.woke);
    split->responseMs = responseMs;
    if (responseMs <= ms(period)) return lateness::onTime;
    const machineTime machine = machineBetween(b.windowStart, ended.windowEnd, witnesses);
    const double codeMs = std::max(0.0, responseMs - machineShareMs(ended, machine));
    if (codeMs <= ms(period)) return lateness::machine;
    const schedulerFigures work = ended.atCall.since(b.atWake);
    *split = {responseMs,
              codeMs,
              work.runningMs(),
              b.atWake.since(b.atCall).waitingMs() + work.waitingMs(),
              machine.othersMs + machine.stalledMs,
              work.voluntarySwitches};
    return lateness::code;
}

void realTimePace::count(lateness verdict, const lateBlock& split, lateTally& into) {
    if (verdict == lateness::machine) {
        into.late++;
        into.worstLateMs = std::max(into.worstLateMs, split.responseMs);
    } else if (verdict == lateness::code) {
        into.codeLate++;
        if (split.codeMs > into.worstCode.codeMs) into.worstCode = split;
    }
}

realTimePace::lateTally realTimePace::tally() const {
    lateTally now = judgedForGood;
    for (const endedBlock& ended : codeLateKept) {
        lateBlock split;
        const lateness verdict = judged(ended, &split);
        count(verdict, split, now);
    }
    return now;
}

// The machine's share of the block that `ended`.
double realTimePace::machineShareMs(const endedBlock& ended, const machineTime& machine) const {
    const blockStart& b = ended.block;
    const schedulerFigures sleep = b.atWake.since(b.atCall);
    const schedulerFigures work = ended.atCall.since(b.atWake);
    if (!sleep.valid || !work.valid) return 0.0;
    // The wake-up: its wait for a processor, and the rest of its delay, which no thread of the
    // process can cause (the timer's interrupt or the wake-up came late: a stalled processor, maybe
    // one that is not the process's, holds the timer).
    const double wakeDelayMs = ms(b.woke - b.asked);
    const double unexplainedMs = std::max(0.0, wakeDelayMs - sleep.waitingMs());
    // The render: its waits (with the wake-up's, as far as others held the processors), the
    // stalls under its running, the storage its page faults waited for.
    const double workMs = ms(ended.called - b.woke);
    const double workStalls = witnesses == nullptr ? 0.0
                                                   : witnesses->stalledOnEither(b.atWake.processor,
                                                                                ended.atCall.processor, b.woke, ended.called);
    return machine.ofWait(sleep.waitingMs() + work.waitingMs(), sleep.runningMs() + work.runningMs()) + unexplainedMs +
           std::min(work.runningMs(), workStalls) + machine.ofBlocked(work, workMs);
}

void realTimePace::resume() {
    due = clock::now();
    current.judged = false;
}

void hostPace::add(const realTimePace& pace) {
    blocks += pace.blocks();
    const realTimePace::lateTally late = pace.tally();
    lateBlocks += late.late;
    worstLateMs = std::max(worstLateMs, late.worstLateMs);
    codeLateBlocks += late.codeLate;
    if (late.worstCode.codeMs > worstCode.codeMs) worstCode = late.worstCode;
    realTime = realTime && pace.realTime();
}

}  // namespace fulgortest
