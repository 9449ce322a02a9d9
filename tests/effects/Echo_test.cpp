// Fulgor::Echo: the feedback comb against scipy.signal.lfilter, priming, delay limits, the enable
// states and ring-out, the one-knob mix, and recovery from non-finite input.
#include "effects/Echo.h"

#include "support/FloatSignals.h"
#include "support/TestData.h"
#include "support/Requirements.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

using Fulgor::Echo;

namespace {

std::vector<float> noise(size_t frames, unsigned int seed, float level = 0.3f) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> u(-level, level);
    std::vector<float> v(2 * frames);
    for (auto& x : v) x = u(random);
    return v;
}

// Runs interleaved stereo in place through the echo in blocks; returns how many blocks it wrote.
int runEcho(Echo& echo, std::vector<float>& signal, unsigned int block) {
    const size_t frames = signal.size() / 2;
    int written = 0;
    for (size_t at = 0; at < frames; at += block) {
        const auto n = static_cast<unsigned int>(std::min<size_t>(block, frames - at));
        written += echo.process(signal.data() + 2 * at, signal.data() + 2 * at, n) ? 1 : 0;
    }
    return written;
}

} // namespace

// In steady state the line is y[n] = decay y[n - D] + x[n] and the output wet y + dry x: compared
// with scipy's lfilter of that comb in double precision, after the line has been primed with
// silence (so both start from a zero state).
TEST(Echo, SteadyStateMatchesScipyFeedbackComb) {
    FULGOR_REQUIRE(fulgortest::haveScipy(), "python3 with numpy and scipy");
    const std::string dir = fulgortest::makeTempDir("echo_scipy");
    Echo echo(44100, 48000);
    echo.bpm = 97.0f;     // D = 60 / 97 x 44100 x 0.75 = 20458.76 -> 20459 frames
    echo.beats = 0.75f;
    echo.decay = 0.7f;
    echo.wet = 0.6f;
    echo.dry = 0.8f;
    echo.enabled = true;
    std::vector<float> warmup(2 * 25000, 0.0f);
    runEcho(echo, warmup, 512);
    ASSERT_EQ(echo.delayFrames(), 20459u);

    const size_t frames = 90000;
    const auto input = noise(frames, 5);
    std::vector<float> left(frames), right(frames);
    for (size_t i = 0; i < frames; ++i) left[i] = input[2 * i], right[i] = input[2 * i + 1];
    ASSERT_TRUE(fulgortest::writeFloat32(dir + "/l.f32", left));
    ASSERT_TRUE(fulgortest::writeFloat32(dir + "/r.f32", right));
    ASSERT_EQ(fulgortest::runPython(
                  "import sys, numpy as np, scipy.signal as s\n"
                  "D, decay, wet, dry = 20459, 0.7, 0.6, 0.8\n"
                  "a = np.zeros(D + 1); a[0] = 1.0; a[D] = -decay\n"
                  "for src, dst in ((sys.argv[1], sys.argv[2]), (sys.argv[3], sys.argv[4])):\n"
                  "    x = np.fromfile(src, dtype=np.float32).astype(np.float64)\n"
                  "    y = s.lfilter([1.0], a, x)\n"
                  "    (wet * y + dry * x).astype(np.float32).tofile(dst)\n",
                  {dir + "/l.f32", dir + "/l.out.f32", dir + "/r.f32", dir + "/r.out.f32"}),
              0);
    const auto refLeft = fulgortest::readFloat32(dir + "/l.out.f32");
    const auto refRight = fulgortest::readFloat32(dir + "/r.out.f32");
    ASSERT_EQ(refLeft.size(), frames);
    std::vector<float> out = input;
    runEcho(echo, out, 500);
    double worst = 0;
    for (size_t i = 0; i < frames; ++i) {
        worst = std::max(worst, std::fabs(double(out[2 * i]) - refLeft[i]));
        worst = std::max(worst, std::fabs(double(out[2 * i + 1]) - refRight[i]));
    }
    EXPECT_LT(worst, 2e-6); // single-precision rounding over a few repeats of signals below 1
}

TEST(Echo, FirstDelayAfterEnablingIsDryOnly) {
    Echo echo(44100, 48000); // 0.5 beats at 128 bpm: 10336 frames
    echo.dry = 0.9f;
    echo.enabled = true;
    const auto input = noise(30000, 9);
    std::vector<float> out = input;
    runEcho(echo, out, 512);
    const unsigned int d = echo.delayFrames();
    ASSERT_EQ(d, 10336u);
    // The dry gain ramps from 1 to 0.9 over the first block; after it, exactly dry x input.
    for (size_t i = 512; i < d; ++i) ASSERT_EQ(out[2 * i], input[2 * i] * 0.9f) << i;
    double echoEnergy = 0;
    for (size_t i = d; i < 2 * size_t(d); ++i) echoEnergy += std::pow(out[2 * i] - input[2 * i] * 0.9f, 2);
    EXPECT_GT(echoEnergy, 1.0);
}

TEST(Echo, EnabledAndDisabledBeforeItsFirstBlockNeverSounds) {
    Echo echo(44100, 48000);
    echo.enabled = true;
    echo.enabled = false;
    std::vector<float> block(2 * 512, 0.5f);
    EXPECT_FALSE(echo.process(block.data(), block.data(), 512));
    // Enabled, one block, disabled before the second: starting goes straight back to off.
    echo.enabled = true;
    EXPECT_TRUE(echo.process(block.data(), block.data(), 512));
}

TEST(Echo, DelayNeverExceedsTheLine) {
    struct Case { unsigned int rate; float bpm, beats; unsigned int expected; };
    for (const Case c : {Case{48000, 40, 2, 144000}, Case{48000, 41, 2, 140488}, Case{48000, 40, 1.9f, 136800},
                         Case{96000, 40, 2, 144000}, Case{0, 128, 0.5f, 1}, Case{44100, 10, 8, 132300}}) {
        Echo echo(c.rate, 48000);
        EXPECT_EQ(echo.maximumDelayFrames(), 144000u);
        echo.bpm = c.bpm;
        echo.beats = c.beats;
        echo.enabled = true;
        auto signal = noise(3000, 1);
        runEcho(echo, signal, 1000);
        EXPECT_EQ(echo.delayFrames(), c.expected) << c.rate << " " << c.bpm << " " << c.beats;
    }
}

TEST(Echo, NonFiniteAndOutOfRangeParametersFallBack) {
    Echo echo(44100, 48000);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    echo.bpm = nan;
    echo.beats = 7.0f;
    echo.decay = 5.0f;
    echo.wet = -1.0f;
    echo.dry = nan;
    echo.enabled = true;
    std::vector<float> block(2 * 64, 0.0f);
    ASSERT_TRUE(echo.process(block.data(), block.data(), 64));
    EXPECT_EQ(echo.bpm.load(), 128.0f);
    EXPECT_EQ(echo.beats.load(), 2.0f);
    EXPECT_EQ(echo.decay.load(), 0.99f);
    EXPECT_EQ(echo.wet.load(), 0.0f);
    EXPECT_EQ(echo.dry.load(), 0.5f);
}

TEST(Echo, SetMixIsOneKnob) {
    struct Case { float mix, wet, dry; };
    for (const Case c : {Case{0.2f, 0.2f, 1.0f}, Case{0.5f, 0.5f, 1.0f}, Case{0.8f, 0.8f, 0.7f},
                         Case{2.0f, 1.0f, 0.5f}, Case{-1.0f, 0.0f, 1.0f}}) {
        Echo echo(44100, 48000);
        echo.setMix(c.mix);
        EXPECT_EQ(echo.wet.load(), c.wet) << c.mix;
        EXPECT_FLOAT_EQ(echo.dry.load(), c.dry) << c.mix;
    }
    Echo echo(44100, 48000);
    echo.setMix(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(echo.wet.load(), 0.5f);
    EXPECT_EQ(echo.dry.load(), 1.0f);
}

// Disabled while repeats sound, the echo keeps writing (dry at full gain) until its repeats fade
// below the threshold, then returns false; no new input enters the line meanwhile.
TEST(Echo, RingsOutAfterDisablingAndThenStops) {
    Echo echo(44100, 48000);
    echo.beats = 0.0625f; // 1292 frames
    echo.decay = 0.5f;
    echo.enabled = true;
    std::vector<float> block(2 * 512, 0.0f);
    block[0] = block[1] = 1.0f;
    ASSERT_TRUE(echo.process(block.data(), block.data(), 512));
    for (int b = 0; b < 10; ++b) {
        std::fill(block.begin(), block.end(), 0.0f);
        ASSERT_TRUE(echo.process(block.data(), block.data(), 512));
    }
    echo.enabled = false;
    int ringing = 0;
    bool stopped = false;
    for (int b = 0; b < 400 && !stopped; ++b) {
        std::fill(block.begin(), block.end(), 0.25f); // input passes at dry 1 and does not echo
        if (echo.process(block.data(), block.data(), 512)) {
            ++ringing;
            for (int i = 0; i < 1024; ++i) ASSERT_GE(block[i], 0.25f - 1e-6f);
        } else {
            stopped = true;
        }
    }
    EXPECT_TRUE(stopped);
    EXPECT_GT(ringing, 10); // 0.5^k from ~0.25 to 1e-5 takes ~15 repeats of 1292 frames
}

// A tail that is exactly silent (a silent line, or wet 0) ends after two line lengths instead
// of ringing out for ever.
TEST(Echo, SilentTailStillEnds) {
    for (float wetLevel : {0.5f, 0.0f}) {
        Echo echo(44100, 48000); // 10336-frame line
        echo.wet = wetLevel;
        echo.enabled = true;
        auto signal = noise(wetLevel == 0.0f ? 30000 : 0, 3);
        signal.resize(2 * 30000, 0.0f);
        if (wetLevel != 0.0f) std::fill(signal.begin(), signal.end(), 0.0f);
        runEcho(echo, signal, 512);
        echo.enabled = false;
        std::vector<float> block(2 * 512, 0.0f);
        int blocks = 0;
        while (echo.process(block.data(), block.data(), 512) && blocks < 1000) ++blocks;
        EXPECT_LE(blocks, 2 * 10336 / 512 + 3) << "wet " << wetLevel;
    }
}

// One NaN in the input passes to that frame's output through the dry path but must not stay in
// the line: later repeats are finite.
TEST(Echo, NonFiniteInputDoesNotPoisonTheLine) {
    Echo echo(44100, 48000);
    echo.beats = 0.0625f;
    echo.decay = 0.9f;
    echo.enabled = true;
    auto signal = noise(20000, 4);
    signal[2 * 3000] = std::numeric_limits<float>::quiet_NaN();
    signal[2 * 3001 + 1] = std::numeric_limits<float>::infinity();
    runEcho(echo, signal, 512);
    for (size_t i = 2 * 3002; i < signal.size(); ++i) ASSERT_TRUE(std::isfinite(signal[i])) << i / 2;
}
