// see TimingJudge.h
#include "support/TimingJudge.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "support/EngineThreads.h"
#include "support/RealTimeThread.h"
#include "support/Requirements.h"

namespace fulgortest {

namespace {

// The held failures of the run being judged on this thread, or null outside a judged run.
thread_local ::testing::TestPartResultArray* currentRun = nullptr;

// Raises each held failure again at its original file and line. The intercepting reporter must be
// gone by then, or the failures would be caught a second time.
void report(const ::testing::TestPartResultArray& failures) {
    for (int i = 0; i < failures.size(); i++) {
        const ::testing::TestPartResult& r = failures.GetTestPartResult(i);
        ADD_FAILURE_AT(r.file_name() != nullptr ? r.file_name() : "?", r.line_number()) << r.message();
    }
}

void printAccount(const std::string& what, int run, const runAccount& a, int heldFailures) {
    char host[200] = "";
    if (a.host.blocks > 0)
        std::snprintf(host, sizeof host, "host at %s priority, late in %lld of %lld blocks by the machine (worst %.1f ms "
                      "after due), in %lld by the code's share; ", a.host.realTime ? "real-time" : "normal",
                      (long long)a.host.lateBlocks, (long long)a.host.blocks, a.host.worstLateMs,
                      (long long)a.host.codeLateBlocks);
    std::printf("%s: run %d, %s%lld of %lld items counted apart%s%s; %d pace-check failures\n", what.c_str(), run, host,
                (long long)a.countedApart, (long long)(a.judged + a.countedApart), a.why.empty() ? "" : ": ",
                a.why.c_str(), heldFailures);
}

// The pace checks of a build whose pace is not judged, printed.
void printUnjudged(const ::testing::TestPartResultArray& failures) {
    for (int i = 0; i < failures.size(); i++)
        std::printf("  pace, not judged in a sanitizer build: %s\n", failures.GetTestPartResult(i).summary());
}

// Raised outside any held scope, so these failures stand even when the run's pace checks are held
// back.
void failCodeLateBlocks(const std::string& what, const hostPace& host) {
    if (host.codeLateBlocks == 0) return;
    const lateBlock& w = host.worstCode;
    if (!paceJudged()) {
        std::printf("%s: %lld blocks late by the code's share (worst %.1f ms after due, its render ran %.1f ms): the "
                    "pace of a sanitizer build, not judged\n",
                    what.c_str(), (long long)host.codeLateBlocks, w.responseMs, w.runningMs);
        return;
    }
    ADD_FAILURE() << what << ": " << host.codeLateBlocks << " blocks late by the code's share (the worst done "
                  << w.responseMs << " ms after it was due, " << w.codeMs << " ms of it the code's: its render ran "
                  << w.runningMs << " ms and gave the processor up " << w.sleeps << " times; the host waited "
                  << w.waitingMs << " ms for a processor while other programs and stalls took " << w.othersMs
                  << " ms of the processors)";
}

}  // namespace

bool paceJudged() { return !sanitizedBuild(); }

// The division is in whole numbers: 18 judged and 2 apart pass, as 20 / 10 is 2, while 17 and 2
// fail, as 19 / 10 is 1. A run with no items at all passes.
bool enoughJudged(int64_t judged, int64_t countedApart) { return countedApart <= (judged + countedApart) / 10; }

struct heldUntilJudged::held {
    ::testing::TestPartResultArray own;  // outside a judged run
    // Fixed at construction, so the destructor follows the same path as the constructor did. The
    // reporter is declared last and so destroyed first, while the array it writes to still exists.
    bool judged = currentRun != nullptr;
    std::unique_ptr<::testing::ScopedFakeTestPartResultReporter> reporter;
};

heldUntilJudged::heldUntilJudged() : state(std::make_unique<held>()) {
    // Only failures raised on this thread are caught; a check that fails on another thread is
    // reported as usual.
    state->reporter = std::make_unique<::testing::ScopedFakeTestPartResultReporter>(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
        state->judged ? currentRun : &state->own);
}

heldUntilJudged::~heldUntilJudged() {
    // Ending the interception first lets the failures raised below reach the test's real result
    // instead of landing in own again.
    state->reporter.reset();
    // In a judged run the failures already sit in the judge's array, and judgeByMeasuredDelays
    // decides about them.
    if (state->judged) return;
    if (paceJudged()) report(state->own);
    else printUnjudged(state->own);
}

void judgeByMeasuredDelays(const std::string& what, const std::function<runAccount()>& attempt, int attempts) {
    tellRealTimeRights();
    stopOnRunawayEngineThreads();
    std::string lastWhy;
    for (int run = 1; run <= attempts; run++) {
        ::testing::TestPartResultArray held;
        // Remembered so that a failure from before this run is not taken for one of its own.
        const bool failedBefore = ::testing::Test::HasFailure();
        // Set for the attempt alone: scopes opened on this thread meanwhile write to this run's
        // array, which ends with the loop pass. The pointer is thread-local, so a scope on another
        // thread sees null and reports for itself.
        currentRun = &held;
        const runAccount a = attempt();
        currentRun = nullptr;
        printAccount(what, run, a, held.size());
        failCodeLateBlocks(what, a.host);
        if (!paceJudged()) {
            printUnjudged(held);
            std::printf("%s: a sanitizer build: its pace printed, not judged; its other checks judged\n", what.c_str());
            return;
        }
        // The run's own unjudgeable flag outweighs a good ratio of judged items.
        if (!a.unjudgeable && enoughJudged(a.judged, a.countedApart)) {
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
    // Reached when no run could be judged and none added a failure. The macro returns from this
    // function only, so the calling test goes on with its next statement.
    GTEST_SKIP() << what << ": not judged: the machine kept the code's threads from running in each of " << attempts
                 << " runs (" << lastWhy << "); " << describe(MachineLimit::TooBusyToJudge)
                 << (ciRun() ? " (CI=true: reported as a skip, not as a pass)" : "");
}

}  // namespace fulgortest
