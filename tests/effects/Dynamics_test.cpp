#include "effects/Clipper.h"
#include "effects/Compressor.h"
#include "effects/Compressor2.h"
#include "effects/Limiter.h"

#include "support/FloatSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Fulgor;

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

std::vector<float> constant(size_t frames, float value) { return std::vector<float>(frames * 2, value); }

double db(double gain) { return 20 * std::log10(gain); }

} // namespace

// ---------------------------------------------------------------- Clipper

TEST(Clipper, WorkedValues) {
    struct Row {
        float threshold, maximum, input;
        float thresholdAfter, maximumAfter, output;
    };
    const Row rows[] = {
        {0, 6, 1.5f, 0, 6, 1.0f},            // constructed state: hard limit at 1
        {-6, 6, 1.0f, -6, 6, 0.6677f},       // the line through (h, h) and (m, 1)
        {-6, 6, -1.0f, -6, 6, -0.6677f},     // symmetric
        {-6, 6, 0.3f, -6, 6, 0.3f},          // below the threshold: unchanged
        {-6.4f, 6, 0.2f, -6, 6, 0.2f},       // taken to the nearest dB
        {-6.5f, 6, 0.2f, -7, 6, 0.2f},       // halves away from zero
        {3, 6, 0.9f, 0, 6, 0.9f},            // above 0 becomes 0
        {NaN, NaN, 0.9f, 0, 6, 0.9f},        // non-finite: 0 and 6
        {-150, 60, 0.5f, -100, 48, 0.0020005f}, // limits: a line from 1e-5 up to 251
        {-6, -12, 1.7f, -6, -12, 1.7f},      // maximum <= threshold: copied
        {-6, 6, std::numeric_limits<float>::infinity(), -6, 6, 0.0f}, // non-finite output -> 0
    };
    for (const auto& row : rows) {
        Clipper clipper;
        clipper.thresholdDb = row.threshold;
        clipper.maximumDb = row.maximum;
        float frame[2] = {row.input, row.input};
        float out[2] = {9, 9};
        clipper.process(frame, out, 1);
        EXPECT_NEAR(out[0], row.output, 1e-4) << row.threshold << " " << row.maximum << " " << row.input;
        EXPECT_EQ(float(clipper.thresholdDb), row.thresholdAfter);
        EXPECT_EQ(float(clipper.maximumDb), row.maximumAfter);
    }
}

// ---------------------------------------------------------------- Compressor

TEST(Compressor, RatioSteps) {
    const std::pair<float, int> rows[] = {{1, 0},   {1.5f, 0}, {1.6f, 1}, {2, 1}, {2.5f, 2},
                                          {3, 2},   {3.5f, 3}, {4, 3},    {5, 4}, {5.1f, 5},
                                          {20, 5},  {1000, 5}, {NaN, 5}};
    for (auto [ratio, step] : rows) EXPECT_EQ(compressorRatioStep(ratio), step) << ratio;
    Compressor c(44100);
    c.ratio = 20.0f;
    c.enabled = true;
    auto block = constant(64, 0.1f);
    ASSERT_TRUE(c.process(block.data(), block.data(), 64));
    EXPECT_EQ(float(c.ratio), 20.0f); // neither clamped nor written back
}

// On silence g is 0.9713478 (-0.2525 dB) and the default wet gain carries 1.310017.
TEST(Compressor, SilenceAndQuietSignalsCarryTheBuiltInMakeup) {
    Compressor c(44100);
    c.enabled = true;
    auto block = constant(512, 0.0f);
    ASSERT_TRUE(c.process(block.data(), block.data(), 512));
    c.getGainReductionDb();
    ASSERT_TRUE(c.process(block.data(), block.data(), 512));
    EXPECT_NEAR(c.getGainReductionDb(), -0.2525f, 1e-3);
    auto quiet = constant(512, 1e-4f);
    ASSERT_TRUE(c.process(quiet.data(), quiet.data(), 512));
    for (float v : quiet) ASSERT_NEAR(v / 1e-4f, 1.3100170f * 0.9713478f, 2e-5);
}

TEST(Compressor, ClampsWriteBacksAndOneTimeConstantPerBlock) {
    Compressor c(44100);
    c.enabled = true;
    c.attackSec = 0.0f;
    c.hpCutOffHz = 15.0f;
    c.wet = NaN;
    c.thresholdDb = 5.0f;
    c.releaseSec = 9.0f;
    c.inputGainDb = -30.0f;
    auto block = constant(64, 0.0f);
    ASSERT_TRUE(c.process(block.data(), block.data(), 64)); // the rate changed: all three
    EXPECT_EQ(float(c.attackSec), 0.0001f);
    EXPECT_EQ(float(c.hpCutOffHz), 15.0f); // stays 15 and switches the high-pass off
    EXPECT_EQ(float(c.wet), 0.5f);
    EXPECT_EQ(float(c.thresholdDb), 0.0f);
    EXPECT_EQ(float(c.releaseSec), 4.0f);
    EXPECT_EQ(float(c.inputGainDb), -24.0f);

    // Cut-off and attack changed together: the attack follows one block later.
    c.hpCutOffHz = 0.0f;
    c.attackSec = 5.0f;
    ASSERT_TRUE(c.process(block.data(), block.data(), 64));
    EXPECT_EQ(float(c.hpCutOffHz), 1.0f);
    EXPECT_EQ(float(c.attackSec), 5.0f);
    ASSERT_TRUE(c.process(block.data(), block.data(), 64));
    EXPECT_EQ(float(c.attackSec), 1.0f);
}

// The static curve by a sweep of steady levels against the closed form: the feedback detector
// settles at (1 - 1/ratio) of the excess of the level over thresholdDb + 192.66 x
// thresholdTable[step] + 42.14 dB, where the detected level carries g's own -0.2525 dB. A DC level
// keeps the detector steady. The bit-pattern logarithm is off by up to 0.086 octave, which the loop
// turns into up to 0.52 x (1 - 1/ratio) dB; 0.45 dB covers it.
TEST(Compressor, StaticCurveMatchesTheClosedForm) {
    for (float threshold : {-30.0f, -10.0f}) {
        for (float ratio : {1.5f, 3.0f, 4.0f, 10.0f}) {
            const int step = compressorRatioStep(ratio);
            const double effective = threshold + 192.66 * thresholdTable[step] + 42.14;
            for (double levelDb = -36; levelDb <= 0; levelDb += 4) {
                Compressor c(44100);
                c.enabled = true;
                c.thresholdDb = threshold;
                c.ratio = ratio;
                c.wet = 1.0f;
                const auto level = static_cast<float>(std::pow(10.0, levelDb / 20));
                auto block = constant(4410, level);
                for (int b = 0; b < 40; ++b) {
                    block.assign(block.size(), level);
                    ASSERT_TRUE(c.process(block.data(), block.data(), 4410));
                }
                const double gainDb = db(block.back() / level / 1.310017);
                const double expected =
                    -std::max(0.0, (1 - 1 / double(ratioTable[step])) *
                                       (levelDb + db(0.9713478) - effective)) + db(0.9713478);
                EXPECT_NEAR(gainDb, expected, 0.45)
                    << "threshold " << threshold << " ratio " << ratio << " level " << levelDb;
            }
        }
    }
}

// Attack and release from step responses: the time to cover half of a reduction step scales
// with attackSec, and the recovery with releaseSec (its coefficient runs at 1/16 of the rate).
TEST(Compressor, AttackAndReleaseTimeConstantsFromStepResponses) {
    auto halfTime = [](float attack, float release, bool measureRelease) {
        Compressor c(44100);
        c.enabled = true;
        c.thresholdDb = -30.0f;
        c.ratio = 10.0f;
        c.attackSec = attack;
        c.releaseSec = release;
        std::vector<float> gains;
        auto run = [&](float level, int frames) {
            auto block = constant(size_t(frames), level);
            for (int at = 0; at < frames; at += 441) {
                c.process(block.data() + at * 2, block.data() + at * 2, 441);
            }
            for (int i = 0; i < frames; ++i) gains.push_back(block[size_t(2 * i)] / level);
        };
        run(0.001f, 44100);
        const size_t start = gains.size();
        run(measureRelease ? 0.5f : 0.5f, 44100 * 2);
        if (measureRelease) {
            run(0.001f, 44100 * 8);
        }
        const size_t from = measureRelease ? start + 44100 * 2 : start;
        const double first = gains[from], last = gains.back();
        for (size_t i = from; i < gains.size(); ++i)
            if (std::fabs(gains[i] - first) >= 0.5 * std::fabs(last - first)) return double(i - from);
        return -1.0;
    };
    const double attackShort = halfTime(0.001f, 0.3f, false), attackLong = halfTime(0.01f, 0.3f, false);
    EXPECT_GT(attackShort, 0);
    EXPECT_NEAR(attackLong / attackShort, 10.0, 2.0);
    const double releaseShort = halfTime(0.001f, 0.2f, true), releaseLong = halfTime(0.001f, 0.8f, true);
    EXPECT_GT(releaseShort, 0);
    EXPECT_NEAR(releaseLong / releaseShort, 4.0, 0.8);
}

// The stop block still carries the compressor gain g; the block after it returns false.
TEST(Compressor, StopBlockThenOff) {
    Compressor c(44100);
    c.enabled = true;
    auto block = constant(256, 1e-4f);
    ASSERT_TRUE(c.process(block.data(), block.data(), 256));
    c.enabled = false;
    block = constant(256, 1e-4f);
    ASSERT_TRUE(c.process(block.data(), block.data(), 256));
    // The wet gain ramps from 1.310017 to 1, always times g = 0.9713478.
    EXPECT_NEAR(block[0] / 1e-4f, 1.310017f * 0.9713478f, 1e-4);
    EXPECT_NEAR(block[510] / 1e-4f, (1.0f + 0.310017f / 256) * 0.9713478f, 1e-4);
    auto untouched = constant(256, 9.0f);
    EXPECT_FALSE(c.process(block.data(), untouched.data(), 256));
    EXPECT_EQ(untouched[0], 9.0f);
}

// A NaN sample disturbs its own block only.
TEST(Compressor, NonFiniteInputRecoversAtTheNextBlock) {
    Compressor c(44100);
    c.enabled = true;
    c.thresholdDb = -20.0f;
    auto signal = fulgortest::stereoSine(1000, 44100, 512 * 6, 0.5);
    signal[600] = NaN;
    signal[601] = std::numeric_limits<float>::infinity();
    for (int b = 0; b < 6; ++b) c.process(signal.data() + b * 1024, signal.data() + b * 1024, 512);
    for (size_t i = 1024; i < signal.size(); ++i) ASSERT_TRUE(std::isfinite(signal[i])) << i;
    EXPECT_TRUE(std::isfinite(c.getGainReductionDb()));
}

// ---------------------------------------------------------------- Compressor2

namespace {

// Steady gain of Compressor2 for a DC level after a second.
double steadyGain(Compressor2& c, float level) {
    auto block = constant(4410, level);
    for (int b = 0; b < 10; ++b) {
        block.assign(block.size(), level);
        c.process(block.data(), block.data(), 4410);
    }
    return block.back() / level;
}

} // namespace

TEST(Compressor2, AutomaticMakeupForAHardKnee) {
    Compressor2 c(44100);
    c.enabled = true;
    c.thresholdDb = -20.0f;
    c.ratio = 4.0f;
    c.kneeDb = 0.0f;
    // Below the threshold the curve is 1 (the bit-pattern power gives 0.9714 for 1), times the
    // makeup 10^0.75 = 5.623 (+15 dB).
    EXPECT_NEAR(steadyGain(c, 0.01f) / 5.6234, 1.0, 0.03);
    // Full scale comes back to about 0 dB.
    EXPECT_NEAR(db(steadyGain(c, 1.0f)), 0.0, 0.5);
}

// Above the knee the gain follows (level / T)^(1/ratio - 1); 0.5 dB covers the bit-pattern power.
TEST(Compressor2, StaticCurveMatchesTheClosedForm) {
    for (float ratio : {2.0f, 4.0f, 20.0f}) {
        for (double levelDb = -20; levelDb <= 0; levelDb += 5) {
            Compressor2 c(44100);
            c.enabled = true;
            c.thresholdDb = -24.0f;
            c.ratio = ratio;
            c.kneeDb = 0.0f;
            c.automaticMakeupGain = false;
            const double T = std::pow(10.0, -24.0 / 20);
            const double level = std::pow(10.0, levelDb / 20);
            const double expected = db(std::pow(level / T, 1.0 / ratio - 1.0));
            EXPECT_NEAR(db(steadyGain(c, float(level))), expected, 0.5) << ratio << " " << levelDb;
        }
    }
}

// The soft knee joins the two parts without a step: a fine sweep through a 12 dB knee changes the
// gain smoothly and monotonically.
TEST(Compressor2, SoftKneeIsSmooth) {
    double previous = 0;
    for (double levelDb = -30; levelDb <= -6; levelDb += 0.5) {
        Compressor2 c(44100);
        c.enabled = true;
        c.thresholdDb = -18.0f;
        c.kneeDb = 12.0f;
        c.automaticMakeupGain = false;
        const double g = db(steadyGain(c, float(std::pow(10.0, levelDb / 20))));
        if (levelDb > -30) {
            EXPECT_LE(g, previous + 0.05) << levelDb;
            EXPECT_GT(g, previous - 0.6) << levelDb;
        }
        previous = g;
    }
}

// After a loud burst the gain holds for holdSec before the release starts.
TEST(Compressor2, HoldDelaysTheRelease) {
    for (float hold : {0.01f, 0.05f}) {
        Compressor2 c(44100);
        c.enabled = true;
        c.holdSec = hold;
        c.attackSec = 0.001f;
        c.releaseSec = 0.01f;
        c.automaticMakeupGain = false;
        steadyGain(c, 1.0f);
        auto quiet = constant(4410, 0.01f);
        c.process(quiet.data(), quiet.data(), 4410);
        const float held = quiet[0];
        size_t rise = 0;
        while (rise < 4410 && quiet[2 * rise] <= held * 1.0001f) ++rise;
        EXPECT_NEAR(double(rise), hold * 44100.0, 3.0) << hold;
    }
}

TEST(Compressor2, SidechainDrivesTheDetector) {
    Compressor2 c(44100);
    c.enabled = true;
    c.automaticMakeupGain = false;
    auto input = constant(4410, 0.01f), sidechain = constant(4410, 1.0f), out = constant(4410, 0.0f);
    for (int b = 0; b < 5; ++b) ASSERT_TRUE(c.processWithSidechain(input.data(), sidechain.data(), out.data(), 4410));
    // Threshold -6 dB, knee 6, ratio 4: a full-scale sidechain pulls the quiet input down by
    // (6 dB) x 3/4 = 4.5 dB.
    EXPECT_NEAR(db(out.back() / 0.01), -4.5, 0.5);
    EXPECT_FALSE(c.processWithSidechain(input.data(), nullptr, out.data(), 16));
}

TEST(Compressor2, DisabledRampsBackToUnityOnce) {
    Compressor2 c(44100);
    auto block = constant(256, 0.5f);
    EXPECT_FALSE(c.process(block.data(), block.data(), 256)); // gain is 1
    c.enabled = true;
    c.automaticMakeupGain = false;
    steadyGain(c, 1.0f);
    c.enabled = false;
    block = constant(256, 0.5f);
    EXPECT_TRUE(c.process(block.data(), block.data(), 256));
    EXPECT_LT(block[0], 0.5f);
    EXPECT_NEAR(block[510], 0.5f, 0.01f);
    EXPECT_FALSE(c.process(block.data(), block.data(), 256));
}

TEST(Compressor2, NaNParametersAreIgnored) {
    Compressor2 c(44100);
    c.enabled = true;
    c.automaticMakeupGain = false;
    const double before = steadyGain(c, 1.0f);
    c.ratio = NaN;
    c.thresholdDb = NaN;
    EXPECT_NEAR(steadyGain(c, 1.0f), before, 1e-6);
    auto block = constant(64, NaN);
    c.process(block.data(), block.data(), 64);
    EXPECT_NEAR(steadyGain(c, 1.0f), before, 1e-3);
}

// ---------------------------------------------------------------- Limiter

// Steady DC levels: out = level x G / max(T, level), 32 frames late, with G and T the ceiling and
// threshold less 0.5 dB.
TEST(Limiter, StaticCurveAndLookAhead) {
    struct Row {
        float ceiling, threshold, level;
    };
    const Row rows[] = {{0, 0, 1.0f},     {0, 0, 0.01f},   {-6, -12, 0.05f},
                        {-6, -12, 0.5f},  {-3, -3, 2.0f},  {-20, -10, 0.2f}};
    for (const auto& row : rows) {
        Limiter l(44100);
        l.enabled = true;
        l.ceilingDb = row.ceiling;
        l.thresholdDb = row.threshold;
        // The envelope starts at 1 and falls with the release time (0.05 s): 12 blocks settle it.
        auto block = constant(4096, row.level);
        for (int b = 0; b < 12; ++b) {
            block.assign(block.size(), row.level);
            ASSERT_TRUE(l.process(block.data(), block.data(), 4096));
        }
        const double G = std::pow(10.0, (row.ceiling - 0.5) / 20), T = std::pow(10.0, (row.threshold - 0.5) / 20);
        EXPECT_NEAR(block.back(), row.level * G / std::max(T, double(row.level)), 1e-4)
            << row.ceiling << " " << row.threshold << " " << row.level;
    }
    // The look-ahead: an impulse comes out 32 frames late.
    Limiter l(44100);
    l.enabled = true;
    auto block = constant(4096, 0.0f);
    for (int b = 0; b < 12; ++b) l.process(block.data(), block.data(), 4096);
    block.assign(block.size(), 0.0f);
    block[0] = block[1] = 0.001f;
    l.process(block.data(), block.data(), 4096);
    EXPECT_EQ(block[0], 0.0f);
    EXPECT_NEAR(block[64], 0.001f, 1e-6);
}

// Release from a step down: after the 32-frame hold, env decays towards T with the coefficient
// exp(-1 / (releaseSec x rate)).
TEST(Limiter, ReleaseTimeConstantFromAStepResponse) {
    Limiter l(44100);
    l.enabled = true;
    l.releaseSec = 0.01f;
    auto loud = constant(4096, 1.0f);
    for (int b = 0; b < 3; ++b) {
        loud.assign(loud.size(), 1.0f);
        l.process(loud.data(), loud.data(), 4096);
    }
    auto quiet = constant(4096, 0.01f);
    l.process(quiet.data(), quiet.data(), 4096);
    const double G = std::pow(10.0, -0.5 / 20), T = G;
    const double release = std::exp(-1.0 / (0.01 * 44100));
    // Output frame i carries input i - 32 (quiet from frame 32 on) times G / env(i); the held peak
    // drops to T at frame 31 (the hold ends), so env(i) = T + (1 - T) release^(i - 31).
    for (int i : {100, 400, 800, 1600}) {
        const double env = T + (1 - T) * std::pow(release, i - 31);
        EXPECT_NEAR(quiet[size_t(2 * i)], 0.01 * G / env, 2e-4) << i;
    }
}

TEST(Limiter, GainReductionAndClamps) {
    Limiter l(44100);
    l.enabled = true;
    l.ceilingDb = 10.0f;
    l.thresholdDb = NaN;
    l.releaseSec = 0.0f;
    auto block = constant(4096, 1.0f);
    l.process(block.data(), block.data(), 4096);
    EXPECT_EQ(float(l.ceilingDb), 0.0f);
    EXPECT_EQ(float(l.thresholdDb), -20.0f);
    EXPECT_EQ(float(l.releaseSec), 0.001f);
    l.getGainReductionDb();
    block.assign(block.size(), 2.0f);
    l.process(block.data(), block.data(), 4096);
    EXPECT_NEAR(l.getGainReductionDb(), -6.02f, 0.01); // 1/env with env at the level 2
    EXPECT_EQ(l.getGainReductionDb(), 0.0f);           // read resets
    l.enabled = false;
    block.assign(block.size(), 0.25f);
    EXPECT_TRUE(l.process(block.data(), block.data(), 4096));
    EXPECT_FALSE(l.process(block.data(), block.data(), 4096));
}
