#pragma once
// What the engine's own threads ran while a test's host played at real-time pace. A player's
// reading threads decode a little ahead of the audio thread and sleep; the pool's threads add and
// free memory now and then. An engine thread that spins holds the processors the host and the
// other threads need: that is the code's fault, however the machine was loaded, and the timing
// tests check it apart from their pace.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/ProcessorStalls.h"
#include "support/ThreadDelays.h"

namespace fulgortest {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool threadSanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool threadSanitized = true;
#else
inline constexpr bool threadSanitized = false;
#endif
#else
inline constexpr bool threadSanitized = false;
#endif

// The fewest looks that a reading thread which looks once a block while its player plays (the
// shadow thread, readingPace.h) owes over `wallMs` in which `blocks` were rendered: four in five of
// the blocks, of the time the machine left it (`heldBackMs`, its share of the thread's time taken
// off). One in five spare for looks that fall together with a late block.
double fewestLooks(int64_t blocks, double wallMs, double heldBackMs);

class engineUse {
public:
    // Starts from the engine's threads that exist now (ThreadInfo.h engineThreads: every thread the
    // test did not start); those started later count too. `stalls`, when given, outlives this; a
    // processor's stall is taken off the running of a thread seen on it, never of the others.
    explicit engineUse(const processorStalls* stalls = nullptr);

    struct share {
        double processors = 0;    // all the threads' running less the stalls, in processors (ms per ms of wall)
        double ranMs = 0;         // all the threads' running
        double waitedMs = 0;      // all the threads' waits for a processor (work they had, held back)
        double stalledMs = 0;     // each processor's stalls, within the running of the threads seen on it
        double busiestMs = 0;     // the busiest thread's running
        std::string busiestName;
        double seconds = 0;
    };
    // Since construction.
    [[nodiscard]] share sinceStart() const;
    // The most the engine's threads may take. While a player plays at real-time pace it decodes in
    // a few hundredths of a processor in Release and up to about 0.15 under AddressSanitizer (jump
    // targets decoded in a burst); while it rests its threads only look now and then (under 0.01
    // measured; a chunk the pool maps after an open is its own bounded work, 60 to 150 ms of a
    // processor, left out by waiting for rest). Both bounds leave several times that, and an engine
    // thread that spins half of the time exceeds them. A sanitizer slows the decoding by its own
    // factor (ThreadSanitizer some threefold: 0.51 of a processor over a jump row's mp3 bursts, and
    // the pool's first chunk mapped in 236 ms of a 0.31 s row), so a playing player's share is its
    // pace there: printed, not judged (TimingJudge.h paceJudged); the runaway watch below still
    // ends a run whose threads spin. Rest costs no decoding and is judged in every build.
    static constexpr double mostPlaying = 0.5;
    static constexpr double mostAtRest = 0.1;
    // Prints the share since construction and checks it against mostPlaying where the pace is
    // judged (a gtest check: fails the test, whatever the machine did); `what` names the row.
    void expectAtEase(const std::string& what) const;
    // The same against mostAtRest, in every build.
    void expectAtRest(const std::string& what) const;

private:
    share printed(const std::string& what) const;
    void add(const std::string& name, const schedulerFigures& ran, int firstProcessor, share* s,
             std::map<int, double>& ranOn) const;
    struct watched {
        int tid = 0;
        std::string name;
        threadFigures figures;
        schedulerFigures atStart;
    };
    std::vector<watched> threads;
    const processorStalls* witnesses;
    processorStalls::clock::time_point start;
};

// Ends the process, failed, once the engine's threads have run more than `runawayShare` of a
// processor over `runawayWindowSeconds` (five times what they take at their busiest under
// AddressSanitizer; 0.9 under ThreadSanitizer, whose decoding of a playing player's jumps runs some
// threefold slower: 0.51 of a processor measured over a row's mp3 bursts). Threads that spin at the reading
// threads' real-time priority leave the test's own threads no processor at all, so no check of the
// test's could report them: this watch looks from a thread of its own above their priority (where
// real time is granted), ten times a second. Started once per process; later calls do nothing. At
// the process's end it prints the most they ran over any such window.
void stopOnRunawayEngineThreads();
constexpr double runawayShare = threadSanitized ? 0.9 : 0.75;
constexpr double runawayWindowSeconds = 2.0;

}  // namespace fulgortest
