// see TimingJudge.h
#include "support/TimingJudge.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "support/Requirements.h"

namespace fulgortest {

namespace {

// The held failures of the run being judged on this thread, or null outside a judged run.
thread_local ::testing::TestPartResultArray* currentRun = nullptr;

void report(const ::testing::TestPartResultArray& failures) {
    for (int i = 0; i < failures.size(); i++) {
        const ::testing::TestPartResult& r = failures.GetTestPartResult(i);
        ADD_FAILURE_AT(r.file_name() != nullptr ? r.file_name() : "?", r.line_number()) << r.message();
    }
}

void printAccount(const std::string& what, int run, const runAccount& a, int heldFailures) {
    std::printf("%s: run %d, host late in %lld of %lld blocks by the machine (worst %.1f ms behind), in %lld by the "
                "code's own work; %lld of %lld counted apart%s%s; %d pace-check failures\n",
                what.c_str(), run, (long long)a.host.lateBlocks, (long long)a.host.blocks, a.host.worstLateMs,
                (long long)a.host.codeLateBlocks, (long long)a.countedApart, (long long)(a.judged + a.countedApart),
                a.why.empty() ? "" : ": ", a.why.c_str(), heldFailures);
}

}  // namespace

int64_t fewOf(int64_t items) { return std::max<int64_t>(2, items / 10); }

struct paceChecks::held {
    ::testing::TestPartResultArray own;  // outside a judged run
    bool judged = currentRun != nullptr;
    std::unique_ptr<::testing::ScopedFakeTestPartResultReporter> reporter;
};

paceChecks::paceChecks() : state(std::make_unique<held>()) {
    state->reporter = std::make_unique<::testing::ScopedFakeTestPartResultReporter>(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
        state->judged ? currentRun : &state->own);
}

paceChecks::~paceChecks() {
    state->reporter.reset();
    if (!state->judged) report(state->own);
}

void judgeByMeasuredDelays(const std::string& what, const std::function<runAccount()>& attempt, int attempts) {
    tellRealTimeRights();
    std::string lastWhy;
    for (int run = 1; run <= attempts; run++) {
        ::testing::TestPartResultArray held;
        const bool failedBefore = ::testing::Test::HasFailure();
        currentRun = &held;
        const runAccount a = attempt();
        currentRun = nullptr;
        printAccount(what, run, a, held.size());
        if (a.host.codeLateBlocks > 0) {
            ADD_FAILURE() << what << ": " << a.host.codeLateBlocks << " blocks late by the code's own work (up to "
                          << a.host.worstCodeWorkMs << " ms of work between two blocks, " << a.host.worstCodeRunningMs
                          << " ms of it on a processor, giving it up " << a.host.worstCodeSleeps << " times)";
        }
        const bool judgeable = !a.unjudgeable && a.countedApart <= fewOf(a.judged + a.countedApart);
        if (judgeable) {
            if (held.size() > 0) std::printf("%s: judged: the failures are the code's\n", what.c_str());
            report(held);
            return;
        }
        for (int i = 0; i < held.size(); i++) std::printf("  held back: %s\n", held.GetTestPartResult(i).summary());
        lastWhy = a.why;
        // Checks that do not depend on the pace failed: the code's, whatever the machine did.
        if (!failedBefore && ::testing::Test::HasFailure()) {
            std::printf("%s: not judged for its pace, and its other checks failed\n", what.c_str());
            return;
        }
        std::printf("%s: too much counted apart: %s\n", what.c_str(), run < attempts ? "run again" : "not judged");
    }
    GTEST_SKIP() << what << ": not judged: the machine kept the code's threads from running in each of " << attempts
                 << " runs (" << lastWhy << "); " << describe(MachineLimit::TooBusyToJudge)
                 << (ciRun() ? " (CI=true: reported as a skip, not as a pass)" : "");
}

}  // namespace fulgortest
