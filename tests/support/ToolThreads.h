#pragma once
// A tool run as a child process (tonweave-host with a player), watched the way ThreadDelays.h
// watches this process's own threads: while it runs, its threads' kernel figures are read every
// few milliseconds from /proc/<pid>/task, and what the processors did over the run is read before
// and after (ProcessorShare.h), so that a test that judges the tool's output by the time it took
// can tell the machine's delay (other programs holding the processors the tool's threads waited
// for) from the code's (the tool's own threads, or this process's, holding them).
#include <cstdint>
#include <string>
#include <vector>

#include "support/ProcessorShare.h"

namespace fulgortest {

// One thread of the tool or of a program that serves it, over the run.
struct watchedThread {
    std::string name;       // as the thread last named itself
    double waitingMs = 0;   // runnable, waiting for a processor
    double runningMs = 0;
    bool serving = false;   // a thread of a serving program (not the tool's)
};

struct watchedRun {
    int exitCode = -1;          // as runCommand returns it: the exit status, or -1
    double wallMs = 0;          // from the start to the end of the child
    double longestWaitMs = 0;   // the longest time one of its threads waited for a processor
    double longestWaiterRanMs = 0;  // and that thread's own running
    std::string waits;              // each thread's wait for a processor, by name, the longest first
    int64_t majorFaults = 0;    // page faults of all its threads that read from storage
    int threads = 0;            // threads seen
    double processorMs = 0;     // the tool's processor time, all its threads
    machineTime machine;        // what other programs took over the run
    std::vector<watchedThread> seen;  // every thread of the tool and of the serving programs
    // The part of that longest wait that other programs took.
    [[nodiscard]] double machineWaitMs() const { return machine.ofWait(longestWaitMs, longestWaiterRanMs); }
    // The machine's part of the waits for a processor of the threads named in `names` and of the
    // serving programs' threads, summed: what the machine took from a chain of work that passes
    // through each of them in turn.
    [[nodiscard]] double machineWaitOfMs(const std::vector<std::string>& names) const;
    // "threads waited up to W ms for a processor (M ms of it other programs'), ...".
    [[nodiscard]] std::string describe() const;
};

// Runs `command` through /bin/sh as `exec command`, so that the child is the tool itself (start
// it with the program or with `env`, not with variable assignments or a pipeline). The threads of
// `serving` (programs the tool reads from, such as a test's web server) are watched alongside.
watchedRun runWatched(const std::string& command, const std::vector<int>& serving = {});

}  // namespace fulgortest
