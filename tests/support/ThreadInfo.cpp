#include "support/ThreadInfo.h"

#include <dirent.h>

#include <fstream>
#include <sstream>

#include "support/Eventually.h"

namespace fulgortest {

namespace {

bool readThread(int tid, ThreadInfo* info) {
    const std::string base = "/proc/self/task/" + std::to_string(tid);
    std::ifstream comm(base + "/comm");
    if (!std::getline(comm, info->name)) return false;
    std::ifstream statFile(base + "/stat");
    std::string stat;
    if (!std::getline(statFile, stat)) return false;
    // The name field may hold spaces and parentheses: the fields after it start after the last ')'.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> values;
    for (std::string v; fields >> v;) values.push_back(v);
    // values[0] is field 3 (state).
    if (values.size() < 39) return false;
    info->tid = tid;
    info->niceValue = std::stoi(values[19 - 3]);
    info->policy = std::stoi(values[41 - 3]);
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
        if (readThread(std::atoi(entry->d_name), &info)) threads.push_back(info);
    }
    closedir(dir);
    return threads;
}

long blockedSystemCall(int tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string first;
    if (!(file >> first) || first.empty() || first[0] < '0' || first[0] > '9') return -1;  // "running"
    return std::stol(first);
}

long voluntarySwitches(int tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(file, line);) {
        static const std::string key = "voluntary_ctxt_switches:";
        if (line.compare(0, key.size(), key) == 0) return std::stol(line.substr(key.size()));
    }
    return -1;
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

}  // namespace

newReadingThreads::newReadingThreads() {
    for (const char* name : readingThreadNames)
        for (int tid : readingThreadIds(name)) before.insert(tid);
}

std::vector<int> newReadingThreads::now() const {
    std::vector<int> found;
    for (const char* name : readingThreadNames)
        for (int tid : readingThreadIds(name))
            if (before.count(tid) == 0) found.push_back(tid);
    return found;
}

std::vector<int> newReadingThreads::waitFor(size_t count) const {
    std::vector<int> found;
    if (!eventually([&] { return (found = now()).size() >= count; })) found.clear();
    return found;
}

}  // namespace fulgortest
