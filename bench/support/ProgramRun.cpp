// see ProgramRun.h
#include "ProgramRun.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace fulgorbench {

namespace {

// Joins the two halves of a timeval: 2 s and 500000 us give 2.5.
double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

}  // namespace

bool runProgram(const std::vector<std::string>& arguments, ProgramCost& cost) {
    std::vector<char*> argv;
    // The pointers borrow the caller's strings, which outlive the call. The cast only satisfies
    // the spawn function's signature. The list needs at least the program's name, as argv[0] is
    // what gets looked up.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Taken before the spawn, so the wall time includes starting the program.
    const auto started = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    // Released before the result is checked, so that the failure path frees the actions too.
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    struct rusage usage {};
    // wait4 reports the usage of this one child, whereas RUSAGE_CHILDREN would add up all children
    // waited for so far.
    if (wait4(child, &status, 0, &usage) != child) return false;
    cost.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    cost.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    cost.peakKilobytes = usage.ru_maxrss;
    // The cost is already filled in when the program exits with another status or dies by a
    // signal; only the return value tells these apart from success.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double processCpuSeconds() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void timeProgramRuns(benchmark::State& state, const std::vector<std::string>& command, double audioSeconds) {
    long peak = 0;
    double wall = 0;
    for (auto _ : state) {
        ProgramCost cost;
        if (!runProgram(command, cost)) {
            state.SkipWithError((command[0] + " failed").c_str());
            return;
        }
        state.SetIterationTime(cost.cpuSeconds);
        wall += cost.wallSeconds;
        peak = std::max(peak, cost.peakKilobytes);
    }
    state.counters["peak_MB"] = double(peak) / 1024.0;
    // The counter holds the sum and the library divides it by the iterations: 6 s over 3 runs
    // shows as 2.
    state.counters["wall_s"] = benchmark::Counter(wall, benchmark::Counter::kAvgIterations);
    // Zero or less leaves the counter out, for programs that process no audio. Otherwise 180 s of
    // audio per run at 0.5 s of CPU shows as 360.
    if (audioSeconds > 0)
        state.counters["audio_s_per_s"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void registerProgramPair(const std::string& name, const std::vector<std::string>& ours, const std::string& peerName,
                         const std::vector<std::string>& peer, double audioSeconds, int iterations) {
    for (const auto& [label, command] : {std::pair{"ours/" + name, ours}, std::pair{"peer[" + peerName + "]/" + name, peer}}) {
        // The command is copied into the lambda because the pair it comes from is gone once the
        // loop ends, before the benchmark runs.
        benchmark::RegisterBenchmark(label.c_str(), [command = command, audioSeconds](benchmark::State& state) {
            timeProgramRuns(state, command, audioSeconds);
        })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(iterations);
    }
}

std::string temporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return tmp && *tmp ? tmp : "/tmp";
}

std::string soxTestFile(const std::string& name, int seconds, const std::string& encoding) {
    const std::string path = temporaryFolder() + "/fulgor-bench-" + name;
    // Any readable file of this name is reused without looking inside, so the name has to change
    // whenever the length or encoding does.
    if (access(path.c_str(), R_OK) != 0) {
        const std::string command = "sox -D -n -r 44100 -c 2 " + encoding + " '" + path + "' synth " +
                                    std::to_string(seconds) + " pinknoise sine 220-3520 gain -6 2>/dev/null";
        // A failure is only printed and the path is returned all the same; a program that then
        // cannot read the file fails its own benchmark.
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not make %s\n", path.c_str());
    }
    return path;
}

}  // namespace fulgorbench
