// see ThreadInfo.h
#include "support/ThreadInfo.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include "support/Eventually.h"
#include "support/TaskFiles.h"

namespace fulgortest {

namespace {

bool readThread(int tid, ThreadInfo* info) {
    const std::string base = taskDirectory(0, tid);
    std::ifstream comm(base + "comm");
    if (!std::getline(comm, info->name)) return false;
    char stat[2048];
    if (!readSmallFile((base + "stat").c_str(), stat, sizeof stat)) return false;
    const int64_t policy = statNumber(stat, statFields::policy);
    // The policy serves as the check because a nice value may rightly be negative. On failure info
    // may already hold the name, so callers must drop it.
    if (policy < 0) return false;
    info->tid = tid;
    info->niceValue = int(statNumber(stat, statFields::nice));
    info->policy = int(policy);
    return true;
}

}  // namespace

std::vector<ThreadInfo> listThreads() {
    std::vector<ThreadInfo> threads;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return threads;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        ThreadInfo info;
        // A thread can end between the directory listing and the reading of its files; it is then
        // left out.
        if (readThread(std::atoi(entry->d_name), &info)) threads.push_back(info);
    }
    closedir(dir);
    return threads;
}

long blockedSystemCall(int tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string first;
    // The word must start with a digit before it reaches stol, which throws on text without a
    // number. The kernel's own "-1", for a thread blocked outside a system call, also ends here.
    if (!(file >> first) || first.empty() || first[0] < '0' || first[0] > '9') return -1;  // "running"
    return std::stol(first);
}

long voluntarySwitches(int tid) {
    char status[4096];
    if (!readSmallFile((taskDirectory(0, tid) + "status").c_str(), status, sizeof status)) return -1;
    return long(statusNumber(status, "voluntary_ctxt_switches"));
}

std::vector<ThreadInfo> threadsNamed(const std::string& name) {
    std::vector<ThreadInfo> matching;
    for (const ThreadInfo& t : listThreads()) {
        if (t.name == name) matching.push_back(t);
    }
    return matching;
}

namespace {

// The kernel keeps 15 characters of a thread's name.
constexpr const char* readingThreadNames[2] = {"AudioPlayer Rea", "AudioPlayer Sha"};

std::set<int> readingThreadIds(const char* name) {
    std::set<int> found;
    for (const ThreadInfo& t : threadsNamed(name)) found.insert(t.tid);
    return found;
}

// The test's own threads by id. A thread's id may be taken again once it ends: a test thread's id
// is dropped when it ends, as the marking's thread-local record goes.
std::mutex testThreadsLock;
// Callers hold testThreadsLock for as long as they use the returned set.
std::set<int>& testThreadIds() {
    static std::set<int> ids;
    return ids;
}

// Lives in thread-local storage, so its destructor runs on the ending thread itself. A tid of 0
// means the thread was never entered and there is nothing to erase.
struct testThreadMark {
    int tid = 0;
    ~testThreadMark() {
        if (tid == 0) return;
        const std::lock_guard<std::mutex> lock(testThreadsLock);
        testThreadIds().erase(tid);
    }
};

}  // namespace

bool isTestThread(int tid) {
    // On Linux the main thread's id equals the process id, so it needs no entry in the set.
    if (tid == getpid()) return true;
    const std::lock_guard<std::mutex> lock(testThreadsLock);
    return testThreadIds().count(tid) != 0;
}

void markAsTestThread() {
    thread_local testThreadMark mark;
    // A second call on the same thread finds its mark set and returns without taking the lock.
    if (mark.tid != 0) return;
    mark.tid = int(gettid());
    const std::lock_guard<std::mutex> lock(testThreadsLock);
    testThreadIds().insert(mark.tid);
}

void noteRuntimeThreads() {
    // Starting and joining an empty thread makes the runtime create its helpers now, so that the
    // listing below finds them. Without it they would appear later and count as the engine's.
    std::thread([] {}).join();
    const std::lock_guard<std::mutex> lock(testThreadsLock);
    // The lock is held across the listing, which is fine only as long as listThreads does not take
    // it too.
    for (const ThreadInfo& t : listThreads()) testThreadIds().insert(t.tid);
}

std::vector<ThreadInfo> engineThreads() {
    std::vector<ThreadInfo> engine;
    for (const ThreadInfo& t : listThreads())
        if (!isTestThread(t.tid)) engine.push_back(t);
    return engine;
}

newReadingThreads::newReadingThreads() {
    for (const char* name : readingThreadNames)
        for (int tid : readingThreadIds(name)) before.insert(tid);
}

std::vector<int> newReadingThreads::now() const {
    std::vector<int> found;
    // The outer loop over names sets the order, and within one name the ids come ascending from
    // the set.
    for (const char* name : readingThreadNames)
        for (int tid : readingThreadIds(name))
            if (before.count(tid) == 0) found.push_back(tid);
    return found;
}

std::vector<int> newReadingThreads::waitFor(size_t count) const {
    std::vector<int> found;
    // The last poll's list is what gets returned, so it may hold more than count ids. A wait that
    // runs out clears a partial list, so callers see either enough threads or none.
    if (!eventually([&] { return (found = now()).size() >= count; })) found.clear();
    return found;
}

}  // namespace fulgortest
