#pragma once
// Judging a timing test's run by what the machine measurably did to the code's threads.
//
// A run counts apart each jump, block or wake-up that the machine's measured share of its delay
// covers (what other programs, stalled processors and storage took from the code's threads:
// HostPace.h, ProcessorShare.h, ProcessorStalls.h) and judges everything else; time the process's
// own threads held the processors is the code's. The checks that depend on the pace the machine
// gave are written inside a heldUntilJudged scope, and nothing else is: every other check stands
// in every run, and so does every block that the code's share alone made late (a render may not
// take longer than the host's block). A run in which too many items were counted apart (see
// enoughJudged) is not judged: its pace checks are held back and it runs again; a row whose every
// run the machine kept from being judged is reported as skipped, with its reason, never as passed.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "support/HostPace.h"

namespace fulgortest {

// What one run tells the judge.
struct runAccount {
    hostPace host;
    int64_t judged = 0;        // items (jumps, blocks, plays) judged
    int64_t countedApart = 0;  // items the machine's measured share covered
    // Set by the run when something the machine caused leaves its pace checks without ground
    // (e.g. a block that starved for audio while the reading threads were kept from running).
    bool unjudgeable = false;
    std::string why;  // what the machine did, for the output
};

// Whether this build's pace is judged: only where the code runs at the product's speed, not in a
// sanitizer build. A sanitizer slows each kind of work by its own factor (ThreadSanitizer: the
// reading threads' MP3 decoding several times, their waits on each other far less, the host's
// render a little), so no one factor measured in a run scales every deadline: scaled, a budget is
// loose for one thread and flaky for the next. There each run still checks what does not depend
// on the pace (where each jump lands, the sound, the races, the engine threads' share); its pace
// checks and late blocks are printed and not judged, and it runs once.
bool paceJudged();

// Whether a run with these items stands judged: at most one item in ten counted apart, so a run
// of fewer than ten only whole. The excuses are upper bounds of the machine's share; a fault that
// struck the code only while the machine was busy could hide behind them, so they may cover no
// more than a tenth of the evidence, and a run that needed more says less than it seems to.
bool enoughJudged(int64_t judged, int64_t countedApart);

// The failures of the checks written while it lives (on this thread) go to the judge of the
// current run, which reports them when the run is judged and holds them back when it is not.
// Outside a judged run they are reported at once (printed where the pace is not judged). Only
// checks that depend on pace belong inside.
class heldUntilJudged {
public:
    heldUntilJudged();
    ~heldUntilJudged();
    heldUntilJudged(const heldUntilJudged&) = delete;
    heldUntilJudged& operator=(const heldUntilJudged&) = delete;

private:
    struct held;
    std::unique_ptr<held> state;
};

// Runs `attempt` up to `attempts` times, judging each run (see above); prints each run's account.
// Where the pace is not judged (paceJudged), runs it once and prints its pace checks' failures.
// Engine threads that spin end the process at once (EngineThreads.h stopOnRunawayEngineThreads).
void judgeByMeasuredDelays(const std::string& what, const std::function<runAccount()>& attempt, int attempts = 3);

}  // namespace fulgortest
