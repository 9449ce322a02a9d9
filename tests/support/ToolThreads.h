#pragma once
// A tool run as a child process (tonweave-host with a player), watched the way ThreadDelays.h
// watches this process's own threads: while it runs, its threads' kernel figures are read every
// few milliseconds from /proc/<pid>/task, and what the processors did over the run is read before
// and after (ProcessorShare.h), so that a test that judges the tool's output by the time it took
// can tell the machine's delay (other programs holding the processors the tool's threads waited
// for) from the code's (the tool's own threads, or this process's, holding them).
#include <cstdint>
#include <string>

#include "support/ProcessorShare.h"

namespace fulgortest {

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
    // The part of that longest wait that other programs took.
    [[nodiscard]] double machineWaitMs() const { return machine.ofWait(longestWaitMs, longestWaiterRanMs); }
    // "threads waited up to W ms for a processor (M ms of it other programs'), ...".
    [[nodiscard]] std::string describe() const;
};

// Runs `command` through /bin/sh as `exec command`, so that the child is the tool itself (start
// it with the program or with `env`, not with variable assignments or a pipeline).
watchedRun runWatched(const std::string& command);

}  // namespace fulgortest
