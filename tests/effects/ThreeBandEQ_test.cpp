#include "effects/ThreeBandEQ.h"

#include "FilterReference.h"
#include "support/FloatSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using Fulgor::ThreeBandEQ;

namespace {

constexpr double Rate = 44100;
// Probes take the second half of a block: 0.1 s, a whole number of cycles of every probe (all
// multiples of 10 Hz), so the Goertzel sums have no leakage.
constexpr unsigned int Block = 8820;

// Runs `blocks` blocks of a sine through the equaliser (output keeps the input where the
// equaliser writes nothing) and returns the sine's level in dB at the last block's second half.
double levelDbAfter(ThreeBandEQ& eq, double frequency, int blocks, bool* wroteLast = nullptr) {
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b) {
        out = fulgortest::stereoSine(frequency, Rate, Block, 0.1, b * Block * 2 * M_PI * frequency / Rate);
        const bool wrote = eq.process(out.data(), out.data(), Block);
        if (wroteLast) *wroteLast = wrote;
    }
    const double a = fulgortest::goertzelAmplitude(out, 2, 0, frequency, Rate, Block / 2, Block / 2);
    return 20 * std::log10(a / 0.1);
}

} // namespace

TEST(ThreeBandEQ, FlatGainsLeaveTheBandFiltersOff) {
    ThreeBandEQ eq(44100);
    eq.enabled = true;
    std::vector<float> in(512, 0.3f), out(512, 9.0f);
    EXPECT_FALSE(eq.process(in.data(), out.data(), 256));
    EXPECT_EQ(out[0], 9.0f);
}

// Band gains measured with Goertzel probes against the cookbook responses of the bands: a low
// shelf at 200 Hz and a high shelf at 5 kHz of slope 1, a 4-octave peak at 1.2 kHz, each at
// 20 log10 of its gain limited to 0 .. 8.
TEST(ThreeBandEQ, BandGainsMeasuredWithGoertzelProbes) {
    struct Row {
        float low, mid, high;
        double frequency;
    };
    const Row rows[] = {
        {2, 1, 1, 40},      {2, 1, 1, 12000},   {1, 1, 0.5f, 16000}, {1, 1, 0.5f, 100},
        {1, 4, 1, 1200},    {1, 0.5f, 1, 1200}, {1, 0.5f, 1, 300},   {10, 1, 1, 30},
        {0.3f, 3, 6, 2500}, {0.3f, 3, 6, 90},
    };
    auto bandDb = [](float gain) { return 20.0 * std::log10(std::clamp(double(gain), 0.0, 8.0)); };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.low << " " << row.mid << " " << row.high << " @"
                                          << row.frequency);
        ThreeBandEQ eq(44100);
        eq.enabled = true;
        eq.low = row.low;
        eq.mid = row.mid;
        eq.high = row.high;
        double expected = 1;
        if (row.low != 1) expected *= fxtest::magnitude(fxtest::cookbook(fxtest::Kind::LowShelf, 200, Rate, 0, 0, 1, bandDb(row.low)), row.frequency, Rate);
        if (row.mid != 1) expected *= fxtest::magnitude(fxtest::cookbook(fxtest::Kind::Peaking, 1200, Rate, 0, 4, 0, bandDb(row.mid)), row.frequency, Rate);
        if (row.high != 1) expected *= fxtest::magnitude(fxtest::cookbook(fxtest::Kind::HighShelf, 5000, Rate, 0, 0, 1, bandDb(row.high)), row.frequency, Rate);
        EXPECT_NEAR(levelDbAfter(eq, row.frequency, 6), 20 * std::log10(expected), 0.02);
        // The band gain fields are not written back.
        EXPECT_EQ(float(eq.low), row.low);
    }
}

// A negative gain kills its band.
TEST(ThreeBandEQ, NegativeGainKillsTheBand) {
    ThreeBandEQ eq(44100);
    eq.enabled = true;
    eq.high = -3.0f;
    EXPECT_LT(levelDbAfter(eq, 16000, 6), -40);
}

// Killing the low band: the shelf drops to -100 dB (used as -96) at the next block and the kill
// boost at 350 Hz comes in over the following blocks (0, 3, 6, 9 dB); raising the band ramps the
// boost back out, after which the band is flat and the equaliser writes nothing.
TEST(ThreeBandEQ, LowKillRampsInAndOut) {
    ThreeBandEQ eq(44100);
    eq.enabled = true;
    eq.low = 0.0f;
    EXPECT_LT(levelDbAfter(eq, 30, 3), -50);

    ThreeBandEQ ramp(44100);
    ramp.enabled = true;
    ramp.low = 0.0f;
    std::vector<double> levels;
    for (int b = 0; b < 7; ++b) levels.push_back(levelDbAfter(ramp, 350, 1));
    // Each block crossfades to the next setting, so block b shows the boost on its way from
    // 3(b-1) to 3b dB; it rises by about 3 dB a block until it stays at 9 dB.
    for (int b = 1; b <= 3; ++b) EXPECT_GT(levels[size_t(b)], levels[size_t(b - 1)] + 1.0) << b;
    EXPECT_NEAR(levels[6], levels[5], 0.01);

    ramp.low = 1.0f;
    bool wrote = true;
    std::vector<double> down;
    for (int b = 0; b < 6; ++b) down.push_back(levelDbAfter(ramp, 350, 1, &wrote));
    for (int b = 1; b <= 3; ++b) EXPECT_LT(down[size_t(b)], down[size_t(b - 1)]) << b;
    EXPECT_NEAR(levelDbAfter(ramp, 350, 2, &wrote), 0.0, 0.05);
    EXPECT_FALSE(wrote);
}

// All three bands killed: one block fades to silence, later blocks are zeros (and report that they
// wrote); raising any band fades back in over one block.
TEST(ThreeBandEQ, AllKilledFadesToSilenceAndBack) {
    ThreeBandEQ eq(44100);
    eq.enabled = true;
    std::vector<float> buffer(2048);
    auto fill = [&] { buffer = fulgortest::stereoSine(3000, Rate, 1024, 0.5); };
    fill();
    eq.low = 0.005f;
    eq.mid = 0.005f;
    eq.high = 0.005f;
    ASSERT_TRUE(eq.process(buffer.data(), buffer.data(), 1024));
    // A linear ramp from 1 down: the last frames are close to silence, the first are not.
    EXPECT_LT(std::fabs(buffer[2046]), 0.01f);
    fill();
    ASSERT_TRUE(eq.process(buffer.data(), buffer.data(), 1024));
    for (float v : buffer) ASSERT_EQ(v, 0.0f);

    eq.mid = 1.0f;
    fill();
    ASSERT_TRUE(eq.process(buffer.data(), buffer.data(), 1024));
    EXPECT_EQ(buffer[0], 0.0f);
    double late = 0;
    for (size_t i = 1800; i < 2048; ++i) late = std::max(late, double(std::fabs(buffer[i])));
    EXPECT_GT(late, 0.01);
    EXPECT_LT(fulgortest::largestStep(buffer, 2, 0), 0.2);
}

// Switching off while a band filter is on: that block fades out and returns true, the next
// returns false.
TEST(ThreeBandEQ, SwitchingOffFadesOutThenStops) {
    ThreeBandEQ eq(44100);
    eq.enabled = true;
    eq.high = 2.0f;
    auto signal = fulgortest::stereoSine(8000, Rate, 512, 0.2);
    ASSERT_TRUE(eq.process(signal.data(), signal.data(), 512));
    eq.enabled = false;
    signal = fulgortest::stereoSine(8000, Rate, 512, 0.2);
    EXPECT_TRUE(eq.process(signal.data(), signal.data(), 512));
    EXPECT_FALSE(eq.process(signal.data(), signal.data(), 512));
    EXPECT_FALSE(eq.process(nullptr, signal.data(), 512));
}

// A NaN gain keeps the bands as they were; the next finite value applies.
TEST(ThreeBandEQ, NonFiniteGainKeepsTheBands) {
    ThreeBandEQ eq(44100);
    eq.enabled = true;
    eq.mid = 2.0f;
    const double before = levelDbAfter(eq, 1200, 3);
    eq.mid = std::numeric_limits<float>::quiet_NaN();
    EXPECT_NEAR(levelDbAfter(eq, 1200, 3), before, 0.01);
    eq.mid = 1.0f;
    EXPECT_NEAR(levelDbAfter(eq, 1200, 3), 0.0, 0.05);
}
