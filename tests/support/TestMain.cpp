// The main of every gtest program. A program with skipped tests and no failures exits with
// kSkippedExitCode, which ctest reports as "Skipped" rather than "Passed" (a failure still wins).
// Its last line gives the processor time it took, with the tools it ran (ctest keeps the output
// in Testing/Temporary/LastTest.log: where a run's time goes, test by test).
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>

#include "support/ThreadInfo.h"

namespace {

constexpr int kSkippedExitCode = 77;

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

void reportProcessorTime() {
    rusage own{}, tools{};
    getrusage(RUSAGE_SELF, &own);
    getrusage(RUSAGE_CHILDREN, &tools);
    std::printf("processor time: user %.2f s, system %.2f s; tools it ran: user %.2f s, system %.2f s\n",
                seconds(own.ru_utime), seconds(own.ru_stime), seconds(tools.ru_utime), seconds(tools.ru_stime));
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    fulgortest::noteRuntimeThreads();  // every later thread is the engine's unless a test marks it
    const int failed = RUN_ALL_TESTS();
    reportProcessorTime();
    if (failed != 0) return failed;
    return testing::UnitTest::GetInstance()->skipped_test_count() > 0 ? kSkippedExitCode : 0;
}
