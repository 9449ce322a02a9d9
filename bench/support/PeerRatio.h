#pragma once
// The benchmarks' common main: every benchmark runs in interleaved repetitions, and the report
// closes with each of our cases against its peers as the ratio of the median times, peer time
// over ours (above 1: ours is faster).
//
// Names: "ours/<case>" or "ours[<variant>]/<case>" for our code, "peer[<name>]/<case>" for a
// peer (a reference library or program, or a plain loop); Google Benchmark's own suffixes
// (arguments, "threads:N", "iterations:N") belong to the case, but not the clock a side is timed
// by ("real_time", "manual_time"). Each "ours" name is paired with every peer name of the same
// case. Counters that both sides report are shown beside the ratio, as their medians.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>

namespace fulgorbench {

// Runs the registered benchmarks with `repetitions` repetitions in random interleaving (only
// the aggregates shown), then prints the ratio table. Flags on the command line override these
// defaults. Returns main's exit status.
int runWithPeerRatios(int argc, char** argv, int repetitions = 8);

// What one iteration does, for the rate counter a program peer reports beside its time.
enum class Work { Bytes, Items };

// Registers "peer[<name>]/<theCase>" for a peer whose figure is a program's own report (such as
// `openssl speed` or `openssl s_time`) rather than a loop of ours to time. `measureRate` runs the
// program once, on the benchmark's first run, and returns its rate in work per second (bytes,
// signatures, handshakes); 0 or less skips the benchmark with an error. Every iteration then
// reports workPerIteration / rate seconds as its manual time, so that the peer's median time per
// iteration stands against ours at the same work per iteration, with the same rate counter
// (bytes_per_second or items_per_second) as ours.
benchmark::internal::Benchmark* registerProgramPeer(const std::string& name, const std::string& theCase,
                                                    double workPerIteration, Work work,
                                                    std::function<double()> measureRate);

}  // namespace fulgorbench
