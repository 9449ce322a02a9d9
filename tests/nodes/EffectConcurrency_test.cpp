// Property setters on control threads while the audio thread processes: the engine fields are
// relaxed atomics and the clamped write-backs compare-and-swap, so this runs clean under
// ThreadSanitizer and every output sample stays finite.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "NodeHarness.h"
#include "effects/Filter.h"

using namespace nodetest;

TEST(EffectConcurrency, SettersRaceWithProcessing) {
    for (const char* type : {"Filter", "ThreeBandEQ"}) {
        auto node = create(type, TWAnyMap{{"enabled", true}});
        ASSERT_TRUE(acceptsFormat(node, 2, 256));
        std::atomic<bool> stop{false};
        std::thread control([&] {
            for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                const float x = float(i % 100);
                if (std::string(type) == "Filter") {
                    (void)node->setValue("frequency", 100.0f + 50.0f * x);
                    (void)node->setValue("resonance", x * 0.02f);
                    (void)node->setValue("type", i % 8);
                    (void)node->getValue("frequency");
                } else {
                    (void)node->setValue("low", x * 0.05f);
                    (void)node->setValue("high", 2.0f - x * 0.02f);
                    (void)node->setValue("enabled", i % 50 != 0);
                    (void)node->getValue("mid");
                }
            }
        });
        std::vector<float> signal(512);
        for (size_t i = 0; i < signal.size(); ++i) signal[i] = 0.3f * std::sin(0.05f * float(i));
        for (int b = 0; b < 400; ++b) {
            const auto out = run(node, signal, 2, 256);
            for (float v : out) ASSERT_TRUE(std::isfinite(v));
        }
        stop = true;
        control.join();
    }
}

// setCustomCoefficients from a control thread while the filter runs: each adopted set is one
// that was given whole (gains 0.5 or 0.25, never a mix of two calls' values).
TEST(EffectConcurrency, CustomCoefficientsArriveWhole) {
    Fulgor::Filter filter(Fulgor::Filter::CustomCoefficients, 44100);
    filter.setCustomCoefficients(0.5f, 0, 0, 0, 0);
    filter.enabled = true;
    std::atomic<bool> stop{false};
    std::thread control([&] {
        for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            if (i % 2) filter.setCustomCoefficients(0.5f, 0, 0, 0, 0);
            else filter.setCustomCoefficients(0.0f, 0.25f, 0, 0, 0);
        }
    });
    std::vector<float> ones(128, 1.0f);
    float largest = 0;
    for (int b = 0; b < 2000; ++b) {
        auto block = ones;
        filter.process(block.data(), block.data(), 64);
        // After the start block's fade, sets of total gain 0.5 or 0.25 give 0.5, 0.25 or a
        // crossfade between them; a torn set (0.5 + 0.25) would give 0.75.
        if (b > 0)
            for (float v : block) largest = std::max(largest, v);
    }
    stop = true;
    control.join();
    EXPECT_LE(largest, 0.5f + 1e-5f);
}
