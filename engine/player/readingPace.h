#pragma once
// When a player's reading threads wake: the audio thread never wakes them (it may not make a
// system call), so each one sleeps for a time it works out from what the audio thread publishes
// after every block. Control threads wake them when they queue a command.
//
// IMPLEMENTATION NOTES
// readingPace is written by the audio thread only (relaxed stores, once per block: wait-free and
// free of system calls) and read by the reading threads as a forecast; a stale or torn view
// costs at most one early or late wake-up, never a request, since every wake-up also serves
// whatever request is waiting.
//   outputFrames   frames rendered so far, counted at the end of each block
//   blockFrames    the last block's frames; outputSamplerate the rate they are rendered at
//   speed          source frames the read position moved per output frame in the last block
//   readDue        the outputFrames count at which the audio thread expects to send the read
//                  provider its next request: when the playback position, at the speed of the
//                  last block, reaches the read list's refill mark (at once when the position is
//                  not buffered); noForecast while the position stands still or nothing more is
//                  to be read
//   shadowDue      the same for the shadow provider (cache points and slip)
//   commands       counts the commands queued by control threads (never by an audio thread,
//                  AudioThreadMark.h), which also wake the reading threads; these then look again
//                  every block until the audio thread has taken the command up
// A reading thread (paceFollower) sleeps until the due count, at the faster of the nominal
// output rate and the rate it measured (a host that renders faster than real time; measured over
// rateWindow, so bursts count at their average), plus one block; each look in a row that finds
// no new block doubles the sleep (a host between bursts), and when the host has rendered nothing
// for maximumSleep it takes the player as not running. While the thread's last answer waits for
// the audio thread, the forecast predates it: the answered frames move the due count on by as
// many output frames as they last at the last block's speed (not while the position stands still
// with a request due: it waits for the answer). Never less than minimumSleep and
// never more than maximumSleep, which keeps an idle thread to at most 1 s / maximumSleep wake-ups
// a second. While the position moves, one thread of the pair, the watcher (the shadow thread,
// which fetches jump targets), also looks once a block (at most every shortestWatch): a jump the
// audio thread asks for itself (a host's command between two blocks, a synchronised jump, a
// quantized start) is sent in the block that takes it up and must sound in the next one, and
// nothing can foresee it or wake a thread for it. The watcher wakes the other thread when it
// finds a request sent to it, so that one, the watched thread, sleeps until its forecast or at
// most watchedMaximumSleep meanwhile: the pair wakes about once a block while it plays, and no
// more often than before while it does not.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace Fulgor {

inline constexpr std::chrono::milliseconds maximumSleep{25};
// A watched thread's longest sleep while the position moves (a safety net: the watcher wakes it).
inline constexpr std::chrono::milliseconds watchedMaximumSleep{100};
// The watcher looks once a block, but not more often than this: with short blocks or a host
// rendering ahead of real time a look a block would cost more than it brings.
inline constexpr std::chrono::milliseconds shortestWatch{5};
inline constexpr std::chrono::microseconds minimumSleep{500};
// After a command or an open the reading threads look again every block (at most this long
// apart) until the audio thread has rendered two blocks, or this long has passed.
inline constexpr std::chrono::milliseconds eagerLookInterval{2};
inline constexpr std::chrono::milliseconds eagerLimit{200};
// The rendering rate is measured over windows of at least this long, so that a host that renders
// in bursts counts at its average pace.
inline constexpr std::chrono::milliseconds rateWindow{100};

struct readingPace {
    static constexpr uint64_t noForecast = UINT64_MAX;
    std::atomic<uint64_t> outputFrames{0};
    std::atomic<uint32_t> blockFrames{0};
    std::atomic<uint32_t> outputSamplerate{0};
    std::atomic<float> speed{0.0f};
    std::atomic<uint64_t> readDue{noForecast};
    std::atomic<uint64_t> shadowDue{noForecast};
    std::atomic<uint32_t> commands{0};
    static_assert(std::atomic<uint64_t>::is_always_lock_free, "published by the audio thread without a lock");
};

// Audio thread, after each block: publishes the block, the read position's speed in it and the
// two forecasts, each given as the output frames from the end of this block until the request
// (0: now; readingPace::noForecast: none foreseen).
void publishPaceAUTHREAD(readingPace* pace, uint32_t blockFrames, uint32_t outputSamplerate, float speed,
                         uint64_t readInFrames, uint64_t shadowInFrames);

// A reading thread's view of the pace between its wake-ups. Not shared: one per thread.
class paceFollower {
public:
    using clock = std::chrono::steady_clock;

    // How long to sleep from `now` before looking for the request forecast in `due`.
    // answeredFrames: the source frames of this thread's last answer while the audio thread has
    // not taken it yet (0 for an answer without audio), or noAnswer.
    static constexpr int64_t noAnswer = -1;
    [[nodiscard]] clock::duration nextSleep(const readingPace& pace, const std::atomic<uint64_t>& due,
                                            clock::time_point now, int64_t answeredFrames = noAnswer);
    // This thread's part while the position moves (see above).
    enum class watch : uint8_t { none, watcher, watched };
    watch role = watch::none;
    // A command or an open: look every block for a while (see above).
    void beEager(const readingPace& pace, clock::time_point now);
    // The commands counted the last time this thread looked.
    uint32_t seenCommands = 0;

private:
    // The bound of a sleep, for this thread's part.
    [[nodiscard]] clock::duration longestSleep(double blockSeconds, bool moving) const;

    uint64_t lastFrames = 0;           // outputFrames when it last changed
    clock::time_point lastProgress{};  // and when this thread saw it change
    int unchangedLooks = 0;            // looks in a row that found no new block
    uint64_t windowFrames = 0;         // outputFrames at the start of the rate window
    clock::time_point windowStart{};
    double measuredRate = 0;           // output frames a second over the last whole window
    uint64_t eagerUntilFrames = 0;
    clock::time_point eagerUntil{};
};

}  // namespace Fulgor
