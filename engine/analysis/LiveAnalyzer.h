#pragma once
// Tempo and key of live audio. The audio thread only copies blocks into a ring of twenty 2-second
// buffers; a background thread, "liveAnalyzer", re-analyses the last 30 seconds with a fresh
// offline analyzer every time a buffer fills and publishes tempo and key into the public fields.
// Silence resets the estimate; so does a change of `samplerate`.
//
// Threads: the owner's control thread constructs and destroys; the audio thread calls process;
// the worker analyses. The public fields are atomics that any thread may read.
#include <atomic>

#include "foundation/Export.h"

namespace Fulgor {

struct liveAnalyzerShared;

class FULGOR_EXPORT_CLASS LiveAnalyzer {
public:
    std::atomic<float> bpm{0.0f};     // last tempo in steps of 0.1 BPM; 0 when unknown
    std::atomic<int> keyIndex{-1};    // last key: 0..11 A .. G# major, 12..23 A .. G# minor; -1 when unknown
    std::atomic<bool> silence{true};  // the input is (or was last) silent: nothing is published
    std::atomic<unsigned> samplerate;  // written by the owner; a change restarts the analysis

    static_assert(std::atomic<float>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free);

    // Control thread; allocates the ring and starts the worker. Raises std::invalid_argument for a
    // sample rate below 150 Hz. Writing a negative bpm later asks the worker to start afresh.
    explicit LiveAnalyzer(unsigned samplerate);
    // Control thread, once the audio thread no longer calls process. Does not wait for an analysis
    // in progress: the worker, which owns the ring, frees it and ends when it sees the stop, and
    // never touches this object again.
    ~LiveAnalyzer();
    LiveAnalyzer(const LiveAnalyzer&) = delete;
    LiveAnalyzer& operator=(const LiveAnalyzer&) = delete;

    // Audio thread: interleaved stereo. No allocation, lock or system call: requests to the worker
    // are flags that it polls. Blocks should not exceed 2 seconds; of a longer block only the last
    // 2 seconds are kept.
    void process(const float* input, unsigned numberOfFrames);

private:
    void storeBlock(const float* input, unsigned numberOfFrames);

    liveAnalyzerShared* shared;  // handed to the worker, which frees it
};

}  // namespace Fulgor
