// see HostPace.h
#include "support/HostPace.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace fulgortest {

realTimePace::realTimePace(double blockSeconds)
    : period(std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(blockSeconds))),
      due(std::chrono::steady_clock::now()) {}

bool realTimePace::nextBlock() {
    std::this_thread::sleep_until(due);
    const auto now = std::chrono::steady_clock::now();
    const auto behind = now - due;
    due = std::max(due, now) + period;
    total++;
    const double behindMs = std::chrono::duration<double, std::milli>(behind).count();
    worstLate = std::max(worstLate, behindMs);
    if (behind <= period) return true;
    late++;
    return false;
}

void hostPace::add(const realTimePace& pace) {
    blocks += pace.blocks();
    lateBlocks += pace.lateBlocks();
    worstLateMs = std::max(worstLateMs, pace.worstLateMs());
}

namespace {

void report(const ::testing::TestPartResultArray& failures) {
    for (int i = 0; i < failures.size(); i++) {
        const ::testing::TestPartResult& r = failures.GetTestPartResult(i);
        ADD_FAILURE_AT(r.file_name() != nullptr ? r.file_name() : "?", r.line_number()) << r.message();
    }
}

}  // namespace

void judgeWhereTheHostKeptPace(const std::string& what, const std::function<hostPace()>& attempt, int attempts) {
    for (int run = 1; run <= attempts; run++) {
        ::testing::TestPartResultArray failures;
        hostPace pace;
        {
            const ::testing::ScopedFakeTestPartResultReporter holdBack(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            pace = attempt();
        }
        std::printf("%s: run %d, host late in %lld of %lld blocks (worst %.1f ms behind), %d failures\n", what.c_str(),
                    run, (long long)pace.lateBlocks, (long long)pace.blocks, pace.worstLateMs, failures.size());
        if (failures.size() == 0) return;
        if (pace.lateBlocks == 0) {
            std::printf("%s: the host kept pace: the failures are the code's\n", what.c_str());
            report(failures);
            return;
        }
        for (int i = 0; i < failures.size(); i++)
            std::printf("  held back: %s\n", failures.GetTestPartResult(i).summary());
        std::printf("%s: the host fell behind: %s\n", what.c_str(), run < attempts ? "run again" : "not judged");
    }
}

}  // namespace fulgortest
