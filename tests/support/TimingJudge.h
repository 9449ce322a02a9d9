#pragma once
// Judging a timing test's run by what the machine measurably did to the code's threads.
//
// A run counts apart each jump, block or wake-up that the machine's measured delay covers (a
// thread of the code waiting for a processor or for storage, a processor that ran nothing of the
// process, a host block late by such a wait: HostPace.h, ThreadDelays.h, ProcessorStalls.h) and
// judges everything else. The checks that depend on the pace the machine gave are written inside
// a paceChecks scope; every other check stands as written. When more than a few items of a run
// were counted apart the run is not judged: its pace checks are held back and it runs again; a row
// whose every run the machine kept from being judged is reported as skipped, with its reason,
// never as passed. Checks of a judged run stand, and so do blocks that the code's own work made
// late (a render may not take longer than a block).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "support/HostPace.h"

namespace fulgortest {

// What one run tells the judge.
struct runAccount {
    hostPace host;
    int64_t judged = 0;        // items (jumps, blocks, checks) judged
    int64_t countedApart = 0;  // items the machine's measured delay covered
    // Set by the run when something the machine caused leaves its pace checks without ground
    // (e.g. a block that starved for audio while the reading threads were kept from running).
    bool unjudgeable = false;
    std::string why;  // what the machine did, for the output
};

// More than this many of `items` counted apart and the run is not judged: a tenth, at least two.
int64_t fewOf(int64_t items);

// The failures of the checks written while it lives (on this thread) go to the judge of the
// current run, which reports them when the run is judged and holds them back when it is not.
// Outside a judged run they are reported at once.
class paceChecks {
public:
    paceChecks();
    ~paceChecks();
    paceChecks(const paceChecks&) = delete;
    paceChecks& operator=(const paceChecks&) = delete;

private:
    struct held;
    std::unique_ptr<held> state;
};

// Runs `attempt` up to `attempts` times, judging each run (see above); prints each run's account.
void judgeByMeasuredDelays(const std::string& what, const std::function<runAccount()>& attempt, int attempts = 3);

}  // namespace fulgortest
