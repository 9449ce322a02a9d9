#include "stretch/TimeStretchingAudioCurve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using Fulgor::FulgorTimeStretchingAudioCurve;
using Fulgor::FulgorTimeStretchingMovingMedian;

TEST(MovingMedian, RisingValuesAtRank16ReturnTheValuePushedTwoCallsEarlier) {
    FulgorTimeStretchingMovingMedian window(16);
    for (int k = 1; k <= 40; ++k) {
        const float got = window.pushpop(static_cast<float>(k));
        // The window holds the last 19 values and zeros before them; rank 16 is the third largest.
        const float expected = k >= 3 ? static_cast<float>(k - 2) : 0.0f;
        ASSERT_EQ(got, expected) << "push " << k;
    }
}

TEST(MovingMedian, MatchesASortedWindowOnArbitraryValues) {
    for (int rank : {0, 9, 16, 17, 18}) {
        FulgorTimeStretchingMovingMedian window(rank);
        std::vector<float> last(19, 0.0f);
        unsigned seed = 12345;
        for (int k = 0; k < 200; ++k) {
            seed = seed * 1103515245u + 12345u;
            const float v = static_cast<float>(static_cast<int>((seed >> 16) % 200) - 100);
            last.erase(last.begin());
            last.push_back(v);
            std::vector<float> sorted = last;
            std::sort(sorted.begin(), sorted.end());
            ASSERT_EQ(window.pushpop(v), sorted[static_cast<size_t>(rank)]) << "rank " << rank << " step " << k;
        }
    }
}

struct Frame {
    std::vector<float> left, right;
};

Frame flatFrame(int bins, float value) { return {std::vector<float>(bins, value), std::vector<float>(bins, value)}; }

TEST(AudioCurve, FirstFrameIsATransientAndTheSecondCountsEveryBinAsRising) {
    FulgorTimeStretchingAudioCurve curve(1024);
    EXPECT_EQ(curve.binCount, 256);
    Frame f = flatFrame(256, 0.0f);
    for (int k = 0; k < 64; ++k) f.left[static_cast<size_t>(k)] = 1.0f;  // 64 bins above the floor
    bool silent = false, transient = false;
    EXPECT_EQ(curve.process(f.left.data(), f.right.data(), &silent, &transient, nullptr), 1.0f);
    EXPECT_TRUE(transient);
    transient = false;
    // Every bin counts as rising (silent ones too) against 64 non-silent ones: 256 / 64.
    EXPECT_EQ(curve.process(f.left.data(), f.right.data(), &silent, &transient, nullptr), 4.0f);
    EXPECT_TRUE(transient);
    EXPECT_FALSE(silent);
}

TEST(AudioCurve, SteadySpectrumIsNoTransientAndSilenceIsReported) {
    FulgorTimeStretchingAudioCurve curve(512);
    Frame steady = flatFrame(128, 0.25f);
    bool silent = false, transient = false;
    curve.process(steady.left.data(), steady.right.data(), &silent, &transient, nullptr);
    curve.process(steady.left.data(), steady.right.data(), &silent, &transient, nullptr);
    for (int k = 0; k < 40; ++k) {
        EXPECT_EQ(curve.process(steady.left.data(), steady.right.data(), &silent, &transient, nullptr), 0.0f);
        EXPECT_FALSE(transient);
        EXPECT_FALSE(silent);
    }
    Frame zero = flatFrame(128, 0.0f);
    const float v = curve.process(zero.left.data(), zero.right.data(), &silent, &transient, nullptr);
    EXPECT_TRUE(silent);
    EXPECT_FALSE(transient);
    EXPECT_EQ(v, 0.0f);  // the onset measure never rose, so no peak either
}

TEST(AudioCurve, ResetMakesTheNextFrameFreshAndAFreshResetChangesNothing) {
    FulgorTimeStretchingAudioCurve curve(256);
    Frame f = flatFrame(64, 1.0f);
    bool silent = false, transient = false;
    curve.reset();  // already fresh: no effect
    EXPECT_EQ(curve.process(f.left.data(), f.right.data(), &silent, &transient, nullptr), 1.0f);
    curve.process(f.left.data(), f.right.data(), &silent, &transient, nullptr);
    curve.process(f.left.data(), f.right.data(), &silent, &transient, nullptr);
    curve.reset();
    EXPECT_TRUE(curve.fresh);
    EXPECT_EQ(curve.levelWindow->position, 18);
    transient = false;
    EXPECT_EQ(curve.process(f.left.data(), f.right.data(), &silent, &transient, nullptr), 1.0f);
    EXPECT_TRUE(transient);
}

TEST(AudioCurve, ASuddenRiseInHalfTheBinsIsAStrongTransient) {
    FulgorTimeStretchingAudioCurve curve(2048);
    Frame quiet = flatFrame(512, 0.01f);
    bool silent = false, transient = false;
    for (int k = 0; k < 25; ++k) curve.process(quiet.left.data(), quiet.right.data(), &silent, &transient, nullptr);
    Frame loud = quiet;
    for (size_t k = 0; k < 512; k += 2) loud.left[k] = 1.0f;
    // Half the bins rose by far more than 3 dB: share 0.5, above the 0.35 threshold.
    EXPECT_FLOAT_EQ(curve.process(loud.left.data(), loud.right.data(), &silent, &transient, nullptr), 0.5f);
    EXPECT_TRUE(transient);
}

// The level-peak cue: a frame whose weighted level stands out once from a steady run is not a
// peak (on a steady tone that happens by chance about once a second); a level that keeps rising
// faster for four frames and then stops is one.
TEST(AudioCurve, LevelPeakNeedsFourFramesOfRisingOnset) {
    struct Case {
        const char* name;
        std::vector<float> gains;  // per frame, after a steady run; each step stays under +3 dB
        float expectedPeak;        // the largest value returned over the sequence
    };
    std::vector<float> ramp;
    float g = 1.0f;
    for (int k = 0; k < 6; ++k) ramp.push_back(g *= 1.0f + 0.04f * static_cast<float>(k + 1));
    for (int k = 0; k < 4; ++k) ramp.push_back(g);
    const Case cases[] = {
        {"single bump", {1.1f, 1.0f, 1.0f, 1.0f, 1.0f}, 0.0f},
        {"bump held", {1.1f, 1.1f, 1.1f, 1.1f}, 0.0f},
        {"two rising bumps", {1.05f, 1.15f, 1.15f, 1.15f}, 0.0f},
        {"accelerating rise, then held", ramp, 0.5f},
    };
    for (const Case& c : cases) {
        FulgorTimeStretchingAudioCurve curve(1024);
        bool silent = false, transient = false;
        Frame f = flatFrame(256, 1.0f);
        for (int k = 0; k < 40; ++k) curve.process(f.left.data(), f.right.data(), &silent, &transient, nullptr);
        float largest = 0.0f;
        for (float gain : c.gains) {
            f = flatFrame(256, gain);
            largest = std::max(largest, curve.process(f.left.data(), f.right.data(), &silent, &transient, nullptr));
            EXPECT_FALSE(transient) << c.name;  // no bin rose by 3 dB
        }
        EXPECT_EQ(largest, c.expectedPeak) << c.name;
    }
}

}  // namespace
