#pragma once
// A tool run as a child process (tonweave-host with a player), watched the way ThreadDelays.h
// watches this process's own threads: while it runs, its threads' kernel figures are read every
// few milliseconds from /proc/<pid>/task, and what the processors did over the run is read before
// and after (ProcessorShare.h), so that a test that judges the tool's output by the time it took
// can tell the machine's delay (other programs holding the processors the tool's threads waited
// for) from the code's (the tool's own threads, or this process's, holding them).
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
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

// One pass of the watch (every few milliseconds): what the processors and the threads had done by
// then (each thread's figures from the run's start) and how far the tool's output file had grown.
struct watchMark {
    processorReading processors;
    std::map<int, watchedThread> threads;
    int64_t outputBytes = -1;  // -1: no file watched, or not there yet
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
    // The same over the window [from, to] of the run alone (the marks around it).
    [[nodiscard]] double machineWaitOfMs(const std::vector<std::string>& names, std::chrono::steady_clock::time_point from,
                                         std::chrono::steady_clock::time_point to) const;
    // When the output file's byte `offset` was made: the tool writes its output a staged portion at
    // a time, so after the portion before the one that holds it was written, and by the first mark
    // whose file held it (the whole run when none did).
    [[nodiscard]] std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point> whenWritten(
        int64_t offset) const;
    std::vector<watchMark> marks;
    // "threads waited up to W ms for a processor (M ms of it other programs'), ...".
    [[nodiscard]] std::string describe() const;
};

// Runs `command` through /bin/sh as `exec command`, so that the child is the tool itself (start
// it with the program or with `env`, not with variable assignments or a pipeline). The threads of
// `serving` (programs the tool reads from, such as a test's web server) are watched alongside; the
// size of `output` (the file the tool writes), when given, with each pass.
watchedRun runWatched(const std::string& command, const std::vector<int>& serving = {}, const std::string& output = "");

}  // namespace fulgortest
