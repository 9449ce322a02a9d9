// see PeerRatio.h
#include "PeerRatio.h"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fulgorbench {
namespace {

// One benchmark's median: real time per iteration (ns) and its counters.
struct Median {
    double nanoseconds = 0;
    std::map<std::string, double> counters;
};

// One row's worth of data for either half of the table: the part of the benchmark's name before
// its first slash, with the median stored under that name.
struct Side {
    std::string label;  // "ours", "ours[avx2]", "peer[mpg123]"
    Median median;
};

// The console output stays the library's own, since both overrides call the base class first.
// ReportRuns only collects medians as results arrive, and Finalize, called after the last of them,
// pairs them up. The pairing has to wait for the end because random interleaving gives no order in
// which a case's two sides finish.
class PeerRatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that piped reports stay plain text.
    PeerRatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // The median of the repetitions; a single repetition stands for itself.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // With one repetition the library computes no aggregates, so the plain iteration run
            // has to serve. With more, the iteration runs fail this test and only their median is
            // kept.
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            // A benchmark skipped with an error has no usable time; leaving it out here keeps its
            // name out of the table altogether.
            if ((!median && !single) || run.error_occurred) continue;
            Median m;
            // The adjusted time is per iteration but in the run's own unit, so a median of 2.5 in
            // milliseconds is stored as 2.5e6. Without this, two sides registered with different
            // units would give a meaningless ratio.
            m.nanoseconds = run.GetAdjustedRealTime() * unitToNanoseconds(run.time_unit);
            for (const auto& [name, counter] : run.counters) m.counters[name] = counter.value;
            // A second result under the same name replaces the first.
            medians[caseName(run.run_name)] = m;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        // case -> our variants and peers
        std::map<std::string, std::pair<std::vector<Side>, std::vector<Side>>> cases;
        for (const auto& [name, m] : medians) {
            // The split is at the first slash only: "ours[avx2]/fir/256" gives the label
            // "ours[avx2]" and the case "fir/256". A variant or peer name must therefore hold no
            // slash itself.
            const size_t slash = name.find('/');
            if (slash == std::string::npos) continue;
            const std::string label = name.substr(0, slash), theCase = name.substr(slash + 1);
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test that accepts "ours" and "ours[avx2]" alike. Labels with neither prefix stay out
            // of the table.
            if (label.rfind("ours", 0) == 0) cases[theCase].first.push_back({label, m});
            if (label.rfind("peer", 0) == 0) cases[theCase].second.push_back({label, m});
        }
        std::printf("\n%-44s %-16s %12s  %-22s %12s  %9s\n", "case", "ours", "median", "peer", "median",
                    "peer/ours");
        for (const auto& [theCase, sides] : cases) {
            // Every variant of ours meets every peer: two variants and three peers give six rows.
            // A case with only one side has an empty inner or outer loop and prints nothing.
            for (const Side& ours : sides.first) {
                for (const Side& peer : sides.second) {
                    std::printf("%-44s %-16s %12s  %-22s %12s  %9.3g\n", theCase.c_str(), ours.label.c_str(),
                                format(ours.median.nanoseconds).c_str(), peer.label.c_str(),
                                format(peer.median.nanoseconds).c_str(),
                                peer.median.nanoseconds / ours.median.nanoseconds);
                    for (const auto& [counter, value] : ours.median.counters) {
                        const auto other = peer.median.counters.find(counter);
                        // A counter appears only if both sides have it under exactly the same
                        // name.
                        if (other == peer.median.counters.end()) continue;
                        std::printf("%-44s   %-14s %12.4g  %-22s %12.4g\n", "", counter.c_str(), value, "",
                                    other->second);
                    }
                }
            }
        }
    }

private:
    // The run's name without its clock, which does not make another case.
    static std::string caseName(benchmark::BenchmarkName name) {
        // The library keeps the clock suffix as a separate part of the name, so clearing it lets
        // "peer[x]/copy/manual_time" meet "ours/copy". The parameter is a copy, so the run's own
        // name keeps its suffix.
        name.time_type.clear();
        return name.str();
    }

    static double unitToNanoseconds(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kSecond: return 1e9;
            case benchmark::kMillisecond: return 1e6;
            case benchmark::kMicrosecond: return 1e3;
            default: return 1.0;
        }
    }

    // The unit is chosen before rounding: 1500 becomes "1.50 us", while 999.96 is still below 1e3
    // and prints as "1000.0 ns".
    static std::string format(double nanoseconds) {
        char text[32];
        if (nanoseconds >= 1e6)
            std::snprintf(text, sizeof text, "%.2f ms", nanoseconds / 1e6);
        else if (nanoseconds >= 1e3)
            std::snprintf(text, sizeof text, "%.2f us", nanoseconds / 1e3);
        else
            std::snprintf(text, sizeof text, "%.1f ns", nanoseconds);
        return text;
    }

    std::map<std::string, Median> medians;
};

}  // namespace

benchmark::internal::Benchmark* registerProgramPeer(const std::string& name, const std::string& theCase,
                                                    double workPerIteration, Work work,
                                                    std::function<double()> measureRate) {
    // The program runs once: its rate is kept for the later repetitions.
    auto rate = std::make_shared<double>(-1);
    // The captures are copies because the library calls this long after the registering function
    // has returned. The rate sits behind a shared pointer, so copies of the lambda still share one
    // measurement; below zero means not measured yet.
    auto run = [=](benchmark::State& state) {
        if (*rate < 0) *rate = measureRate();
        if (*rate <= 0) return state.SkipWithError((name + " reported no figure").c_str());
        // For 1e6 bytes per iteration at a rate of 5e8 bytes per second, each iteration reports
        // 0.002 s.
        const double seconds = workPerIteration / *rate;
        // The loop does no work of its own; UseManualTime below makes the library take the
        // reported seconds instead of the clock.
        for (auto _ : state) state.SetIterationTime(seconds);
        const auto total = static_cast<int64_t>(static_cast<double>(state.iterations()) * workPerIteration);
        if (work == Work::Bytes) state.SetBytesProcessed(total);
        else state.SetItemsProcessed(total);
    };
    return benchmark::RegisterBenchmark(("peer[" + name + "]/" + theCase).c_str(), run)->UseManualTime();
}

int runWithPeerRatios(int argc, char** argv, int repetitions) {
    // The defaults go first, so that the same flags given by the caller win.
    std::vector<std::string> defaults = {"--benchmark_repetitions=" + std::to_string(repetitions),
                                         "--benchmark_enable_random_interleaving=true",
                                         "--benchmark_report_aggregates_only=true"};
    std::vector<char*> args = {argv[0]};
    // These pointers refer to the strings' own storage, so the defaults must neither change nor go
    // away while args is in use.
    for (std::string& flag : defaults) args.push_back(flag.data());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    // Counted before the null terminator is added, as argc does not count it either.
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    // Initialize removes the flags it knows and lowers the count, so whatever remains is unknown
    // and ends the run with status 1 before any benchmark starts.
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    PeerRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace fulgorbench
