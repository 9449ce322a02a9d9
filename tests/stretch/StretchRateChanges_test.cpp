// A held tone through what a player does to the stretcher's rate: a start at a rate (aligned, or
// plain as while scratching), steps between rates, and the small change in every block of a pull
// back onto the beat (from a rate, or from 1 and back to exactly 1). The tone must go on unbroken:
// one line of phase from the first output frame (a start outputs the source itself first), its
// pitch in every 50 ms window, within 3 % of its level in any 5 ms window. And each source
// position must sound where a resampler following the same rates would play it, once the start
// has settled: the output keeps pace with every block's rate.
// Back at rate 1 the stretcher returns to the dry input, whose tone stands at another phase than
// the stretch's: there the tone goes on the line until the return begins, glides to the dry
// input's phase without a step (at most 0.05 cycle in any 10 ms, its pitch within what the glide
// allows) and at its level, is the input itself within 200 ms, and a start from there goes on in
// the dry input's phase.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "player/AudiopointerList.h"
#include "stretch/PoolInput.h"
#include "stretch/TimeStretching.h"
#include "GlideBound.h"
#include "StretchSignals.h"
#include "support/DryReturn.h"
#include "support/Extremes.h"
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

struct StretchedRun {
    std::vector<float> out;  // interleaved stereo
    std::vector<float> left;
    double worstPlace = 0;    // source frames between the sounding position and the resampler's, once settled
    int64_t returnAt = -1;    // output frames out when the rate came back to 1 after another (-1: never)
    int64_t leftUnityAt = -1; // ... and when it left 1 again after that (-1: never)
    int64_t dryLag = 0;       // output frames ahead of the input there (or at the end), as pass-through keeps them
    double toneGlideCents = 0;  // the most the way back to the input may move the tone's pitch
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
// first frame sounds with the resampler's (a resampler following the same rates block by block).
void stretchBlocks(const std::vector<float>& input, const std::vector<float>& rates, double settledFrom, bool aligned,
                   StretchedRun& run) {
    TimeStretching ts(44100, 0.5f);
    ts.alignedStart = aligned;
    fulgortest::SourceTimeline resampler;
    resampler.add(0.0, 0.0);
    std::vector<float> out;
    for (size_t b = 0; b < rates.size(); ++b) {
        const int64_t taken = int64_t(run.out.size() / 2);
        if (b > 0 && rates[b] == 1.0f && rates[b - 1] != 1.0f && run.returnAt < 0) run.returnAt = taken;
        if (run.returnAt >= 0 && rates[b] != 1.0f && run.leftUnityAt < 0) {
            run.leftUnityAt = taken;
            run.dryLag = taken - int64_t(b) * kBlock;
        }
        ts.rate = rates[b];
        feedBlock(ts, input, b);
        const auto [output, source] = resampler.last();
        resampler.add(output + double(kBlock) / double(rates[b]), source + kBlock);
        const int ready = ts.getOutputLengthFrames();
        if (ready <= 0) continue;
        const double expected = resampler.sourceAt(double(taken));
        if (double(taken) >= settledFrom && std::isfinite(expected))
            run.worstPlace = std::max(run.worstPlace, std::fabs(ts.outputList->sourcePositionAt(0) - expected));
        out.resize(2 * size_t(ready));
        EXPECT_TRUE(ts.getOutput(out.data(), ready));
        run.out.insert(run.out.end(), out.begin(), out.end());
        for (int i = 0; i < ready; ++i) run.left.push_back(out[2 * size_t(i)]);
    }
    if (run.leftUnityAt < 0) run.dryLag = int64_t(run.out.size() / 2) - int64_t(rates.size()) * kBlock;
    run.toneGlideCents = glideBoundCents(ts, kTone);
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
    // The lowest 5 ms level, as a fraction of the tone's: a stretch that picks up again from part
    // of a glide back to the input overlaps frames a little apart in phase.
    double leastLevel = 0.97;
};

constexpr int64_t kWindow50 = int64_t(kRate / 20), kWindow10 = int64_t(kRate / 100);

// The lowest and highest level of the tone's 5 ms windows centred in [from, to), as fractions of
// kLevel; NaN when no window is centred there.
std::pair<double, double> levelRange(const fulgortest::toneTrack& t, int64_t from, int64_t to) {
    fulgortest::extremes levels;
    for (size_t i = 0; i < t.centre.size(); i++)
        if (t.centre[i] >= double(from) && t.centre[i] < double(to)) levels.add(t.level[i] / double(kLevel));
    return {levels.smallest(), levels.largest()};
}

// Back at 1 the output is the input itself within 200 ms; through the return the tone keeps its
// level (within 1 dB) and glides to the dry input's phase without a step; a start after it goes
// on in the dry input's phase.
void judgeReturn(const char* name, const std::vector<float>& input, const StretchedRun& run,
                 const fulgortest::toneTrack& track) {
    const auto end = int64_t(run.left.size());
    if (run.leftUnityAt >= 0 && double(run.leftUnityAt - run.returnAt) < 0.2 * kRate) {
        // Taken up again on the way back: the stretch goes on from the phases the glide reached.
        const double change = fulgortest::largestPhaseChange(track, run.returnAt - kWindow10, end, kWindow10);
        const auto [low, high] = levelRange(track, run.returnAt, end);
        std::printf("%-30s stretching again: largest 10 ms phase change %.3f cycles, level %.3f .. %.3f\n", "", change, low, high);
        EXPECT_LT(change, 0.05) << name;
        EXPECT_GT(low, 0.891) << name;
        EXPECT_LT(high, 1.122) << name;
        return;
    }
    const int64_t dryEnd = run.leftUnityAt >= 0 ? run.leftUnityAt : end;
    const int64_t dryFrom = fulgortest::dryRunStart(run.out, input, run.dryLag, 1e-6f, run.returnAt, dryEnd);
    const double backMs = 1000.0 * double(dryFrom - run.returnAt) / kRate;
    const double glideCents = fulgortest::worstWindowCents(track, kTone, kRate, run.returnAt, dryFrom, kWindow50);
    const double change = fulgortest::largestPhaseChange(track, run.returnAt - kWindow10, dryFrom + kWindow10, kWindow10);
    const auto [low, high] = levelRange(track, run.returnAt, dryFrom + kWindow10);
    std::printf("%-30s back to the input after %.0f ms; the glide %+.2f cents (its bound %.2f), its largest 10 ms "
                "phase change %.3f cycles, its level %.3f .. %.3f\n",
                "", backMs, glideCents, run.toneGlideCents, change, low, high);
    EXPECT_LT(dryFrom, dryEnd) << name << ": never the input";
    EXPECT_LT(backMs, 200.0) << name;
    EXPECT_LT(std::fabs(glideCents), run.toneGlideCents) << name;  // NaN (no window measured) fails
    EXPECT_LT(change, 0.05) << name;
    EXPECT_GT(low, 0.891) << name;
    EXPECT_LT(high, 1.122) << name;
    if (run.leftUnityAt < 0) return;
    // A start from the dry input goes on in its phase, as the start rows do from the source.
    const int64_t fitEnd = dryFrom + int64_t(kRate * 0.03);
    const double after = fulgortest::largestPhaseSlip(track, dryFrom, fitEnd, dryFrom, end);
    const double afterCents = fulgortest::worstWindowCents(track, kTone, kRate, dryFrom, end, kWindow50);
    std::printf("%-30s from the dry input on: worst %+.2f cents, phase off its line %.3f cycles\n", "", afterCents, after);
    EXPECT_LT(after, 0.05) << name;
    EXPECT_LT(std::fabs(afterCents), 5.0) << name;
}

TEST(StretchRateChanges, AHeldToneGoesOnUnbrokenAtItsPitchAndTheOutputKeepsPace) {
    const RateCase cases[] = {
        {"start at 0.8", steady(0.8f, 40), 0.15},
        {"start at 0.95", steady(0.95f, 40), 0.15},
        {"start at 1.05", steady(1.05f, 40), 0.15},
        {"start at 1.25", steady(1.25f, 40), 0.15},
        {"plain start at 1.05", steady(1.05f, 40), -1.0, false},
        {"plain start at 1.25", steady(1.25f, 40), -1.0, false},
        {"steps 0.95, 1.0, 1.05", steps({0.95f, 1.0f, 1.05f}, 20), -1.0},
        {"0.95, 1.0 for 70 ms, 0.95", steps({0.95f, 0.95f, 0.95f, 1.0f, 0.95f, 0.95f, 0.95f}, 6), -1.0, true, 0.96},
        {"pull +3 ms from 0.952", pull(0.952f, 3.0, 20, 86), 0.15},
        {"pull -3 ms from 1.05", pull(1.05f, -3.0, 20, 86), 0.15},
        {"pull +10 ms from 0.8", pull(0.8f, 10.0, 20, 130), 0.15},
        // From pass-through: the pull starts the stretcher.
        {"pull +3 ms from 1 back to 1", pull(1.0f, 3.0, 20, 86), 0.4},
        {"pull -3 ms from 1 back to 1", pull(1.0f, -3.0, 20, 86), 0.4},
    };
    const int64_t dryStart = static_cast<int64_t>(kRate * 0.03);
    for (const RateCase& c : cases) {
        const std::vector<float> input = makeTone(Wave::sine, kTone, int(c.rates.size()) * kBlock, kRate, kLevel, kLevel);
        StretchedRun run;
        stretchBlocks(input, c.rates, c.settledSeconds < 0 ? 1e300 : c.settledSeconds * kRate, c.aligned, run);
        const auto end = int64_t(run.left.size());
        ASSERT_GT(end, int64_t(kRate / 3)) << c.name;
        const fulgortest::toneTrack track = fulgortest::trackTone(run.left, kTone, kRate, 0, end, 44);
        const int64_t stretchEnd = run.returnAt >= 0 ? run.returnAt : end;
        const double cents = fulgortest::worstWindowCents(track, kTone, kRate, 0, stretchEnd, kWindow50);
        const double lowest = fulgortest::lowestLevel(track, 0, end) / double(kLevel);
        const double slip = fulgortest::largestPhaseSlip(track, 0, dryStart, 0, stretchEnd);
        std::printf("%-30s worst %+.2f cents, lowest level %.3f, phase off the line %.3f cycles, "
                    "sounding off the resampler's %.1f frames\n",
                    c.name, cents, lowest, slip, run.worstPlace);
        EXPECT_LT(std::fabs(cents), 5.0) << c.name;
        EXPECT_GT(lowest, c.leastLevel) << c.name;
        EXPECT_LT(slip, 0.05) << c.name;
        // The hops keep a drift of up to about 13 frames (hop changes under 5 frames wait).
        EXPECT_LT(run.worstPlace, 24.0) << c.name;
        if (run.returnAt >= 0) judgeReturn(c.name, input, run, track);
    }
}
}  // namespace
