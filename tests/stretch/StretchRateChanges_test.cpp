// A held tone through what a player does to the stretcher's rate: a start at a rate (aligned, or
// plain as while scratching), steps between rates, and the small change in every block of a pull
// back onto the beat (from a rate, or from 1 and back to exactly 1). The tone must go on unbroken:
// one line of phase from the first output frame (a start outputs the source itself first), its
// pitch in every 50 ms window, within 5 % of its level in any 5 ms window. And each source
// position must sound where a resampler following the same rates would play it, once the start
// has settled: the output keeps pace with every block's rate.
#include <gtest/gtest.h>

#include <algorithm>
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

std::vector<float> steps(std::initializer_list<float> rates, int blocksEach) {
    std::vector<float> r;
    for (float rate : rates) r.insert(r.end(), size_t(blocksEach), rate);
    return r;
}

// A pull as the player makes it: from block `from` on, the rate is the base rate nudged by the
// beat offset left / 200 ms (at most 1.5 %) until less than 0.2 ms is left; then the base again.
std::vector<float> pull(float base, double offsetMs, int from, int blocks) {
    std::vector<float> r(size_t(blocks), base);
    double left = offsetMs;
    for (int b = from; b < blocks && std::fabs(left) >= 0.2; ++b) {
        const double nudge = std::clamp(left / 200.0, -0.015, 0.015);
        r[size_t(b)] = static_cast<float>(double(base) * (1.0 + nudge));
        left -= nudge * kBlock * 1000.0 / kRate;
    }
    return r;
}

// Where a resampler following the same rates block by block would be: the source it plays at an
// output frame.
class ResamplerTimeline {
public:
    void addBlock(float rate) {
        const auto& [output, source] = points_.back();
        points_.emplace_back(output + double(kBlock) / double(rate), source + kBlock);
    }
    // NaN beyond the blocks added.
    double sourceAt(double output) const {
        const auto next = std::lower_bound(points_.begin(), points_.end(), std::make_pair(output, -1e300));
        if (next == points_.begin() || next == points_.end()) return std::nan("");
        const auto& [o1, s1] = *next;
        const auto& [o0, s0] = *(next - 1);
        return s0 + (s1 - s0) * (output - o0) / (o1 - o0);
    }

private:
    std::vector<std::pair<double, double>> points_{{0.0, 0.0}};  // (output, source) at block ends
};

struct StretchedRun {
    std::vector<float> left;
    double worstPlace = 0;  // source frames between the sounding position and the resampler's, once settled
};

// One block as the player hands it over: its source position and length named.
void feedBlock(TimeStretching& ts, const std::vector<float>& input, size_t block) {
    AudiopointerlistElement element{};
    ASSERT_TRUE(copyStereoIntoPoolElement(input.data() + 2 * block * kBlock, kBlock, element));
    element.positionFrames = static_cast<int32_t>(block * kBlock);
    element.lengthSamples = float(kBlock);
    ts.advancedProcess(&element);
}

// Feeds the blocks at their rates; before taking each block's output, compares the source its
// first frame sounds with the resampler's.
void stretchBlocks(const std::vector<float>& input, const std::vector<float>& rates, double settledFrom, bool aligned,
                   StretchedRun& run) {
    TimeStretching ts(44100, 0.5f);
    ts.alignedStart = aligned;
    ResamplerTimeline resampler;
    std::vector<float> out;
    for (size_t b = 0; b < rates.size(); ++b) {
        ts.rate = rates[b];
        feedBlock(ts, input, b);
        resampler.addBlock(rates[b]);
        const int ready = ts.getOutputLengthFrames();
        if (ready <= 0) continue;
        const double at = double(run.left.size());
        const double expected = resampler.sourceAt(at);
        if (at >= settledFrom && std::isfinite(expected))
            run.worstPlace = std::max(run.worstPlace, std::fabs(ts.outputList->sourcePositionAt(0) - expected));
        out.resize(2 * size_t(ready));
        EXPECT_TRUE(ts.getOutput(out.data(), ready));
        for (int i = 0; i < ready; ++i) run.left.push_back(out[2 * size_t(i)]);
    }
}

struct RateCase {
    const char* name;
    std::vector<float> rates;
    // Output from which each source position must sound where the resampler would play it (a
    // start owes up to N/2 frames, paid within about 100 ms of its end), or negative for none: a
    // step takes effect at the frames being analysed, N/2 source frames before the newest input
    // where the resampler here takes it up (the steps of a pull, up and back, cancel).
    double settledSeconds;
    // A plain start (the player's while scratching) outputs the input at rate 1 until the stretch
    // takes over, and owes nothing.
    bool aligned = true;
};

TEST(StretchRateChanges, AHeldToneGoesOnUnbrokenAtItsPitchAndTheOutputKeepsPace) {
    const RateCase cases[] = {
        {"start at 0.8", steady(0.8f, 40), 0.15},
        {"start at 0.95", steady(0.95f, 40), 0.15},
        {"start at 1.05", steady(1.05f, 40), 0.15},
        {"start at 1.25", steady(1.25f, 40), 0.15},
        {"plain start at 1.05", steady(1.05f, 40), -1.0, false},
        {"plain start at 1.25", steady(1.25f, 40), -1.0, false},
        {"steps 0.95, 1.0, 1.05", steps({0.95f, 1.0f, 1.05f}, 20), -1.0},
        {"pull +3 ms from 0.952", pull(0.952f, 3.0, 20, 86), 0.15},
        {"pull -3 ms from 1.05", pull(1.05f, -3.0, 20, 86), 0.15},
        {"pull +10 ms from 0.8", pull(0.8f, 10.0, 20, 130), 0.15},
        // From pass-through: the pull starts the stretcher.
        {"pull +3 ms from 1 back to 1", pull(1.0f, 3.0, 20, 86), 0.4},
        {"pull -3 ms from 1 back to 1", pull(1.0f, -3.0, 20, 86), 0.4},
    };
    const int64_t window50 = static_cast<int64_t>(kRate / 20), dryStart = static_cast<int64_t>(kRate * 0.03);
    for (const RateCase& c : cases) {
        const std::vector<float> input = makeTone(Wave::sine, kTone, int(c.rates.size()) * kBlock, kRate, kLevel, kLevel);
        StretchedRun run;
        stretchBlocks(input, c.rates, c.settledSeconds < 0 ? 1e300 : c.settledSeconds * kRate, c.aligned, run);
        const auto end = int64_t(run.left.size());
        ASSERT_GT(end, int64_t(kRate / 3)) << c.name;
        const fulgortest::toneTrack track = fulgortest::trackTone(run.left, kTone, kRate, 0, end, 44);
        const double cents = fulgortest::worstWindowCents(track, kTone, kRate, 0, end, window50);
        const double lowest = fulgortest::lowestLevel(track, 0, end) / double(kLevel);
        const double slip = fulgortest::largestPhaseSlip(track, 0, dryStart, 0, end);
        std::printf("%-30s worst %+.2f cents, lowest level %.3f, phase off the line %.3f cycles, "
                    "sounding off the resampler's %.1f frames\n",
                    c.name, cents, lowest, slip, run.worstPlace);
        EXPECT_LT(std::fabs(cents), 5.0) << c.name;
        EXPECT_GT(lowest, 0.95) << c.name;
        EXPECT_LT(slip, 0.05) << c.name;
        // The hops keep a drift of up to about 13 frames (hop changes under 5 frames wait).
        EXPECT_LT(run.worstPlace, 24.0) << c.name;
    }
}

}  // namespace
