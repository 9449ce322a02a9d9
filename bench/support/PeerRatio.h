#pragma once
// The benchmarks' common main: every benchmark runs in interleaved repetitions, and the report
// closes with each of our cases against its peers as the ratio of the median times, peer time
// over ours (above 1: ours is faster).
//
// Names: "ours/<case>" or "ours[<variant>]/<case>" for our code, "peer[<name>]/<case>" for a
// peer (a reference library or program, or a plain loop); Google Benchmark's own suffixes
// (arguments, "real_time", "threads:N") belong to the case. Each "ours" name is paired with every
// peer name of the same case. Counters that both sides report are shown beside the ratio, as
// their medians.
#include <benchmark/benchmark.h>

namespace fulgorbench {

// Runs the registered benchmarks with `repetitions` repetitions in random interleaving (only
// the aggregates shown), then prints the ratio table. Flags on the command line override these
// defaults. Returns main's exit status.
int runWithPeerRatios(int argc, char** argv, int repetitions = 8);

}  // namespace fulgorbench
