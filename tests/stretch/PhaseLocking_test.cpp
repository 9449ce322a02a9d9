#include "stretch/PhaseLocking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace Fulgor;

float wrapped(float x) { return x - std::nearbyint(x); }

std::vector<int> regionEnds(const SpectralRegions& r) {
    return std::vector<int>(r.ends.get(), r.ends.get() + r.count);
}

TEST(PhaseLocking, RegionsReachFromValleyToValley) {
    // One region per peak (louder than the bin below, at least as loud as the one above), ending
    // with the last bin before the rise to the next peak starts. Every bin lies in one region.
    const float nan = std::nanf("");
    struct Case { const char* name; std::vector<float> magnitude; std::vector<int> ends; std::vector<int> peaks; };
    const Case cases[] = {
        {"two peaks", {1, 3, 2, 1, 2, 5, 4}, {4, 7}, {1, 5}},
        {"a flat valley goes to the lower region", {1, 3, 1, 1, 3}, {4, 5}, {1, 4}},
        {"a flat top peaks at its first bin", {1, 4, 4, 2, 3}, {4, 5}, {1, 4}},
        {"silence", {0, 0, 0, 0}, {4}, {0}},
        {"falling from bin 0", {5, 4, 3, 2, 1}, {5}, {0}},
        {"rising to the last bin", {1, 2, 3, 4, 5}, {5}, {4}},
        {"no numbers: nothing rises past them", {1, nan, 2, 1, nan, 3}, {6}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int bins = static_cast<int>(c.magnitude.size());
        PhaseLocking locking(bins);
        SpectralRegions regions(bins);
        std::vector<float> phase(bins, 0.1f), previous(bins), synthesis(bins);
        // After a restart every region takes its analysis phase and counts at its peak's bin.
        locking.lock({phase.data(), c.magnitude.data(), previous.data(), synthesis.data()},
                     {bins, 0.25f, 1.0f, RegionReset::All, nullptr, 0.0f, 0.0f}, &regions);
        EXPECT_EQ(regionEnds(regions), c.ends);
        ASSERT_EQ(regions.count, static_cast<int>(c.peaks.size()));
        for (int i = 0, begin = 0; i < regions.count; begin = regions.ends[size_t(i)], ++i)
            EXPECT_EQ(regions.binFrequencies[size_t(begin)], float(c.peaks[size_t(i)])) << i;
        for (int k = 0; k < bins; ++k) EXPECT_EQ(phase[size_t(k)], 0.1f) << k;
    }
}

TEST(PhaseLocking, APartialsBinsKeepTheirRelationToItsPeak) {
    // A partial at 10.3 bins over bins 7..14 (its peak at 10), a hop of N/4 stretched by 1.6. Its
    // bins moved by the peak's advance: each keeps its analysed phase relation to the peak, and
    // the peak goes on by 1.6 times its advance; the region reports the partial's frequency. Bin
    // 13 moved otherwise (noise) and goes on by its own advance.
    const int bins = 32;
    const float hop = 0.25f, factor = 1.6f, frequency = 10.3f;
    std::vector<float> magnitude(bins, 0.01f), previous(bins), phase(bins), synthesis(bins);
    for (int k = 7; k <= 14; ++k) magnitude[size_t(k)] = 1.0f - 0.1f * std::fabs(float(k) - frequency);
    magnitude[6] = magnitude[15] = 0.0f;  // valleys around the partial
    for (int k = 0; k < bins; ++k) {
        previous[size_t(k)] = wrapped(0.37f * float(k));
        synthesis[size_t(k)] = wrapped(0.11f * float(k) + 0.2f);
        const float advance = hop * frequency + (k == 13 ? 0.4f : 0.0f);
        phase[size_t(k)] = wrapped(previous[size_t(k)] + advance);
    }
    const std::vector<float> analysed = phase, synthesised = synthesis;
    PhaseLocking locking(bins);
    SpectralRegions regions(bins);
    locking.lock({phase.data(), magnitude.data(), previous.data(), synthesis.data()},
                 {bins, hop, factor, RegionReset::None, nullptr, 0.0f, 0.0f}, &regions);
    const float peak = wrapped(synthesised[10] + factor * hop * frequency);
    EXPECT_NEAR(wrapped(phase[10] - peak), 0.0f, 1e-5f);
    for (int k = 7; k <= 14; ++k) {
        if (k == 13) continue;
        EXPECT_NEAR(wrapped(phase[size_t(k)] - phase[10] - (analysed[size_t(k)] - analysed[10])), 0.0f, 1e-5f) << k;
    }
    const float own = hop * frequency + 0.4f;  // the whole cycles nearest what bin 13 expects
    EXPECT_NEAR(wrapped(phase[13] - (synthesised[13] + factor * own)), 0.0f, 1e-5f);
    for (int k = 0; k < bins; ++k) {
        EXPECT_EQ(previous[size_t(k)], analysed[size_t(k)]) << k;
        EXPECT_EQ(synthesis[size_t(k)], phase[size_t(k)]) << k;
    }
    for (int k = 7; k <= 14; ++k) EXPECT_NEAR(regions.binFrequencies[size_t(k)], frequency, 1e-3f) << k;
}

}  // namespace
