/*
 * Gathers the time of each plain iteration run while the console reporter prints as usual, then
 * joins the two sides by case name once the run is over. The ratio is ours divided by peer, so
 * below 1 means ours took less time. A case without a twin under the exact prefix "peer/" gets no
 * row.
 */
#include "RatioReporter.h"

#include <cstdio>

namespace fulgorbench {

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
        const std::string name = run.benchmark_name();
        const double ns = run.GetAdjustedRealTime();
        // A repeated case overwrites its earlier time, so the last repetition counts.
        if (name.rfind("ours/", 0) == 0) ours[name.substr(5)] = ns;
        else if (name.rfind("peer/", 0) == 0) peer[name.substr(5)] = ns;
    }
}

void RatioReporter::Finalize() {
    ConsoleReporter::Finalize();
    std::printf("\n%-40s %12s %12s %8s\n", "case", "ours", "peer", "ratio");
    for (const auto& [name, t] : ours) {
        auto it = peer.find(name);
        if (it == peer.end()) continue;
        std::printf("%-40s %12.1f %12.1f %8.2f\n", name.c_str(), t, it->second, t / it->second);
    }
}

int runWithRatios(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace fulgorbench
