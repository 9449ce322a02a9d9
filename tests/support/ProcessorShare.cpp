// see ProcessorShare.h
#include "support/ProcessorShare.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "support/ProcessorStalls.h"
#include "support/TaskFiles.h"

namespace fulgortest {

namespace {

// The root group's file (the whole machine), where the cpuacct controller is mounted.
constexpr const char* usagePaths[] = {"/sys/fs/cgroup/cpuacct/cpuacct.usage_percpu",
                                      "/sys/fs/cgroup/cpu,cpuacct/cpuacct.usage_percpu"};
// Room for the figures of a few hundred processors.
constexpr size_t textRoom = 16384;

int64_t ownProcessorNs() {
    timespec t{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0;
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// /proc/pressure/io: "some avg10=... avg60=... avg300=... total=<us>" on its first line.
int64_t storageWaitUs(int fd) {
    char text[256];
    if (!readOpenFile(fd, text, sizeof text)) return -1;
    const char* total = std::strstr(text, "total=");
    return total == nullptr ? -1 : std::strtoll(total + 6, nullptr, 10);
}

}  // namespace

double machineTime::ofWait(double waitingMs, double runningMs) const {
    // A stall under one of the process's threads counts as that thread's running: it is taken off
    // the code's side (and counts on the machine's).
    const double machine = othersMs + stalledMs, code = std::max(0.0, ownMs - runningMs - stalledMs);
    return machine + code > 0 ? waitingMs * machine / (machine + code) : 0.0;
}

double machineTime::ofBlocked(const schedulerFigures& interval, double wallMs) const {
    const double off = interval.offProcessorMs(wallMs);
    if (interval.majorFaults <= 0) return 0.0;
    if (storageKnown) return std::min(off, storageMs);
    return interval.voluntarySwitches <= interval.majorFaults ? off : 0.0;
}

double machineShare(const schedulerFigures& interval, double wallMs, const machineTime& machine,
                    double stalledOnItsProcessorsMs) {
    if (!interval.valid) return 0.0;
    const double notWaiting = std::max(0.0, wallMs - interval.waitingMs());
    const double share = machine.ofWait(interval.waitingMs(), interval.runningMs()) +
                         std::min(notWaiting, stalledOnItsProcessorsMs) + machine.ofBlocked(interval, wallMs);
    return std::min(wallMs, share);
}

processorUse::processorUse() {
    CPU_ZERO(&allowed);
    (void)sched_getaffinity(0, sizeof allowed, &allowed);
    count = CPU_COUNT(&allowed);
    for (const char* path : usagePaths) {
        busyFile = open(path, O_RDONLY | O_CLOEXEC);
        if (busyFile >= 0) break;
    }
    perProcessorUsage = busyFile >= 0;
    if (!perProcessorUsage) busyFile = open("/proc/stat", O_RDONLY | O_CLOEXEC);
    storageFile = open("/proc/pressure/io", O_RDONLY | O_CLOEXEC);
}

processorUse::~processorUse() {
    for (int fd : {busyFile, storageFile})
        if (fd >= 0) close(fd);
}

// usage_percpu: one figure (ns) per possible processor, in order.
int64_t processorUse::busyFromUsage() const {
    char text[textRoom];
    if (!readOpenFile(busyFile, text, sizeof text)) return 0;
    int64_t busy = 0;
    const char* p = text;
    for (int processor = 0; processor < CPU_SETSIZE; processor++) {
        char* end = nullptr;
        const int64_t ns = std::strtoll(p, &end, 10);
        if (end == p) break;
        if (CPU_ISSET(processor, &allowed)) busy += ns;
        p = end;
    }
    return busy;
}

// /proc/stat: "cpuN user nice system idle iowait irq softirq steal ..." in clock ticks; busy is
// all but idle and iowait (guest time is already in user and nice).
int64_t processorUse::busyFromStat() const {
    char text[textRoom];
    if (!readOpenFile(busyFile, text, sizeof text)) return 0;
    const int64_t nsPerTick = 1000000000 / sysconf(_SC_CLK_TCK);
    int64_t busy = 0;
    for (const char* line = std::strchr(text, '\n'); line != nullptr; line = std::strchr(line, '\n')) {
        line++;
        if (std::strncmp(line, "cpu", 3) != 0) break;
        char* p = nullptr;
        const long processor = std::strtol(line + 3, &p, 10);
        if (processor < 0 || processor >= CPU_SETSIZE || !CPU_ISSET(processor, &allowed)) continue;
        int64_t fields[8] = {};
        for (int64_t& f : fields) f = std::strtoll(p, &p, 10);
        busy += (fields[0] + fields[1] + fields[2] + fields[5] + fields[6] + fields[7]) * nsPerTick;
    }
    return busy;
}

processorReading processorUse::read() const {
    processorReading r;
    r.ownNs = ownProcessorNs();
    r.busyNs = perProcessorUsage ? busyFromUsage() : busyFromStat();
    r.storageWaitUs = storageWaitUs(storageFile);
    r.at = std::chrono::steady_clock::now();
    return r;
}

machineTime machineBetween(const processorReading& from, const processorReading& to, const processorStalls* stalls,
                           int64_t childNs) {
    machineTime m;
    const int64_t own = (to.ownNs - from.ownNs) + childNs;
    m.ownMs = double(own) / 1e6;
    m.othersMs = double(std::max<int64_t>(0, (to.busyNs - from.busyNs) - own)) / 1e6;
    if (stalls != nullptr) m.stalledMs = stalls->stalledWithin(from.at, to.at);
    m.storageKnown = from.storageWaitUs >= 0 && to.storageWaitUs >= 0;
    if (m.storageKnown) m.storageMs = double(to.storageWaitUs - from.storageWaitUs) / 1e3;
    return m;
}

}  // namespace fulgortest
