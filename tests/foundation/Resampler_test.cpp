// Resampler: the exact interpolation cases, streaming across calls, bounds, and a 44.1 to
// 48 kHz sweep against sox's high-quality rate conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "foundation/Resampler.h"
#include "support/PcmCompare.h"
#include "support/TestData.h"
#include "support/Requirements.h"

namespace {

constexpr float k = 1.0f / 32767.0f;

std::vector<short> randomPcm(size_t frames, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<short> v(frames * 2);
    for (auto& x : v) x = short(rng());
    return v;
}

// Capacity for n input frames at rate r: n / r + 1, plus slack the test does not rely on.
size_t capacity(int n, float r) { return size_t(double(n) / double(r)) + 8; }

TEST(Resampler, RateOnePassesThroughWhateverTheQuality) {
    for (bool hq : {false, true}) {
        Fulgor::Resampler resampler;
        auto in = randomPcm(37, 1);
        std::vector<float> out(74, -9.0f);
        ASSERT_EQ(resampler.process(in.data(), out.data(), 37, false, hq, 0.0f), 37);
        for (size_t i = 0; i < in.size(); i++) EXPECT_EQ(out[i], float(in[i]) * k);
        EXPECT_EQ(resampler.rate.load(), 1.0f);

        std::vector<float> temporary(74);
        std::vector<short> out16(74);
        ASSERT_EQ(resampler.process16(in.data(), temporary.data(), out16.data(), 37, false, hq, 0.0f), 37);
        EXPECT_EQ(out16, in);
        auto inPlace = in;
        ASSERT_EQ(resampler.process16(inPlace.data(), temporary.data(), inPlace.data(), 37, false, hq, 0.0f), 37);
        EXPECT_EQ(inPlace, in);
    }
}

TEST(Resampler, HalfRateLinearAfterPassThroughGivesTheMidpoint) {
    Fulgor::Resampler resampler;
    const short warm[] = {100, -100, 200, -200};
    float scratch[8];
    ASSERT_EQ(resampler.process(warm, scratch, 2, false, false, 0.0f), 2);
    resampler.rate = 0.5f;
    const short ab[] = {1000, -3000, 2001, 5000};
    float out[16];
    ASSERT_EQ(resampler.process(ab, out, 2, false, false, 0.0f), 3);
    const float a[2] = {1000 * k, -3000 * k}, b[2] = {2001 * k, 5000 * k};
    for (int c = 0; c < 2; c++) {
        EXPECT_EQ(out[c], a[c]);
        EXPECT_EQ(out[2 + c], (a[c] + b[c]) / 2);
        EXPECT_EQ(out[4 + c], b[c]);
    }
}

TEST(Resampler, ReverseAtRateOnePlaysBackwards) {
    Fulgor::Resampler resampler;
    auto first = randomPcm(10, 2), second = randomPcm(10, 3);
    std::vector<float> out(64);
    // From a fresh history the first output is the silence before the block.
    ASSERT_EQ(resampler.process(first.data(), out.data(), 10, true, false, 0.0f), 11);
    EXPECT_EQ(out[0], 0.0f);
    for (int i = 0; i < 10; i++) EXPECT_EQ(out[2 + 2 * i], float(first[2 * (9 - i)]) * k) << i;
    ASSERT_EQ(resampler.process(second.data(), out.data(), 10, true, false, 0.0f), 10);
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(out[2 * i], float(second[2 * (9 - i)]) * k) << i;
        EXPECT_EQ(out[2 * i + 1], float(second[2 * (9 - i) + 1]) * k) << i;
    }
}

TEST(Resampler, RateChangeGrowsTheRateAndOutOfRangeChangesAreIgnored) {
    struct Case {
        const char* name;
        float rateChange;
        float expectedRate;  // after 11 input frames from 0.75
    };
    const Case cases[] = {{"plain", 0.01f, 0.75f + 10 * 0.01f},  // approximately: serial float adds
                          {"too large", 150.0f, 0.75f},
                          {"too negative", -150.0f, 0.75f},
                          {"NaN", std::numeric_limits<float>::quiet_NaN(), 0.75f},
                          {"infinite", std::numeric_limits<float>::infinity(), 0.75f}};
    auto in = randomPcm(11, 4);
    for (const Case& c : cases) {
        Fulgor::Resampler resampler, reference;
        resampler.rate = 0.75f;
        reference.rate = 0.75f;
        std::vector<float> out(64), expected(64);
        const int n = resampler.process(in.data(), out.data(), 11, false, true, c.rateChange);
        EXPECT_NEAR(resampler.rate.load(), c.expectedRate, 1e-6f) << c.name;
        if (c.expectedRate == 0.75f) {
            ASSERT_EQ(reference.process(in.data(), expected.data(), 11, false, true, 0.0f), n) << c.name;
            EXPECT_EQ(out, expected) << c.name;
        }
    }
}

TEST(Resampler, OneBlockEqualsTwoHalvesAtAConstantRate) {
    struct Case {
        float rate;
        bool reverse, hq;
    };
    for (Case c : {Case{0.37f, false, false}, Case{0.37f, false, true}, Case{1.7f, true, true}, Case{1.0f, true, false},
                   Case{0.9187f, true, false}}) {
        auto in = randomPcm(101, 5);
        Fulgor::Resampler whole, split;
        whole.rate = c.rate;
        split.rate = c.rate;
        std::vector<float> a(capacity(101, c.rate) * 2), b(a.size());
        const int n = whole.process(in.data(), a.data(), 101, c.reverse, c.hq, 0.0f);
        // Backwards, the second half of the stream is the first half of the block.
        const short* firstPart = c.reverse ? in.data() + 2 * 60 : in.data();
        const short* secondPart = c.reverse ? in.data() : in.data() + 2 * 60;
        const int firstFrames = c.reverse ? 41 : 60, secondFrames = 101 - firstFrames;
        int m = split.process(firstPart, b.data(), firstFrames, c.reverse, c.hq, 0.0f);
        m += split.process(secondPart, b.data() + 2 * m, secondFrames, c.reverse, c.hq, 0.0f);
        ASSERT_EQ(n, m) << c.rate;
        a.resize(size_t(2 * n));
        b.resize(size_t(2 * n));
        EXPECT_EQ(a, b) << c.rate << " reverse " << c.reverse << " hq " << c.hq;
    }
}

TEST(Resampler, PassThroughCarriesTheHistoryIntoInterpolation) {
    // Five frames passed through in one call or in portions of 3, 1 and 1 leave the same history
    // for the six-point polynomial that follows.
    auto warm = randomPcm(5, 6), next = randomPcm(20, 7);
    Fulgor::Resampler one, portions;
    std::vector<float> scratch(64), a(128), b(128);
    one.process(warm.data(), scratch.data(), 5, false, true, 0.0f);
    portions.process(warm.data(), scratch.data(), 3, false, true, 0.0f);
    portions.process(warm.data() + 6, scratch.data(), 1, false, true, 0.0f);
    portions.process(warm.data() + 8, scratch.data(), 1, false, true, 0.0f);
    one.rate = 0.6f;
    portions.rate = 0.6f;
    const int n = one.process(next.data(), a.data(), 20, false, true, 0.0f);
    ASSERT_EQ(portions.process(next.data(), b.data(), 20, false, true, 0.0f), n);
    EXPECT_EQ(a, b);

    // The polynomial itself, in double, at the phases this call used: warm frames 1..4 and the
    // new frame 0 feed the first output (phase 1 after a pass-through: between h2 and h3 at z = 0.5).
    const double coeff[6][3] = {{0.40513396, 0.09251794, 0.0023480661},  {0.28342807, 0.21703278, 0.013092947},
                                {-0.19133769, 0.16187845, 0.029460171},  {-0.16471626, -0.0015454721, 0.033992715},
                                {0.038457986, -0.05712936, 0.018667510}, {0.043179501, -0.018028142, 0.0015217002}};
    for (int c = 0; c < 2; c++) {
        double h[6];
        for (int i = 0; i < 5; i++) h[i] = double(warm[2 * i + c]) * double(k);
        h[5] = double(next[c]) * double(k);
        const double even[3] = {h[2] + h[3], h[1] + h[4], h[0] + h[5]}, odd[3] = {h[3] - h[2], h[4] - h[1], h[5] - h[0]};
        double cz[6];
        for (int j = 0; j < 6; j++) {
            const double* v = j % 2 ? odd : even;
            cz[j] = coeff[j][0] * v[0] + coeff[j][1] * v[1] + coeff[j][2] * v[2];
        }
        const double z = 0.5;
        const double expected = ((((cz[5] * z + cz[4]) * z + cz[3]) * z + cz[2]) * z + cz[1]) * z + cz[0];
        EXPECT_NEAR(a[size_t(c)], expected, 1e-6) << c;
    }
}

TEST(Resampler, RatesAtOrBelowZeroAreRaisedToTheMinimum) {
    for (float r : {0.0f, -3.0f, 1e-9f}) {
        Fulgor::Resampler resampler;
        resampler.rate = r;
        auto in = randomPcm(4, 8);
        std::vector<float> out(capacity(4, Fulgor::Resampler::minimumRate) * 2);
        const int n = resampler.process(in.data(), out.data(), 4, false, false, 0.0f);
        EXPECT_LE(size_t(n), size_t(4 / Fulgor::Resampler::minimumRate) + 1) << r;
        EXPECT_GT(n, 0);
        EXPECT_EQ(resampler.rate.load(), Fulgor::Resampler::minimumRate);
    }
    // A rate change that drives the step below zero mid-block stops at the minimum as well.
    Fulgor::Resampler falling;
    falling.rate = 1.0f;
    auto in = randomPcm(8, 9);
    std::vector<float> out(capacity(8, Fulgor::Resampler::minimumRate) * 2);
    const int n = falling.process(in.data(), out.data(), 8, false, true, -0.5f);
    EXPECT_LE(size_t(n), size_t(8 / Fulgor::Resampler::minimumRate) + 1);
    EXPECT_EQ(falling.rate.load(), Fulgor::Resampler::minimumRate);
    // Non-finite rates count as 1.
    Fulgor::Resampler nan;
    nan.rate = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(nan.process(in.data(), out.data(), 8, false, false, 0.0f), 8);
    EXPECT_EQ(nan.process(in.data(), out.data(), 0, false, false, 0.0f), 0);
    EXPECT_EQ(nan.process(in.data(), out.data(), -5, true, false, 0.0f), 0);
}

// 44.1 kHz sweep resampled to 48 kHz by us and by sox (-v: very high quality, no dither).
// Leading silence makes our delay a whole number of output frames: our output at time
// j x r - latency (latency 1 frame linear, 3 frames for the polynomial) lines up with sox's
// output j - 160 when latency + padding = 160 x 147/160 = 147.
class ResamplerVersusSox : public ::testing::TestWithParam<bool> {};

TEST_P(ResamplerVersusSox, SweepMatchesWithinTheInterpolatorsAccuracy) {
    FULGOR_REQUIRE_TOOLS("sox");
    const bool hq = GetParam();
    const std::string dir = fulgortest::makeTempDir("resampler");
    const std::string in = dir + "/in.raw", ref = dir + "/ref.raw";
    ASSERT_EQ(fulgortest::runCommand("sox -n -r 44100 -c 2 -b 16 -e signed-integer -t raw " + in +
                                     " synth 2 sine 50-8000 sine 8000-50 gain -6"),
              0);
    ASSERT_EQ(fulgortest::runCommand("sox -D -r 44100 -c 2 -b 16 -e signed-integer -t raw " + in +
                                     " -t raw " + ref + " rate -v 48000"),
              0);
    const auto input = fulgortest::readPcm16(in), reference = fulgortest::readPcm16(ref);
    ASSERT_GT(input.size(), 100000u);

    const int padding = hq ? 144 : 146;
    std::vector<short> padded(size_t(padding) * 2, 0);
    padded.insert(padded.end(), input.begin(), input.end());
    Fulgor::Resampler resampler;
    resampler.rate = 44100.0f / 48000.0f;
    const int frames = int(padded.size() / 2);
    std::vector<float> block(2 * 2048);
    std::vector<short> ours, block16(2 * 2048);
    for (int at = 0; at < frames; at += 1000) {
        const int n = std::min(1000, frames - at);
        const int made = resampler.process(padded.data() + 2 * at, block.data(), n, false, hq, 0.0f);
        for (int i = 0; i < 2 * made; i++) ours.push_back(short(std::lround(std::clamp(block[size_t(i)], -1.0f, 1.0f) * 32767.0f)));
    }
    // Compare away from the ends, where sox's filter and our history start from silence.
    std::vector<short> oursMid(ours.begin() + 2 * 2000, ours.end() - 2 * 2000);
    std::vector<short> refMid(reference.begin() + 2 * 2000, reference.end() - 2 * 2000);
    const auto cmp = fulgortest::comparePcm16AtLag(oursMid, refMid, 2, 160);
    std::printf("%s interpolation vs sox rate -v: SNR %.1f dB, max %.0f LSB, RMS %.2f LSB\n",
                hq ? "six-point" : "linear", cmp.snrDb, cmp.maxAbsLsb, cmp.rmsLsb);
    // Both interpolators fall short of sox's near-ideal filter at high frequencies: linear
    // interpolation loses level (-2.6 dB at 8 kHz) and images; the six-point "optimal 2x"
    // polynomial rejects images better but is not flat in the pass band (a droop growing as
    // f^2: in numpy, SNR against the exact sine is 44 dB at 1 kHz, 25 dB at 3 kHz, 9 dB at
    // 8 kHz at 44.1 kHz, against 55, 36 and 19 dB for linear). Measured here: about 33 dB
    // (linear) and 23 dB (six-point). One frame of misalignment already drops both to 11 dB,
    // a wrong rate or channel order to about 0 dB.
    EXPECT_GT(cmp.snrDb, hq ? 20.0 : 30.0);
    EXPECT_GT(cmp.comparedFrames, 80000u);
}

INSTANTIATE_TEST_SUITE_P(Quality, ResamplerVersusSox, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? std::string("SixPoint") : std::string("Linear"); });

}  // namespace
