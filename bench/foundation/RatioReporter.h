#pragma once
// Console reporter that also prints, after the run, the time ratio of each "ours/<case>"
// benchmark to its "peer/<case>" twin measured in the same run.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace fulgorbench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

private:
    std::map<std::string, double> ours, peer;  // case -> nanoseconds per iteration
};

// Runs every registered benchmark with the ratio reporter; returns main's exit status.
int runWithRatios(int argc, char** argv);

}  // namespace fulgorbench
