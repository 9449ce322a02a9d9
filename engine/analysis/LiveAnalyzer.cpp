// The live analyzer's owner side: construction, destruction and the audio thread's block
// handling. The worker is in LiveAnalyzerWorker.cpp; LiveAnalyzerShared.h has the protocol.
#include "analysis/LiveAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "analysis/Analyzer.h"
#include "analysis/LiveAnalyzerShared.h"
#include "foundation/InternalThread.h"
#include "foundation/SampleOps.h"

namespace Fulgor {

using namespace analysis;

namespace {

constexpr float kLoudPeak = 0.0039810717f;    // -48 dB
constexpr float kSilentPeak = 1.5848932e-5f;  // -96 dB
constexpr unsigned kQuietSecondsLimit = 8;

void emptyRing(liveAnalyzerShared& s) {
    for (auto& frames : s.fill) frames.store(0, std::memory_order_relaxed);
    s.current.store(0, std::memory_order_relaxed);
}

}  // namespace

LiveAnalyzer::LiveAnalyzer(unsigned rate) : samplerate(rate) {
    if (rate < Analyzer::minimumSamplerate)
        throw std::invalid_argument("LiveAnalyzer: the sample rate must be at least " +
                                    std::to_string(Analyzer::minimumSamplerate) + " Hz, not " +
                                    std::to_string(rate));
    shared = new (std::nothrow) liveAnalyzerShared();
    if (shared == nullptr) std::abort();
    shared->owner = this;
    shared->audioRate = rate;
    shared->requestedRate.store(rate, std::memory_order_relaxed);
    if (!rebuildLiveRing(*shared, rate)) std::abort();
    createInternalThread(liveAnalyzerThread, shared);
}

LiveAnalyzer::~LiveAnalyzer() {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->owner = nullptr;
    shared->stop = true;
    shared->wake.notify_one();
}

void LiveAnalyzer::process(const float* input, unsigned numberOfFrames) {
    liveAnalyzerShared& s = *shared;
    const unsigned rate = samplerate.load(std::memory_order_relaxed);
    if (rate != s.audioRate) {
        // The ring no longer fits: mark it invalid before asking for a new one (the worker reads
        // the request with acquire and so sees the ring marked).
        s.audioRate = rate;
        s.readyRate.store(0, std::memory_order_relaxed);
        s.requestedRate.store(rate, std::memory_order_release);
        s.countdown = rate;
        s.countdownDone = false;
        s.generation.fetch_add(1, std::memory_order_seq_cst);
        bpm.store(0.0f, std::memory_order_seq_cst);
        keyIndex.store(-1, std::memory_order_seq_cst);
        return;
    }
    if (s.readyRate.load(std::memory_order_acquire) != rate || rate == 0) {
        // Waiting for the worker to rebuild the ring: ask it once, a second after the change.
        if (s.countdown > 0) s.countdown -= numberOfFrames;
        if (s.countdown <= 0 && !s.countdownDone) {
            s.countdownDone = true;
            s.analysisRequested.store(true, std::memory_order_release);
        }
        return;
    }
    if (input == nullptr || numberOfFrames == 0) return;
    if (s.emptyRequested.exchange(false, std::memory_order_acquire)) emptyRing(s);

    const float peak = Peak(input, 2 * numberOfFrames);
    if (peak >= kLoudPeak) {
        silence.store(false, std::memory_order_relaxed);
        s.quietFrames = 0;
        s.framesSinceQuiet = 0;
    } else if (silence.load(std::memory_order_relaxed)) {
        return;
    } else if (s.framesSinceQuiet < uint64_t(kQuietSecondsLimit) * rate) {
        s.framesSinceQuiet += numberOfFrames;
        s.quietFrames = peak < kSilentPeak ? s.quietFrames + numberOfFrames : 0;
        if (s.quietFrames >= rate || s.framesSinceQuiet >= uint64_t(kQuietSecondsLimit) * rate) {
            emptyRing(s);
            s.generation.fetch_add(1, std::memory_order_seq_cst);
            bpm.store(0.0f, std::memory_order_seq_cst);
            keyIndex.store(-1, std::memory_order_seq_cst);
            silence.store(true, std::memory_order_seq_cst);
            return;
        }
    }
    storeBlock(input, numberOfFrames);
}

void LiveAnalyzer::storeBlock(const float* input, unsigned numberOfFrames) {
    liveAnalyzerShared& s = *shared;
    const unsigned capacity = s.capacityFrames;
    if (numberOfFrames > capacity) {  // keep the most recent part of an oversized block
        input += 2 * std::size_t(numberOfFrames - capacity);
        numberOfFrames = capacity;
    }
    int index = s.current.load(std::memory_order_relaxed);
    const bool full = s.fill[index].load(std::memory_order_relaxed) + numberOfFrames > capacity;
    if (full) index = (index + 1) % kLiveBuffers;
    // Claim the buffer, then make sure the worker is not reading it (see LiveAnalyzerShared.h).
    s.writing.store(index, std::memory_order_seq_cst);
    if (s.readingMask.load(std::memory_order_seq_cst) & (1u << index)) {
        s.writing.store(-1, std::memory_order_release);
        return;  // dropped: the worker holds this buffer; the next block tries again
    }
    if (full) {
        s.fill[index].store(0, std::memory_order_relaxed);
        s.current.store(index, std::memory_order_release);
        s.analysisRequested.store(true, std::memory_order_release);
    }
    const unsigned filled = s.fill[index].load(std::memory_order_relaxed);
    std::memcpy(s.buffers[index] + 2 * std::size_t(filled), input, 2 * std::size_t(numberOfFrames) * sizeof(float));
    s.fill[index].store(filled + numberOfFrames, std::memory_order_release);
    s.writing.store(-1, std::memory_order_release);
}

}  // namespace Fulgor
