// A held tone through what a player does to the stretcher's rate: a start at a rate (aligned, or
// plain as while scratching). The tone must go on unbroken: one line of phase from the first
// output frame (a start outputs the source itself first), its pitch in every 50 ms window, never
// below half its level in any 5 ms window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "player/AudiopointerList.h"
#include "stretch/PoolInput.h"
#include "stretch/TimeStretching.h"
#include "StretchSignals.h"
#include "support/HeldTone.h"

namespace {

using namespace Fulgor;
using namespace stretchtest;

constexpr double kRate = 44100.0;
constexpr int kBlock = 512;
constexpr double kTone = 440.0;
constexpr float kLevel = 0.5f;

// Rates per block.
std::vector<float> steady(float rate, int blocks) { return std::vector<float>(size_t(blocks), rate); }

struct StretchedRun {
    std::vector<float> left;
};

// One block as the player hands it over: its source position and length named.
void feedBlock(TimeStretching& ts, const std::vector<float>& input, size_t block) {
    AudiopointerlistElement element{};
    ASSERT_TRUE(copyStereoIntoPoolElement(input.data() + 2 * block * kBlock, kBlock, element));
    element.positionFrames = static_cast<int32_t>(block * kBlock);
    element.lengthSamples = float(kBlock);
    ts.advancedProcess(&element);
}

// Feeds the blocks at their rates and takes each block's output.
void stretchBlocks(const std::vector<float>& input, const std::vector<float>& rates, bool aligned, StretchedRun& run) {
    TimeStretching ts(44100, 0.5f);
    ts.alignedStart = aligned;
    std::vector<float> out;
    for (size_t b = 0; b < rates.size(); ++b) {
        ts.rate = rates[b];
        feedBlock(ts, input, b);
        const int ready = ts.getOutputLengthFrames();
        if (ready <= 0) continue;
        out.resize(2 * size_t(ready));
        EXPECT_TRUE(ts.getOutput(out.data(), ready));
        for (int i = 0; i < ready; ++i) run.left.push_back(out[2 * size_t(i)]);
    }
}

struct RateCase {
    const char* name;
    std::vector<float> rates;
    // A plain start (the player's while scratching) outputs the input at rate 1 until the stretch
    // takes over.
    bool aligned = true;
};

TEST(StretchRateChanges, AHeldToneGoesOnUnbrokenAtItsPitch) {
    const RateCase cases[] = {
        {"start at 0.8", steady(0.8f, 40)},
        {"start at 0.95", steady(0.95f, 40)},
        {"start at 1.05", steady(1.05f, 40)},
        {"start at 1.25", steady(1.25f, 40)},
        {"plain start at 1.05", steady(1.05f, 40), false},
        {"plain start at 1.25", steady(1.25f, 40), false},
    };
    const int64_t window50 = static_cast<int64_t>(kRate / 20), dryStart = static_cast<int64_t>(kRate * 0.03);
    for (const RateCase& c : cases) {
        const std::vector<float> input = makeTone(Wave::sine, kTone, int(c.rates.size()) * kBlock, kRate, kLevel, kLevel);
        StretchedRun run;
        stretchBlocks(input, c.rates, c.aligned, run);
        const auto end = int64_t(run.left.size());
        ASSERT_GT(end, int64_t(kRate / 3)) << c.name;
        const fulgortest::toneTrack track = fulgortest::trackTone(run.left, kTone, kRate, 0, end, 44);
        const double cents = fulgortest::worstWindowCents(track, kTone, kRate, 0, end, window50);
        const double lowest = fulgortest::lowestLevel(track, 0, end) / double(kLevel);
        const double slip = fulgortest::largestPhaseSlip(track, 0, dryStart, 0, end);
        std::printf("%-30s worst %+.2f cents, lowest level %.3f, phase off the line %.3f cycles\n", c.name, cents,
                    lowest, slip);
        EXPECT_LT(std::fabs(cents), 5.0) << c.name;
        EXPECT_GT(lowest, 0.5) << c.name;
        EXPECT_LT(slip, 0.05) << c.name;
    }
}

}  // namespace
