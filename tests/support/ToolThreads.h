#pragma once
// A tool run as a child process (tonweave-host with a player), watched the way ThreadDelays.h
// watches this process's own threads: while it runs, its threads' kernel figures are read every
// few milliseconds from /proc/<pid>/task, so that a test that judges the tool's output by the time
// it took can tell the machine's delay (a thread waiting for a processor or for storage) from the
// code's.
#include <cstdint>
#include <string>

namespace fulgortest {

struct watchedRun {
    int exitCode = -1;          // as runCommand returns it: the exit status, or -1
    double wallMs = 0;          // from the start to the end of the child
    double longestWaitMs = 0;   // the longest time one of its threads waited for a processor
    int64_t majorFaults = 0;    // page faults of all its threads that read from storage
    int threads = 0;            // threads seen
    // "threads waited up to W ms for a processor, F page faults read storage, in T ms".
    [[nodiscard]] std::string describe() const;
};

// Runs `command` through /bin/sh as `exec command`, so that the child is the tool itself (start
// it with the program or with `env`, not with variable assignments or a pipeline).
watchedRun runWatched(const std::string& command);

}  // namespace fulgortest
