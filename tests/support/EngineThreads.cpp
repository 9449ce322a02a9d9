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

namespace fulgortest {

double fewestLooks(int64_t blocks, double wallMs, double heldBackMs) {
    return wallMs > 0 ? 0.8 * double(blocks) * std::max(0.0, wallMs - heldBackMs) / wallMs : 0.0;
}

engineUse::engineUse(const processorStalls* stalls) : witnesses(stalls), start(processorStalls::clock::now()) {
    for (const ThreadInfo& t : engineThreads()) {
        threadFigures figures(t.tid);
        const schedulerFigures atStart = figures.read();
        threads.push_back({t.name, std::move(figures), atStart});
    }
}

engineUse::share engineUse::sinceStart() const {
    share s;
    const auto now = processorStalls::clock::now();
    const double wallMs = std::chrono::duration<double, std::milli>(now - start).count();
    s.seconds = wallMs / 1000.0;
    if (wallMs <= 0) return s;
    s.stalledMs = witnesses != nullptr ? witnesses->stalledWithin(start, now) : 0.0;
    for (const watched& t : threads) {
        const schedulerFigures ran = t.figures.read().since(t.atStart);
        if (!ran.valid) continue;
        s.ranMs += ran.runningMs();
        if (ran.runningMs() > s.busiestMs) {
            s.busiestMs = ran.runningMs();
            s.busiestName = t.name;
        }
    }
    s.processors = std::max(0.0, s.ranMs - s.stalledMs) / wallMs;
    return s;
}

void engineUse::expectAtEase(const std::string& what, double most) const {
    const share s = sinceStart();
    std::printf("%s: the engine's threads ran %.1f ms in %.2f s (busiest: %s, %.1f ms; processors stalled %.1f ms): "
                "%.3f of a processor\n",
                what.c_str(), s.ranMs, s.seconds, s.busiestName.c_str(), s.busiestMs, s.stalledMs, s.processors);
    EXPECT_LE(s.processors, most) << what << ": the engine's threads ran that share of the processors";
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
            listed.insert(t.tid);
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
