#pragma once
// When a player's reading threads wake: the audio thread never wakes them (it may not make a
// system call), so each one sleeps for a time it works out from what the audio thread publishes
// after every block.
//
// IMPLEMENTATION NOTES
// readingPace is written by the audio thread only (relaxed stores, once per block: wait-free and
// free of system calls) and read by the reading threads as a forecast; a stale or torn view
// costs at most one early or late wake-up, never a request, since every wake-up also serves
// whatever request is waiting.
//   outputFrames   frames rendered so far, counted at the end of each block
//   blockFrames    the last block's frames; outputSamplerate the rate they are rendered at
//   readDue        the outputFrames count at which the audio thread expects to send the read
//                  provider its next request: when the playback position, at the speed of the
//                  last block, reaches the read list's refill mark (at once when the position is
//                  not buffered); noForecast while the position stands still or nothing more is
//                  to be read
//   shadowDue      the same for the shadow provider (cache points and slip)
//   commands       counts the commands that threads other than the audio thread queued; such a
//                  thread also wakes the reading threads, which then look again every block until
//                  the audio thread has taken the command up
// A reading thread (paceFollower) sleeps until the due count, at the faster of the nominal
// output rate and the rate it measured between its wake-ups (a host that renders faster than
// real time, or in bursts), plus one block; when the host has rendered nothing for maximumSleep
// it takes the player as not running. While its last answer waits for the audio thread, the
// forecast predates that answer: a host at real-time pace plays the answered audio for longer
// than maximumSleep, so the thread looks again then; a faster host, after its next block. Never
// less than minimumSleep and never more than maximumSleep,
// which bounds the take-up of a request the audio thread could not foresee (a jump it decided
// itself, a command queued on the audio thread) and keeps an idle thread to at most
// 1 s / maximumSleep wake-ups a second.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace Fulgor {

inline constexpr std::chrono::milliseconds maximumSleep{25};
inline constexpr std::chrono::microseconds minimumSleep{500};
// After a command or an open the reading threads look again every block (at most this long
// apart) until the audio thread has rendered two blocks, or this long has passed.
inline constexpr std::chrono::milliseconds eagerLookInterval{2};
inline constexpr std::chrono::milliseconds eagerLimit{200};

struct readingPace {
    static constexpr uint64_t noForecast = UINT64_MAX;
    std::atomic<uint64_t> outputFrames{0};
    std::atomic<uint32_t> blockFrames{0};
    std::atomic<uint32_t> outputSamplerate{0};
    std::atomic<uint64_t> readDue{noForecast};
    std::atomic<uint64_t> shadowDue{noForecast};
    std::atomic<uint32_t> commands{0};
    static_assert(std::atomic<uint64_t>::is_always_lock_free, "published by the audio thread without a lock");
};

// Audio thread, after each block: publishes the block and the two forecasts, each given as the
// output frames from the end of this block until the request (0: now; readingPace::noForecast:
// none foreseen).
void publishPaceAUTHREAD(readingPace* pace, uint32_t blockFrames, uint32_t outputSamplerate, uint64_t readInFrames,
                         uint64_t shadowInFrames);

// A reading thread's view of the pace between its wake-ups. Not shared: one per thread.
class paceFollower {
public:
    using clock = std::chrono::steady_clock;

    // How long to sleep from `now` before looking for the request forecast in `due`.
    // answerWaiting: this thread's last answer has not been taken yet, so the forecast predates it.
    [[nodiscard]] clock::duration nextSleep(const readingPace& pace, const std::atomic<uint64_t>& due,
                                            clock::time_point now, bool answerWaiting = false);
    // A command or an open: look every block for a while (see above).
    void beEager(const readingPace& pace, clock::time_point now);
    // The commands counted the last time this thread looked.
    uint32_t seenCommands = 0;

private:
    uint64_t lastFrames = 0;       // outputFrames when it last changed
    clock::time_point lastProgress{};  // and when this thread saw it change
    double measuredRate = 0;       // output frames a second between the last two changes
    uint64_t eagerUntilFrames = 0;
    clock::time_point eagerUntil{};
};

}  // namespace Fulgor
