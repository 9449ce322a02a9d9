// see ThreadDelays.h
#include "support/ThreadDelays.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "support/TaskFiles.h"

namespace fulgortest {

// The counters are cumulative, so subtracting them leaves only what happened between two readings
// of one thread: 5,000,000 ns running earlier and 8,000,000 now give 3,000,000.
schedulerFigures schedulerFigures::since(const schedulerFigures& earlier) const {
    schedulerFigures d;
    d.valid = valid && earlier.valid;
    // The counters stay zero here, so callers must look at valid before they take zeros for a
    // quiet interval.
    if (!d.valid) return d;
    d.runningNs = runningNs - earlier.runningNs;
    d.waitingNs = waitingNs - earlier.waitingNs;
    d.majorFaults = majorFaults - earlier.majorFaults;
    d.involuntarySwitches = involuntarySwitches - earlier.involuntarySwitches;
    d.voluntarySwitches = voluntarySwitches - earlier.voluntarySwitches;
    d.processor = processor;
    return d;
}

double schedulerFigures::offProcessorMs(double wallMs) const {
    // The wall time is measured apart from the kernel's counters, so the rest can come out
    // slightly negative. Of 10 ms with 6 running and 3 waiting, 1 is left; with 7 and 4 the result
    // is 0, not -1.
    return std::max(0.0, wallMs - runningMs() - waitingMs());
}

// self has to be set before open runs, which by it leaves the status file unopened.
threadFigures::threadFigures() : self(true) { open(int(syscall(SYS_gettid))); }

threadFigures::threadFigures(int tid) { open(tid); }

threadFigures::threadFigures(threadFigures&& other) noexcept
    : id(other.id), self(other.self), schedstat(other.schedstat), stat(other.stat), status(other.status) {
    // The descriptors belong to the new object now; without the reset, the destructor of the
    // moved-from one would close them.
    other.schedstat = other.stat = other.status = -1;
}

void threadFigures::open(int tid) {
    id = tid;
    const std::string base = taskDirectory(0, tid);
    schedstat = ::open((base + "schedstat").c_str(), O_RDONLY | O_CLOEXEC);
    stat = ::open((base + "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (!self) status = ::open((base + "status").c_str(), O_RDONLY | O_CLOEXEC);
}

threadFigures::~threadFigures() {
    for (int fd : {schedstat, stat, status})
        if (fd >= 0) ::close(fd);
}

// valid is set last, so a reading that breaks off half way may carry some figures but stays
// invalid.
schedulerFigures threadFigures::read() const {
    schedulerFigures f;
    char text[2048];
    schedstatLine line;
    if (!readOpenFile(schedstat, text, sizeof text) || !parseSchedstat(text, &line)) return f;
    f.runningNs = line.runningNs;
    f.waitingNs = line.waitingNs;
    if (self) {
        rusage usage{};
        if (getrusage(RUSAGE_THREAD, &usage) != 0) return f;
        f.majorFaults = usage.ru_majflt;
        f.voluntarySwitches = usage.ru_nvcsw;
        f.involuntarySwitches = usage.ru_nivcsw;
        f.processor = sched_getcpu();
        f.valid = true;
        return f;
    }
    if (!readOpenFile(stat, text, sizeof text)) return f;
    f.majorFaults = statNumber(text, statFields::majorFaults);
    f.processor = int(statNumber(text, statFields::processor));
    if (!readOpenFile(status, text, sizeof text)) return f;
    f.voluntarySwitches = statusNumber(text, "voluntary_ctxt_switches");
    f.involuntarySwitches = statusNumber(text, "nonvoluntary_ctxt_switches");
    // A negative count means its field was not found, so one such count spoils the whole reading.
    f.valid = f.majorFaults >= 0 && f.voluntarySwitches >= 0 && f.involuntarySwitches >= 0;
    return f;
}

int64_t threadFigures::waitingNs() const {
    char text[128];
    schedstatLine line;
    if (!readOpenFile(schedstat, text, sizeof text) || !parseSchedstat(text, &line)) return -1;
    return line.waitingNs;
}

int64_t threadFigures::runningNs() const {
    char text[128];
    schedstatLine line;
    if (!readOpenFile(schedstat, text, sizeof text) || !parseSchedstat(text, &line)) return -1;
    return line.runningNs;
}

bool threadFigures::runnable() const {
    char text[2048];
    // The state letter R covers running and waiting for a processor alike. A failed read gives
    // false, the same answer as for a sleeping thread.
    return readOpenFile(stat, text, sizeof text) && statState(text) == 'R';
}

threadGroup::threadGroup(const std::vector<int>& tids) {
    // Each id gets a slot, even that of a thread already gone, so readings line up with tids.
    threads.reserve(tids.size());
    for (int tid : tids) threads.emplace_back(tid);
}

std::vector<schedulerFigures> threadGroup::read() const {
    std::vector<schedulerFigures> figures(threads.size());
    readInto(figures);
    return figures;
}

void threadGroup::readInto(std::vector<schedulerFigures>& into) const {
    into.resize(threads.size());
    for (size_t i = 0; i < threads.size(); i++) into[i] = threads[i].read();
}

}  // namespace fulgortest
