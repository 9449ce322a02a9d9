#pragma once
// What a test needs from outside the project, and what kind of build runs it.
//
// A test that cannot run for want of a tool or a server must not read as a pass: under CI=true
// it fails and names what is missing; elsewhere it is skipped, and ctest reports the program as
// skipped (see TestMain.cpp). Only the machine's own limits, listed in MachineLimit, skip
// everywhere.
#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace fulgortest {

// True when the CI environment variable says "true" (or "1"): skips for missing tools fail.
bool ciRun();

// The names of the tools that are not on PATH, space-separated; empty when all are there.
std::string missingTools(std::initializer_list<const char*> tools);

// True in the sanitizer builds (address, undefined or thread). Heavy signal-level comparisons run
// their full material in the Release build and a short excerpt here, where the build looks for
// memory and thread faults rather than accuracy.
bool sanitizedBuild();

// The rows of a table of heavy signal-level cases that this build runs: every row in Release;
// under the sanitizers every `stride`-th one from the first, so that each kind of row still runs
// there (order the table so that it does).
template <typename Row, std::size_t N>
std::vector<Row> rowsForThisBuild(const Row (&rows)[N], std::size_t stride) {
    std::vector<Row> chosen;
    const std::size_t step = sanitizedBuild() ? stride : 1;
    for (std::size_t i = 0; i < N; i += step) chosen.push_back(rows[i]);
    return chosen;
}

// Limits of the machine that runs the tests: the only reasons a test may skip under CI=true.
enum class MachineLimit {
    NoAvx2,            // the processor runs the baseline vector kernels only
    NoAvx512,          // no AVX-512 kernels on this processor
    NoAesInstructions, // no AES instructions on this processor
    NotRoot,           // the test needs root (files of another user, privileged ports)
    NoIpv6Loopback,    // ::1 cannot be bound
    NoUnprivilegedUser, // no user "nobody" to own a file of another user
    TooBusyToJudge,     // a timing test's every run was kept by the machine from being judged
                        // (TimingJudge.h): measured, and said so in its output
};
const char* describe(MachineLimit limit);

}  // namespace fulgortest

// FULGOR_REQUIRE(condition, what): ends the test when condition is false: fails under CI=true,
// skips elsewhere. `what` says what is missing ("nginx did not start").
#define FULGOR_REQUIRE(condition, what)                                                        \
    if (condition) {                                                                           \
    } else if (::fulgortest::ciRun())                                                          \
        GTEST_FAIL() << "needed but missing under CI=true: " << (what);                        \
    else                                                                                       \
        GTEST_SKIP() << "missing: " << (what)

// FULGOR_REQUIRE_TOOLS("sox", "lame"): the same for programs on PATH (packages come from
// scripts/packages.d).
#define FULGOR_REQUIRE_TOOLS(...)                                                                   \
    if (const std::string fulgorMissingTools_ = ::fulgortest::missingTools({__VA_ARGS__});       \
        fulgorMissingTools_.empty()) {                                                              \
    } else if (::fulgortest::ciRun())                                                               \
        GTEST_FAIL() << "tools needed but missing under CI=true: " << fulgorMissingTools_;          \
    else                                                                                            \
        GTEST_SKIP() << "tools missing: " << fulgorMissingTools_

// FULGOR_SKIP_FOR_MACHINE(MachineLimit::NotRoot): a skip everywhere, for a limit of the machine.
#define FULGOR_SKIP_FOR_MACHINE(limit) GTEST_SKIP() << ::fulgortest::describe(limit)
