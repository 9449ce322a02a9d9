#pragma once
// Catches what must not happen on an audio thread: allocation, freeing, locks, condition
// variables (waits and signals, std::condition_variable's wait and notify too), sleeping, thread
// creation, file calls, mapping memory (mmap, munmap, madvise), eventfd signals and system calls
// made directly (syscall: futex waits and wakes), made while a thread is marked as the audio
// thread. The program that uses it links with -Wl,--wrap for each watched function (see
// fulgor_watch_realtime_calls in tests/CMakeLists.txt), so every call from the engine's code goes
// through a counting wrapper first; calls on unmarked threads pass straight through.
#include <string>

namespace realtimeguard {

// Marks the calling thread for the lifetime of the object.
class audioThreadScope {
public:
    audioThreadScope();
    ~audioThreadScope();
    audioThreadScope(const audioThreadScope&) = delete;
    audioThreadScope& operator=(const audioThreadScope&) = delete;
};

// Calls caught since the last reset, and the name of the first one ("" when none).
int violations();
std::string firstViolation();
// Of those, the locks taken (mutexes, semaphore and condition-variable waits) and the signals sent
// (condition variables, semaphore posts, eventfd writes), which wake another thread through the
// kernel.
int locks();
int signals();
void reset();

}  // namespace realtimeguard
