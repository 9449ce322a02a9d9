#pragma once
// The record that the live analyzer's audio thread and its worker share. Nothing but
// LiveAnalyzer.cpp and LiveAnalyzerWorker.cpp includes this.
//
// Implementation notes
// - Ownership: the constructor allocates the record and hands it to the worker thread; the
//   destructor only detaches the owner (under the mutex) and raises `stop`; the worker frees the
//   ring and the record and ends. The worker touches the owner only while holding the mutex and
//   while `owner` is set, so it never writes into a destroyed owner.
// - No signal is lost: the audio thread never waits or signals (no system call on its path); it
//   raises `analysisRequested` (or, through a rate change, `requestedRate`) and the worker polls
//   them at least every kPollMilliseconds, besides waking at once for `stop`. Every wait checks
//   its predicate.
// - The ring: the audio thread writes the buffer `current` while `readyRate` equals the rate it
//   runs at; the worker reallocates the buffers only while `readyRate` differs from it (0 or a
//   stale rate) and publishes `readyRate` after the buffers are in place (release/acquire).
// - Reading while writing: the worker reads the 15 buffers before `current`. Before reading one
//   it sets the buffer's bit in `readingMask` and then checks `writing`; the audio thread sets
//   `writing` before it writes a buffer and then checks the mask (all sequentially consistent).
//   One of the two always sees the other: the worker skips the buffer, or the audio thread drops
//   its block. So no buffer is read and written at once, even when the audio thread laps the ring
//   or empties it during an analysis.
// - Stale results: the audio thread bumps `generation` whenever it resets the estimate (rate
//   change, silence) before it clears the fields. The worker publishes only when `generation` has
//   not moved since the analysis began, swaps the tempo in over the value it started from, and
//   re-reads `generation` afterwards, putting the reset values back when it moved: an analysis
//   that straddles a reset never outlives it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Fulgor {

class LiveAnalyzer;

namespace analysis {

inline constexpr int kLiveBuffers = 20;
inline constexpr int kLiveAnalysedBuffers = 15;  // the buffers before the current one
inline constexpr unsigned kLiveBufferSeconds = 2;
inline constexpr int kPollMilliseconds = 20;

}  // namespace analysis

struct liveAnalyzerShared {
    std::mutex mutex;
    std::condition_variable wake;
    LiveAnalyzer* owner = nullptr;  // guarded by mutex; null once the owner is gone
    bool stop = false;              // guarded by mutex

    // The ring: buffers of 2 x readyRate stereo frames, valid while readyRate is not 0.
    float* buffers[analysis::kLiveBuffers] = {};
    std::atomic<unsigned> fill[analysis::kLiveBuffers] = {};  // frames in each buffer
    unsigned capacityFrames = 0;                              // per buffer; written before readyRate

    std::atomic<unsigned> requestedRate{0};  // audio thread: the rate it wants buffers for
    std::atomic<unsigned> readyRate{0};      // worker: the rate the buffers were made for, 0 none
    std::atomic<bool> analysisRequested{false};
    std::atomic<bool> emptyRequested{false};  // worker to audio thread: empty the ring
    std::atomic<int> current{0};              // the buffer being filled
    std::atomic<int> writing{-1};             // the buffer the audio thread is writing, -1 none
    std::atomic<uint32_t> readingMask{0};     // the buffers the worker is reading
    std::atomic<uint32_t> generation{0};      // bumped by every reset of the estimate

    // Audio thread only.
    unsigned audioRate = 0;         // the rate the audio thread runs at
    int64_t countdown = 0;          // frames until the worker is asked to rebuild the ring
    bool countdownDone = true;
    unsigned quietFrames = 0;       // consecutive frames below -96 dB
    uint64_t framesSinceQuiet = 0;  // frames since the input fell below -48 dB
};

// The worker's entry point, started with createInternalThread; frees `shared` and ends.
void* liveAnalyzerThread(void* shared);

// Worker side, also used by the constructor for the first ring: frees the buffers and, for a rate
// of at least 150 Hz, allocates 20 empty ones of 2 seconds. False when the rate is too low or
// memory runs out (the ring is then empty).
bool rebuildLiveRing(liveAnalyzerShared& shared, unsigned rate);
void freeLiveRing(liveAnalyzerShared& shared);

}  // namespace Fulgor
