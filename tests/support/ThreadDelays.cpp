// see ThreadDelays.h
#include "support/ThreadDelays.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace fulgortest {

namespace {

// The file's text in `buffer` (zero-terminated); false when it cannot be read.
bool readText(int fd, char* buffer, size_t size) {
    if (fd < 0) return false;
    const ssize_t got = pread(fd, buffer, size - 1, 0);
    if (got <= 0) return false;
    buffer[got] = 0;
    return true;
}

// The number after `key` in `text`, or -1.
int64_t valueAfter(const char* text, const char* key) {
    const char* at = std::strstr(text, key);
    return at == nullptr ? -1 : std::strtoll(at + std::strlen(key), nullptr, 10);
}

// Field `field` (1-based, as proc(5) counts) of a stat line; the name field may hold spaces and
// parentheses, so the fields after it are counted from the last ')'.
int64_t statField(const char* text, int field) {
    const char* p = std::strrchr(text, ')');
    if (p == nullptr) return -1;
    p++;
    for (int f = 3; f <= field; f++) {
        while (*p == ' ') p++;
        if (f == field) return std::strtoll(p, nullptr, 10);
        while (*p != ' ' && *p != 0) p++;
        if (*p == 0) return -1;
    }
    return -1;
}

}  // namespace

schedulerFigures schedulerFigures::since(const schedulerFigures& earlier) const {
    schedulerFigures d;
    d.valid = valid && earlier.valid;
    if (!d.valid) return d;
    d.runningNs = runningNs - earlier.runningNs;
    d.waitingNs = waitingNs - earlier.waitingNs;
    d.majorFaults = majorFaults - earlier.majorFaults;
    d.involuntarySwitches = involuntarySwitches - earlier.involuntarySwitches;
    d.voluntarySwitches = voluntarySwitches - earlier.voluntarySwitches;
    return d;
}

threadFigures::threadFigures() : self(true) { open(int(syscall(SYS_gettid))); }

threadFigures::threadFigures(int tid) { open(tid); }

threadFigures::threadFigures(threadFigures&& other) noexcept
    : id(other.id), self(other.self), schedstat(other.schedstat), stat(other.stat), status(other.status) {
    other.schedstat = other.stat = other.status = -1;
}

void threadFigures::open(int tid) {
    id = tid;
    const std::string base = "/proc/self/task/" + std::to_string(tid) + "/";
    schedstat = ::open((base + "schedstat").c_str(), O_RDONLY | O_CLOEXEC);
    stat = ::open((base + "stat").c_str(), O_RDONLY | O_CLOEXEC);
    status = ::open((base + "status").c_str(), O_RDONLY | O_CLOEXEC);
}

threadFigures::~threadFigures() {
    for (int fd : {schedstat, stat, status})
        if (fd >= 0) ::close(fd);
}

schedulerFigures threadFigures::read() const {
    schedulerFigures f;
    char text[4096];
    if (!readText(schedstat, text, sizeof text)) return f;
    char* end = nullptr;
    f.runningNs = std::strtoll(text, &end, 10);
    f.waitingNs = std::strtoll(end, nullptr, 10);
    if (self) {
        rusage usage{};
        if (getrusage(RUSAGE_THREAD, &usage) != 0) return f;
        f.majorFaults = usage.ru_majflt;
        f.voluntarySwitches = usage.ru_nvcsw;
        f.involuntarySwitches = usage.ru_nivcsw;
        f.valid = true;
        return f;
    }
    if (!readText(stat, text, sizeof text)) return f;
    f.majorFaults = statField(text, 12);
    if (!readText(status, text, sizeof text)) return f;
    f.voluntarySwitches = valueAfter(text, "\nvoluntary_ctxt_switches:");
    f.involuntarySwitches = valueAfter(text, "\nnonvoluntary_ctxt_switches:");
    f.valid = f.majorFaults >= 0 && f.voluntarySwitches >= 0 && f.involuntarySwitches >= 0;
    return f;
}

int64_t threadFigures::waitingNs() const {
    char text[128];
    if (!readText(schedstat, text, sizeof text)) return -1;
    char* end = nullptr;
    (void)std::strtoll(text, &end, 10);
    return std::strtoll(end, nullptr, 10);
}

threadGroup::threadGroup(const std::vector<int>& tids) {
    threads.reserve(tids.size());
    for (int tid : tids) threads.emplace_back(tid);
}

std::vector<schedulerFigures> threadGroup::read() const {
    std::vector<schedulerFigures> figures;
    figures.reserve(threads.size());
    for (const threadFigures& t : threads) figures.push_back(t.read());
    return figures;
}

machineDelay delayBetween(const std::vector<schedulerFigures>& before, const std::vector<schedulerFigures>& after) {
    machineDelay m;
    for (size_t i = 0; i < std::min(before.size(), after.size()); i++) {
        const schedulerFigures d = after[i].since(before[i]);
        if (!d.valid) continue;
        m.waitingMs = std::max(m.waitingMs, d.waitingMs());
        m.majorFaults += d.majorFaults;
        m.involuntarySwitches += d.involuntarySwitches;
    }
    return m;
}

bool realTimeSchedulingAllowed() {
    static const bool allowed = [] {
        bool granted = false;
        std::thread([&] {
            sched_param priority{};
            priority.sched_priority = sched_get_priority_min(SCHED_FIFO);
            granted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0;
        }).join();
        return granted;
    }();
    return allowed;
}

void tellRealTimeRights() {
    static std::once_flag told;
    std::call_once(told, [] {
        if (realTimeSchedulingAllowed()) return;
        std::printf("real-time scheduling (SCHED_FIFO) refused: the host's audio thread, the player's reading threads "
                    "and the processor witnesses run at normal priority; judged by the threads' measured delays\n");
    });
}

}  // namespace fulgortest
