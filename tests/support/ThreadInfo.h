#pragma once
// Reading the threads of this process from /proc/self/task.
#include <set>
#include <string>
#include <thread>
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
// The engine's threads of this process: every thread that the test did not start, whatever its
// name (or none). The test's own are the main thread, the threads the program's runtime ran before
// the tests (a sanitizer's; see noteRuntimeThreads) and those that called markAsTestThread.
std::vector<ThreadInfo> engineThreads();
// Whether the thread is the test's own (see engineThreads).
bool isTestThread(int tid);
// Counts the calling thread as the test's own from now until it ends. Every thread a test or its
// helpers start calls it first (or is started by startTestThread).
void markAsTestThread();
// Counts every thread that runs now as the test's own: called by main before any test, once the
// program's runtime has started what it starts with a program's first thread (ThreadSanitizer's
// background thread).
void noteRuntimeThreads();
// A thread of the test's own running `body`.
template <typename Body>
std::thread startTestThread(Body body) {
    return std::thread([body = std::move(body)]() mutable {
        markAsTestThread();
        body();
    });
}

// The system call the thread is blocked in (its number, e.g. SYS_openat), or -1 while it runs or
// when the thread is gone.
long blockedSystemCall(int tid);
// How often the thread gave up the processor by itself, to sleep or wait (voluntary_ctxt_switches
// of /proc/self/task/<tid>/status); -1 when the thread is gone. A thread that sleeps once per pass
// of its loop has finished a whole pass once this has grown by two.
long voluntarySwitches(int tid);

// The reading threads of the players made after this was constructed: their "AudioPlayer Read"
// threads first, then their "AudioPlayer Shadow" threads (by the names the system keeps).
class newReadingThreads {
public:
    newReadingThreads();
    // Those that have started so far.
    [[nodiscard]] std::vector<int> now() const;
    // Waits until `count` have started; empty when they do not.
    [[nodiscard]] std::vector<int> waitFor(size_t count) const;

private:
    std::set<int> before;
};

}  // namespace fulgortest
