#pragma once
// Whole programs as benchmark peers (or as our side), and the CPU time of this process, so that a
// benchmark can time both sides by the CPU time they spend (user + system), which a machine
// loaded by other work disturbs far less than the wall-clock time.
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

}  // namespace fulgorbench
