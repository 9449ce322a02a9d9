// Stand-in platform layer: thread naming and scheduling as the macOS build calls them, and the
// processor count. The stand-in records what each thread asks for instead of changing the test
// machine's scheduling; names are also given to the Linux thread, cut to the 15 characters it
// keeps, so that tools still show them.
#include <pthread.h>
#include <sys/sysctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "StandinControl.h"

namespace {

constexpr int PriorityMinimum = 15;
constexpr int PriorityMaximum = 47;
constexpr size_t LinuxNameLength = 15;
constexpr size_t PlatformNameLength = 63;

// A thread's record, found by its kernel thread id (a thread handle may be reused by a later
// thread sooner than a kernel id).
struct Recorded {
    pid_t thread;
    standin::control::ThreadRecord record;
};

struct ThreadLog {
    std::mutex lock;
    std::vector<Recorded> threads;
    int processors = 0;
};



ThreadLog& threadLog() {
    static ThreadLog log;
    return log;
}

// The record of the calling thread (every caller names or schedules itself).
standin::control::ThreadRecord& ownRecord(ThreadLog& log) {
    const pid_t self = gettid();
    for (Recorded& r : log.threads) {
        if (r.thread == self) return r.record;
    }
    log.threads.push_back(Recorded{self, {}});
    return log.threads.back().record;
}

}  // namespace

int pthread_setname_np(const char* name) {
    if (name == nullptr) return EINVAL;
    if (std::strlen(name) > PlatformNameLength) return ENAMETOOLONG;
    {
        ThreadLog& log = threadLog();
        std::lock_guard<std::mutex> hold(log.lock);
        standin::control::ThreadRecord& record = ownRecord(log);
        record.name = name;
        if (record.policy < 0) record.namedFirst = true;
    }
    char linuxName[LinuxNameLength + 1] = {};
    std::strncpy(linuxName, name, LinuxNameLength);
    return pthread_setname_np(pthread_self(), linuxName);
}

extern "C" int standinSetSchedParam(pthread_t thread, int policy, const struct sched_param* parameters) {
    if (parameters == nullptr) return EINVAL;
    if (parameters->sched_priority < PriorityMinimum || parameters->sched_priority > PriorityMaximum) return EINVAL;
    // The macOS build only ever sets its own thread's scheduling.
    if (pthread_equal(thread, pthread_self()) == 0) return ESRCH;
    ThreadLog& log = threadLog();
    std::lock_guard<std::mutex> hold(log.lock);
    standin::control::ThreadRecord& record = ownRecord(log);
    record.policy = policy;
    record.priority = parameters->sched_priority;
    return 0;
}

extern "C" int standinPriorityMin(int) { return PriorityMinimum; }
extern "C" int standinPriorityMax(int) { return PriorityMaximum; }

extern "C" int sysctlbyname(const char* name, void* oldValue, size_t* oldLength, void*, size_t) {
    if (name == nullptr || std::strcmp(name, "hw.ncpu") != 0 || oldLength == nullptr) return -1;
    if (oldValue == nullptr || *oldLength < sizeof(int32_t)) {
        *oldLength = sizeof(int32_t);
        return oldValue == nullptr ? 0 : -1;
    }
    int processors;
    {
        std::lock_guard<std::mutex> hold(threadLog().lock);
        processors = threadLog().processors;
    }
    if (processors == 0) processors = int(std::max(1u, std::thread::hardware_concurrency()));
    const auto value = int32_t(processors);
    std::memcpy(oldValue, &value, sizeof value);
    *oldLength = sizeof value;
    return 0;
}

namespace standin::control {

std::vector<ThreadRecord> threadRecords() {
    std::lock_guard<std::mutex> hold(threadLog().lock);
    std::vector<ThreadRecord> records;
    for (const Recorded& r : threadLog().threads) records.push_back(r.record);
    return records;
}

void clearThreadRecords() {
    std::lock_guard<std::mutex> hold(threadLog().lock);
    threadLog().threads.clear();
}

void setProcessorCount(int count) {
    std::lock_guard<std::mutex> hold(threadLog().lock);
    threadLog().processors = count;
}

int priorityMinimum() { return PriorityMinimum; }
int priorityMaximum() { return PriorityMaximum; }

}  // namespace standin::control
