// see EngineThreads.h
#include "support/EngineThreads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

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

}  // namespace fulgortest
