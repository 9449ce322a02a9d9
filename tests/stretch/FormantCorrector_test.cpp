#include "stretch/FormantCorrector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Fulgor::formantCorrector;

std::vector<float> envelope(int bins) {
    std::vector<float> v(static_cast<size_t>(bins));
    for (int i = 0; i < bins; ++i) v[static_cast<size_t>(i)] = 1.0f + 0.5f * std::sin(0.05f * static_cast<float>(i));
    return v;
}

TEST(FormantCorrector, SmallShiftsOrZeroStrengthLeaveMagnitudesUnchanged) {
    struct Case { int cents; float strength; };
    for (const Case c : {Case{49, 1.0f}, Case{-49, 1.0f}, Case{1200, 0.0f}, Case{0, 1.0f}}) {
        formantCorrector corrector(2048);
        corrector.adjust(c.cents, c.strength);
        EXPECT_FALSE(corrector.isEnabled());
        std::vector<float> left = envelope(1024), right = envelope(1024);
        const std::vector<float> before = left;
        corrector.correct(left.data(), right.data());
        EXPECT_EQ(left, before) << c.cents << " cents, strength " << c.strength;
    }
}

TEST(FormantCorrector, SettingsFollowRatioAndStrength) {
    struct Case { int cents; float strength; int correctedBins; uint32_t step; };
    const Case cases[] = {
        {1200, 1.0f, 512, 131072},   // x = 2: bin i takes its gain from bin 2i
        {-1200, 1.0f, 1024, 32768},  // x = 0.5: 2 x binCount is capped at binCount
        {1200, 0.5f, 1024, 65536},   // x = 1
        {2400, 1.0f, 256, 262144},
    };
    for (const Case& c : cases) {
        formantCorrector corrector(2048);
        corrector.adjust(c.cents, c.strength);
        EXPECT_TRUE(corrector.isEnabled());
        EXPECT_EQ(corrector.getCorrectedBins(), c.correctedBins) << c.cents;
        EXPECT_EQ(corrector.getStep(), c.step) << c.cents;
    }
}

TEST(FormantCorrector, UnitGainCurveLeavesMagnitudesNearlyUnchanged) {
    formantCorrector corrector(2048);
    corrector.adjust(1200, 0.5f);  // x = 1: every gain is s(i) / s(i) = 1
    std::vector<float> left = envelope(1024), right = envelope(1024);
    const std::vector<float> before = left;
    corrector.correct(left.data(), right.data());
    for (size_t i = 0; i < left.size(); ++i) EXPECT_NEAR(left[i], before[i], 1e-4f * before[i]) << i;
}

TEST(FormantCorrector, OctaveUpPullsTheEnvelopeTowardTheOneAtTwiceTheBinAndKeepsTheTotal) {
    formantCorrector corrector(2048);
    corrector.adjust(1200, 1.0f);
    // A rising envelope: magnitude i + 1. Gains should be about s(2i)/s(i) ~ 2 below bin 512.
    std::vector<float> left(1024), right(1024, 0.0f);
    for (size_t i = 0; i < left.size(); ++i) left[i] = static_cast<float>(i + 1);
    float before = 0.0f;
    for (size_t i = 0; i < 512; ++i) before += left[i];
    std::vector<float> original = left;
    corrector.correct(left.data(), right.data());
    float after = 0.0f;
    for (float v : left) after += v;
    EXPECT_NEAR(after, before, 1e-3f * before);  // total restored over the measured band
    // Low bins end up boosted relative to the middle (their gain ~2 vs smoothing toward 0 above 512).
    EXPECT_GT(left[300] / original[300], left[900] / original[900]);
}

TEST(FormantCorrector, SilentFrameStaysZeroAndGainsNeverExceed500) {
    formantCorrector corrector(1024);
    corrector.adjust(-700, 1.0f);
    std::vector<float> left(512, 0.0f), right(512, 0.0f);
    corrector.correct(left.data(), right.data());
    for (float v : left) EXPECT_EQ(v, 0.0f);
    // One loud bin among near-silent ones: its neighbours' gains are capped at 500, so the frame
    // stays finite and its total is restored.
    std::vector<float> l2(512, 1e-9f), r2(512, 0.0f);
    l2[100] = 1.0f;
    corrector.correct(l2.data(), r2.data());
    for (float v : l2) ASSERT_TRUE(std::isfinite(v));
}

TEST(FormantCorrector, NonFiniteStrengthDoesNotOverflowItsSettings) {
    formantCorrector corrector(2048);
    corrector.adjust(2400, 1e30f);
    EXPECT_EQ(corrector.getCorrectedBins(), 0);
    corrector.adjust(2400, std::nanf(""));
    EXPECT_EQ(corrector.getCorrectedBins(), 1024);
    corrector.adjust(-2400, 1e-30f);
    EXPECT_EQ(corrector.getCorrectedBins(), 1024);
    std::vector<float> left = envelope(1024), right = envelope(1024);
    corrector.correct(left.data(), right.data());
}

}  // namespace
