// see EngineThreads.h
#include "support/EngineThreads.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <thread>

#include "support/ThreadInfo.h"
#include "support/TimingJudge.h"

namespace fulgortest {

double fewestLooks(int64_t blocks, double wallMs, double heldBackMs) {
    return wallMs > 0 ? 0.8 * double(blocks) * std::max(0.0, wallMs - heldBackMs) / wallMs : 0.0;
}

engineUse::engineUse(const processorStalls* stalls) : witnesses(stalls), start(processorStalls::clock::now()) {
    for (const ThreadInfo& t : engineThreads()) {
        threadFigures figures(t.tid);
        const schedulerFigures atStart = figures.read();
        threads.push_back({t.tid, t.name, std::move(figures), atStart});
    }
}

engineUse::share engineUse::sinceStart() const {
    share s;
    const auto now = processorStalls::clock::now();
    const double wallMs = std::chrono::duration<double, std::milli>(now - start).count();
    s.seconds = wallMs / 1000.0;
    if (wallMs <= 0) return s;
    std::map<int, double> ranOn;  // by processor: the running of the threads seen on it
    std::set<int> seen;
    for (const watched& t : threads) {
        seen.insert(t.tid);
        // A thread of the test's may have marked itself only after it was listed.
        if (!isTestThread(t.tid)) add(t.name, t.figures.read().since(t.atStart), t.atStart.processor, &s, ranOn);
    }
    // Threads started since: all of their running lies within.
    for (const ThreadInfo& t : engineThreads()) {
        if (seen.count(t.tid) != 0) continue;
        const threadFigures figures(t.tid);
        add(t.name, figures.read(), -1, &s, ranOn);
    }
    // A processor's stall held up at most the running of the threads that were on it, once.
    for (const auto& [processor, ranMs] : ranOn)
        if (witnesses != nullptr) s.stalledMs += std::min(ranMs, witnesses->stalledOn(processor, start, now));
    s.stalledMs = std::min(s.stalledMs, s.ranMs);
    s.processors = std::max(0.0, s.ranMs - s.stalledMs) / wallMs;
    return s;
}

// Adds one thread's running, to the processors it was seen on at the interval's two ends too.
void engineUse::add(const std::string& name, const schedulerFigures& ran, int firstProcessor, share* s,
                    std::map<int, double>& ranOn) const {
    if (!ran.valid) return;
    const double ranMs = ran.runningMs();
    s->ranMs += ranMs;
    s->waitedMs += ran.waitingMs();
    for (int processor : {firstProcessor, ran.processor})
        if (processor >= 0) ranOn[processor] += ranMs;
    if (firstProcessor == ran.processor && firstProcessor >= 0) ranOn[firstProcessor] -= ranMs;
    if (ranMs > s->busiestMs) {
        s->busiestMs = ranMs;
        s->busiestName = name;
    }
}

void engineUse::expectAtEase(const std::string& what) const {
    const share s = printed(what);
    if (!paceJudged()) {
        std::printf("%s: the engine's threads' share while playing is a sanitizer build's pace: not judged\n",
                    what.c_str());
        return;
    }
    EXPECT_LE(s.processors, mostPlaying) << what << ": the engine's threads ran that share of the processors";
}

void engineUse::expectAtRest(const std::string& what) const {
    const share s = printed(what);
    EXPECT_LE(s.processors, mostAtRest) << what << ": the engine's threads ran that share of the processors at rest";
}

engineUse::share engineUse::printed(const std::string& what) const {
    const share s = sinceStart();
    std::printf("%s: the engine's threads ran %.1f ms in %.2f s (busiest: %s, %.1f ms; stalls of their processors "
                "%.1f ms): %.3f of a processor\n",
                what.c_str(), s.ranMs, s.seconds, s.busiestName.c_str(), s.busiestMs, s.stalledMs, s.processors);
    return s;
}

namespace {

// The engine's threads' running summed since the watch began, from the first time each was seen.
// The watch runs above the reading threads' priority, so each of its passes delays them by what it
// costs: a pass reads one open file per thread, and the threads are listed again (a directory and
// two files per thread of the process) only once in kListEvery passes.
class engineRunning {
public:
    struct sample {
        std::chrono::steady_clock::time_point at;
        double ranMs = 0;
        std::string busiest;
    };
    sample next() {
        if (passes++ % kListEvery == 0) relist();
        double busiestMs = -1;
        sample s{std::chrono::steady_clock::now(), 0, {}};
        for (auto& [tid, t] : threads) {
            const int64_t runningNs = t.figures.runningNs();
            if (runningNs < 0) continue;
            const double ranMs = double(std::max<int64_t>(0, runningNs - t.lastRunningNs)) / 1e6;
            t.lastRunningNs = runningNs;
            totalMs += ranMs;
            if (ranMs > busiestMs) {
                busiestMs = ranMs;
                s.busiest = t.name;
            }
        }
        s.ranMs = totalMs;
        return s;
    }

private:
    static constexpr int kListEvery = 10;
    struct watched {
        std::string name;
        threadFigures figures;
        int64_t lastRunningNs = 0;
    };
    // Opens the threads started since the last listing (from their running then) and closes those
    // that have ended.
    void relist() {
        std::set<int> listed;
        for (const ThreadInfo& t : engineThreads()) {
            listed.insert(t.tid);  // a test's thread that has marked itself since is no longer listed
            if (threads.count(t.tid) != 0) continue;
            threadFigures figures(t.tid);
            const int64_t runningNs = figures.runningNs();
            if (runningNs >= 0) threads.emplace(t.tid, watched{t.name, std::move(figures), runningNs});
        }
        std::erase_if(threads, [&](const auto& entry) { return listed.count(entry.first) == 0; });
    }
    std::map<int, watched> threads;
    int passes = 0;
    double totalMs = 0;
};

void raiseAboveTheEngine() {
    sched_param top{};
    top.sched_priority = sched_get_priority_max(SCHED_FIFO);
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &top);
}

[[noreturn]] void stopRunaway(double share, double seconds, const std::string& busiest) {
    std::printf("Failure: the engine's threads ran %.2f of a processor over the last %.1f s (busiest lately: %s), "
                "more than %.2f: they spin; the run stops here, failed\n",
                share, seconds, busiest.c_str(), runawayShare);
    std::fflush(stdout);
    std::_Exit(1);
}

class runawayWatch {
public:
    runawayWatch() : worker([this](const std::stop_token& stop) { watch(stop); }) {}
    ~runawayWatch() {
        worker.request_stop();
        worker.join();
        std::printf("the engine's threads ran at most %.2f of a processor over any %.1f s (a run stops above %.2f)\n",
                    mostShare, runawayWindowSeconds, runawayShare);
    }
    runawayWatch(const runawayWatch&) = delete;
    runawayWatch& operator=(const runawayWatch&) = delete;

private:
    void watch(const std::stop_token& stop) {
        markAsTestThread();
        raiseAboveTheEngine();
        engineRunning running;
        std::deque<engineRunning::sample> window;
        while (!stop.stop_requested()) {
            window.push_back(running.next());
            while (window.size() > 2 && secondsBetween(window[1], window.back()) >= runawayWindowSeconds) window.pop_front();
            const double seconds = secondsBetween(window.front(), window.back());
            if (seconds >= runawayWindowSeconds) {
                const double share = (window.back().ranMs - window.front().ranMs) / (seconds * 1000.0);
                mostShare = std::max(mostShare, share);
                if (share > runawayShare) stopRunaway(share, seconds, window.back().busiest);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    static double secondsBetween(const engineRunning::sample& a, const engineRunning::sample& b) {
        return std::chrono::duration<double>(b.at - a.at).count();
    }
    double mostShare = 0;  // written by the worker only, read once it has ended
    std::jthread worker;
};

}  // namespace

void stopOnRunawayEngineThreads() {
    static runawayWatch watch;
}

}  // namespace fulgortest
