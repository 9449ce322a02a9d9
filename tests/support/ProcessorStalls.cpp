// see ProcessorStalls.h
#include "support/ProcessorStalls.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

#include "support/ThreadDelays.h"

namespace fulgortest {

namespace {

// Often enough to see a stall of half a 512-frame block (5.8 ms at 44.1 kHz).
constexpr auto witnessPeriod = std::chrono::milliseconds(2);
// Enough for one stall a period over twenty seconds; later ones are dropped (a test that sees that
// many has no time its host kept anyway).
constexpr size_t keptStalls = 10000;

void runOn(int processor) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);
    (void)pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    sched_param priority{};
    priority.sched_priority = sched_get_priority_max(SCHED_FIFO);
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);  // where allowed
}

}  // namespace

processorStalls::processorStalls(double stallSeconds)
    : limit(std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(stallSeconds))) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    for (int processor = 0; processor < CPU_SETSIZE; processor++) {
        if (!CPU_ISSET(processor, &allowed)) continue;
        auto w = std::make_unique<witness>();
        w->stalls.resize(keptStalls);
        witness& ref = *w;
        witnesses.push_back(std::move(w));
        ref.thread = std::thread([this, &ref, processor] { watch(ref, processor); });
    }
}

processorStalls::~processorStalls() {
    running.store(false);
    for (auto& w : witnesses)
        if (w->thread.joinable()) w->thread.join();
}

void processorStalls::watch(witness& w, int processor) {
    runOn(processor);
    const threadFigures self;
    int64_t waited = self.waitingNs();
    auto due = clock::now() + witnessPeriod;
    while (running.load(std::memory_order_relaxed)) {
        std::this_thread::sleep_until(due);
        const auto now = clock::now();
        const int64_t waitedNow = self.waitingNs();
        // What its own wait for the processor does not explain: nothing of the process ran there.
        const auto unexplained = (now - due) - std::chrono::nanoseconds(std::max<int64_t>(0, waitedNow - waited));
        waited = waitedNow;
        if (unexplained > limit) {
            const size_t n = w.noted.load(std::memory_order_relaxed);
            if (n < w.stalls.size()) {
                w.stalls[n] = {now - unexplained, now};
                w.noted.store(n + 1, std::memory_order_release);
            }
        }
        due = std::max(due, now) + witnessPeriod;
    }
}

double processorStalls::longestWithin(clock::time_point from, clock::time_point to) const {
    clock::duration longest{0};
    for (const auto& w : witnesses) {
        const size_t n = w->noted.load(std::memory_order_acquire);
        for (size_t i = 0; i < n; i++) {
            const stall& s = w->stalls[i];
            if (s.to >= from && s.from <= to) longest = std::max(longest, s.to - s.from);
        }
    }
    return std::chrono::duration<double, std::milli>(longest).count();
}

int64_t processorStalls::count() const {
    int64_t total = 0;
    for (const auto& w : witnesses) total += int64_t(w->noted.load(std::memory_order_acquire));
    return total;
}

}  // namespace fulgortest
