// The live analyzer's worker thread, "liveAnalyzer": rebuilds the ring after a rate change,
// re-analyses the last 30 seconds when a buffer fills, publishes tempo and key, and frees the
// shared record when the owner is gone. See LiveAnalyzerShared.h for the protocol.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "analysis/Analyzer.h"
#include "analysis/LiveAnalyzer.h"
#include "analysis/LiveAnalyzerShared.h"
#include "foundation/InternalThread.h"

namespace Fulgor {

using namespace analysis;

namespace {

constexpr int kAnalysisSeconds = 30;
constexpr unsigned kFeedFrames = 1024;

struct Estimate {
    float bpm;
    int keyIndex;
};

// Feeds one buffer to the analyzer unless the audio thread is writing it (then it is skipped).
void feedBuffer(liveAnalyzerShared& s, int index, Analyzer& analyzer) {
    const uint32_t bit = 1u << index;
    s.readingMask.fetch_or(bit, std::memory_order_seq_cst);
    if (s.writing.load(std::memory_order_seq_cst) != index) {
        const unsigned frames = s.fill[index].load(std::memory_order_acquire);
        const float* samples = s.buffers[index];
        for (unsigned done = 0; done < frames; done += kFeedFrames) {
            const unsigned block = frames - done < kFeedFrames ? frames - done : kFeedFrames;
            analyzer.process(samples + 2 * std::size_t(done), block);
        }
    }
    s.readingMask.fetch_and(~bit, std::memory_order_release);
}

// The 15 buffers before the current one, oldest first, through a fresh offline analyzer.
Estimate analyseRing(liveAnalyzerShared& s, unsigned rate, float hint) {
    Analyzer analyzer(rate, kAnalysisSeconds);
    const int current = s.current.load(std::memory_order_acquire);
    for (int back = kLiveAnalysedBuffers; back >= 1; --back)
        feedBuffer(s, (current - back + kLiveBuffers) % kLiveBuffers, analyzer);
    analyzer.makeResults(60.0f, 200.0f, 0.0f, hint, false, 0.0f, false, false, true);
    return {std::round(10.0f * analyzer.bpm) / 10.0f, analyzer.keyIndex >= 0 && analyzer.keyIndex < 24 ? analyzer.keyIndex : -1};
}

// Publishes unless the owner is gone or the input is silent. The tempo is swapped in only over
// the value the analysis started from, and a reset that overtook the analysis is put back
// afterwards (see LiveAnalyzerShared.h), so a stale estimate never outlives a reset.
void publish(liveAnalyzerShared& s, const Estimate& estimate, float startedFrom, uint32_t generation) {
    std::lock_guard<std::mutex> lock(s.mutex);
    LiveAnalyzer* owner = s.owner;
    if (owner == nullptr || owner->silence.load(std::memory_order_seq_cst)) return;
    if (s.generation.load(std::memory_order_seq_cst) != generation) return;
    if (!owner->bpm.compare_exchange_strong(startedFrom, estimate.bpm, std::memory_order_seq_cst)) return;
    owner->keyIndex.store(estimate.keyIndex, std::memory_order_seq_cst);
    if (s.generation.load(std::memory_order_seq_cst) != generation) {
        owner->bpm.store(0.0f, std::memory_order_seq_cst);
        owner->keyIndex.store(-1, std::memory_order_seq_cst);
    }
}

// A new ring for the rate the audio thread asked for; the owner is marked silent until loud
// input arrives at the new rate.
void rebuildForRequest(liveAnalyzerShared& s, unsigned rate) {
    if (!rebuildLiveRing(s, rate)) return;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.owner != nullptr) s.owner->silence.store(true, std::memory_order_seq_cst);
}

// The owner asked for a fresh start by writing a negative tempo: the estimate is cleared and the
// audio thread empties the ring at its next block.
bool handleRestart(liveAnalyzerShared& s) {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.owner == nullptr || !(s.owner->bpm.load(std::memory_order_relaxed) < 0.0f)) return false;
    s.owner->bpm.store(0.0f, std::memory_order_seq_cst);
    s.owner->keyIndex.store(-1, std::memory_order_seq_cst);
    s.owner->silence.store(true, std::memory_order_seq_cst);
    s.emptyRequested.store(true, std::memory_order_release);
    return true;
}

bool ownerTempo(liveAnalyzerShared& s, float& tempo) {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.owner == nullptr) return false;
    tempo = s.owner->bpm.load(std::memory_order_relaxed);
    return true;
}

void handleRequest(liveAnalyzerShared& s) {
    const unsigned requested = s.requestedRate.load(std::memory_order_acquire);
    const unsigned ready = s.readyRate.load(std::memory_order_acquire);
    if (requested != ready) {
        rebuildForRequest(s, requested);
        return;
    }
    if (ready == 0) return;
    const uint32_t generation = s.generation.load(std::memory_order_seq_cst);
    float hint = 0.0f;
    if (!ownerTempo(s, hint)) return;
    publish(s, analyseRing(s, ready, hint), hint, generation);
}

bool restartAsked(const liveAnalyzerShared& s) {
    return s.owner != nullptr && s.owner->bpm.load(std::memory_order_relaxed) < 0.0f;
}

// Waits for a request, a restart or the stop; true when stopped. Polls the audio thread's flag,
// which it raises without signalling, and the owner's tempo.
bool waitForWork(liveAnalyzerShared& s) {
    std::unique_lock<std::mutex> lock(s.mutex);
    while (!s.stop && !s.analysisRequested.load(std::memory_order_acquire) && !restartAsked(s))
        s.wake.wait_for(lock, std::chrono::milliseconds(kPollMilliseconds));
    return s.stop;
}

}  // namespace

void freeLiveRing(liveAnalyzerShared& s) {
    for (float*& buffer : s.buffers) {
        std::free(buffer);
        buffer = nullptr;
    }
    s.capacityFrames = 0;
}

bool rebuildLiveRing(liveAnalyzerShared& s, unsigned rate) {
    s.readyRate.store(0, std::memory_order_relaxed);
    freeLiveRing(s);
    for (auto& frames : s.fill) frames.store(0, std::memory_order_relaxed);
    s.current.store(0, std::memory_order_relaxed);
    if (rate < Analyzer::minimumSamplerate) return false;
    const std::size_t frames = std::size_t(kLiveBufferSeconds) * rate;
    const std::size_t bytes = (2 * frames * sizeof(float) + 15) / 16 * 16;
    for (float*& buffer : s.buffers) {
        buffer = static_cast<float*>(std::aligned_alloc(16, bytes));
        if (buffer == nullptr) {
            freeLiveRing(s);
            return false;
        }
    }
    s.capacityFrames = unsigned(frames);
    s.readyRate.store(rate, std::memory_order_release);
    return true;
}

void* liveAnalyzerThread(void* argument) {
    auto* s = static_cast<liveAnalyzerShared*>(argument);
    setCurrentThreadRole(ThreadRole::LiveAnalyzer);
    while (!waitForWork(*s)) {
        if (handleRestart(*s)) continue;
        if (s->analysisRequested.exchange(false, std::memory_order_acq_rel)) handleRequest(*s);
    }
    freeLiveRing(*s);
    delete s;
    destroyInternalThread();
}

}  // namespace Fulgor
