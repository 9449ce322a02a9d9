#pragma once
// The kernel's per-task files (proc(5)): a task's `schedstat`, `stat` and `status`. One reader for
// every helper that looks at threads: ThreadDelays.h (this process's threads, through files kept
// open), ToolThreads.h (a child's threads, by path) and ThreadInfo.h (names and priorities).
// Nothing here allocates but taskDirectory.
#include <cstddef>
#include <cstdint>
#include <string>

namespace fulgortest {

// A small file's text from its start, zero-terminated in `buffer`, through a descriptor kept open
// or by path; false when it cannot be read (the task has ended).
bool readOpenFile(int fd, char* buffer, size_t size);
bool readSmallFile(const char* path, char* buffer, size_t size);

// schedstat: time on a processor and time runnable waiting for one, from the task's start.
struct schedstatLine {
    int64_t runningNs = 0;
    int64_t waitingNs = 0;
};
bool parseSchedstat(const char* text, schedstatLine* line);

// Field `field` of a stat line, numbered as proc(5) numbers them, or -1. The name (field 2) may
// hold spaces and parentheses: the fields after it are counted from its last ')'.
int64_t statNumber(const char* text, int field);
// The stat fields used here.
namespace statFields {
constexpr int majorFaults = 12;  // page faults that read from storage
constexpr int nice = 19;
constexpr int processor = 39;    // the processor it last ran on
constexpr int policy = 41;       // 0 normal, 1 first-in-first-out, 2 round-robin
}  // namespace statFields
// Field 3, the state: 'R' running or runnable, 'S' sleeping, 'D' waiting for storage...; 0 when unreadable.
char statState(const char* text);

// The number after a status line's `key` ("voluntary_ctxt_switches"), or -1.
int64_t statusNumber(const char* text, const char* key);

// "/proc/self/task/<tid>/" (pid 0), or "/proc/<pid>/task/<tid>/".
std::string taskDirectory(int pid, int tid);

}  // namespace fulgortest
