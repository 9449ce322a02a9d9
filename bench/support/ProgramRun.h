#pragma once
// Whole programs as benchmark peers (or as our side), and the CPU time of this process, so that a
// benchmark can time both sides by the CPU time they spend (user + system), which a machine
// loaded by other work disturbs far less than the wall-clock time.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace fulgorbench {

// What one run of a program cost.
struct ProgramCost {
    double cpuSeconds = 0;   // user + system time of the program
    double wallSeconds = 0;
    long peakKilobytes = 0;  // its peak resident memory
};

// Runs the program (found on PATH) with its standard output and error sent to /dev/null, started
// with posix_spawn and reaped with wait4. False unless it ran and exited with status 0.
bool runProgram(const std::vector<std::string>& arguments, ProgramCost& cost);

// User + system time of this process so far (all its threads), in seconds.
double processCpuSeconds();

// Runs the program once per iteration of a benchmark registered with UseManualTime, each timed
// by its CPU time; counters: wall_s (elapsed time per run), peak_MB (the largest peak resident
// memory of the runs) and audio_s_per_s (seconds of audio per second of CPU, for audioSeconds of
// audio per run). A failed run skips the benchmark with an error.
void timeProgramRuns(benchmark::State& state, const std::vector<std::string>& command, double audioSeconds);

// Registers "ours/<name>" and "peer[<peerName>]/<name>", each timing its command with
// timeProgramRuns for `iterations` iterations, in milliseconds.
void registerProgramPair(const std::string& name, const std::vector<std::string>& ours, const std::string& peerName,
                         const std::vector<std::string>& peer, double audioSeconds, int iterations);

// $TMPDIR, or /tmp.
std::string temporaryFolder();
// A stereo 44.1 kHz test file of `seconds` (pink noise and a sweep, -6 dB) in the sox encoding
// given (such as "-b 16 -e signed-integer"), made by sox on first use as
// $TMPDIR/fulgor-bench-<name> and kept there; its path.
std::string soxTestFile(const std::string& name, int seconds, const std::string& encoding);

}  // namespace fulgorbench
