// see ProcessorStalls.h
#include "support/ProcessorStalls.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

#include "support/ThreadDelays.h"
#include "support/ThreadInfo.h"

namespace fulgortest {

namespace {

constexpr auto witnessPeriod = std::chrono::milliseconds(2);
// A wake-up later than this that the witness's own wait for its processor does not explain is a
// stall: far above a timer's slack (50 us), and small beside the 11.6 ms block the tests judge.
constexpr auto stallThreshold = std::chrono::milliseconds(1);
// Enough for a stall every period over twenty seconds; later ones are dropped (a test that sees
// that many has no time its host kept anyway).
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

double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

processorStalls::processorStalls() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    for (int processor = 0; processor < CPU_SETSIZE; processor++) {
        if (!CPU_ISSET(processor, &allowed)) continue;
        auto w = std::make_unique<witness>();
        w->processor = processor;
        w->stalls.resize(keptStalls);
        witness& ref = *w;
        witnesses.push_back(std::move(w));
        ref.thread = startTestThread([this, &ref] { watch(ref); });
    }
}

processorStalls::~processorStalls() {
    running.store(false);
    for (auto& w : witnesses)
        if (w->thread.joinable()) w->thread.join();
}

void processorStalls::watch(witness& w) {
    runOn(w.processor);
    const threadFigures self;
    int64_t waited = self.waitingNs();
    auto due = clock::now() + witnessPeriod;
    while (running.load(std::memory_order_relaxed)) {
        std::this_thread::sleep_until(due);
        const auto now = clock::now();
        const int64_t waitedNow = self.waitingNs();
        // What its own wait for the processor does not explain: nothing of the guest ran there.
        const auto unexplained = (now - due) - std::chrono::nanoseconds(std::max<int64_t>(0, waitedNow - waited));
        waited = waitedNow;
        if (unexplained > stallThreshold) {
            const size_t n = w.noted.load(std::memory_order_relaxed);
            if (n < w.stalls.size()) {
                w.stalls[n] = {now - unexplained, now};
                w.noted.store(n + 1, std::memory_order_release);
            }
        }
        due = std::max(due, now) + witnessPeriod;
    }
}

processorStalls::clock::duration processorStalls::overlap(const witness& w, clock::time_point from, clock::time_point to) {
    // A witness notes its stalls in the order they end: the latest first, back to the window.
    clock::duration total{0};
    for (size_t i = w.noted.load(std::memory_order_acquire); i-- > 0;) {
        const stall& s = w.stalls[i];
        if (s.to < from) break;
        const clock::time_point start = std::max(s.from, from), end = std::min(s.to, to);
        if (end > start) total += end - start;
    }
    return total;
}

double processorStalls::stalledOn(int processor, clock::time_point from, clock::time_point to) const {
    for (const auto& w : witnesses)
        if (w->processor == processor) return ms(overlap(*w, from, to));
    return 0.0;
}

double processorStalls::stalledOnEither(int first, int second, clock::time_point from, clock::time_point to) const {
    if (to <= from) return 0.0;
    double stalled = first >= 0 ? stalledOn(first, from, to) : 0.0;
    if (second >= 0 && second != first) stalled += stalledOn(second, from, to);
    return stalled;
}

double processorStalls::stalledWithin(clock::time_point from, clock::time_point to) const {
    clock::duration total{0};
    for (const auto& w : witnesses) total += overlap(*w, from, to);
    return ms(total);
}

double processorStalls::longestWithin(clock::time_point from, clock::time_point to) const {
    clock::duration longest{0};
    for (const auto& w : witnesses) {
        for (size_t i = w->noted.load(std::memory_order_acquire); i-- > 0;) {
            const stall& s = w->stalls[i];
            if (s.to < from) break;
            if (s.from <= to) longest = std::max(longest, s.to - s.from);
        }
    }
    return ms(longest);
}

int64_t processorStalls::count() const {
    int64_t total = 0;
    for (const auto& w : witnesses) total += int64_t(w->noted.load(std::memory_order_acquire));
    return total;
}

}  // namespace fulgortest
