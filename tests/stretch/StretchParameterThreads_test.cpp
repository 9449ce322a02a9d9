// Control threads write the stretcher's parameters while the processing thread runs it; the
// clamped write-back must never replace a value written after the one it clamped.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "stretch/TimeStretching.h"

namespace {

TEST(StretchParameterThreads, WritesDuringProcessingAreRaceFreeAndNewerValuesSurvive) {
    Fulgor::TimeStretching ts(44100, 0.5f);
    std::atomic<bool> done{false};
    std::thread control([&] {
        int k = 0;
        while (!done.load(std::memory_order_relaxed)) {
            ts.rate.store(k % 3 == 0 ? 9.0f : 0.8f + 0.1f * static_cast<float>(k % 5), std::memory_order_relaxed);
            ts.pitchShiftCents.store((k % 7) * 1000 - 3000, std::memory_order_relaxed);
            ts.formantCorrection.store(k % 2 == 0 ? 2.0f : 0.5f, std::memory_order_relaxed);
            ts.soundQuality.store(static_cast<uint8_t>(k % 3), std::memory_order_relaxed);
            ++k;
        }
        // The last writes are in range: nothing may clamp them away.
        ts.rate.store(1.5f, std::memory_order_relaxed);
        ts.pitchShiftCents.store(700, std::memory_order_relaxed);
    });
    std::vector<float> block(2 * 256, 0.1f), out(2 * 256);
    for (int i = 0; i < 600; ++i) {
        ts.addInput(block.data(), 256);
        (void)ts.getOutput(out.data(), 256);
    }
    done.store(true, std::memory_order_relaxed);
    control.join();
    ts.addInput(block.data(), 256);
    EXPECT_EQ(ts.rate.load(), 1.5f);
    EXPECT_EQ(ts.pitchShiftCents.load(), 700);
}

}  // namespace
