#pragma once
// Reading the threads of this process from /proc/self/task.
#include <string>
#include <vector>

namespace fulgortest {

struct ThreadInfo {
    int tid = 0;
    std::string name;   // /proc/self/task/<tid>/comm without the line feed
    int niceValue = 0;  // field 19 of /proc/self/task/<tid>/stat
    int policy = 0;     // field 41: 0 normal, 1 first-in-first-out, 2 round-robin
};

// Every thread of this process.
std::vector<ThreadInfo> listThreads();
// The threads with exactly this name.
std::vector<ThreadInfo> threadsNamed(const std::string& name);

}  // namespace fulgortest
