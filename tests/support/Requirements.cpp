/*
 * Answers what a test asks about its surroundings: whether this is a CI run, which tools are
 * absent, how the build was made, and how to word a machine's limit. The header's macros join the
 * first two to choose between failing and skipping. Nothing is cached, so each call looks again.
 */
#include "support/Requirements.h"

#include <cstdlib>
#include <cstring>

#include "support/TestData.h"

namespace fulgortest {

bool ciRun() {
    const char* ci = std::getenv("CI");
    // The match is exact: "TRUE" or "yes" does not count, nor does an unset variable.
    return ci && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

std::string missingTools(std::initializer_list<const char*> tools) {
    std::string missing;
    for (const char* tool : tools) {
        if (haveTool(tool)) continue;
        if (!missing.empty()) missing += ' ';
        missing += tool;
    }
    return missing;
}

bool sanitizedBuild() {
#ifdef FULGOR_TEST_SANITIZED
    return true;
#else
    return false;
#endif
}

const char* describe(MachineLimit limit) {
    switch (limit) {
        case MachineLimit::NoAvx2: return "this processor runs the baseline kernels only";
        case MachineLimit::NoAvx512: return "no AVX-512 on this processor";
        case MachineLimit::NoAesInstructions: return "no AES instructions on this processor";
        case MachineLimit::NotRoot: return "needs root";
        case MachineLimit::NoIpv6Loopback: return "no IPv6 loopback";
        case MachineLimit::NoUnprivilegedUser: return "no user 'nobody'";
        case MachineLimit::TooBusyToJudge:
            return "a limit of the machine: it kept the code's threads from running, so the timing could not be judged";
    }
    // Reached only by a value outside the enum, as each enumerator returns above.
    return "machine limit";
}

}  // namespace fulgortest
