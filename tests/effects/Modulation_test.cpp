#include "effects/Bitcrusher.h"
#include "effects/Flanger.h"
#include "effects/Gate.h"
#include "effects/Roll.h"
#include "effects/Whoosh.h"

#include "FilterReference.h"
#include "support/FloatSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

using namespace Fulgor;

namespace {

std::vector<float> runBlocks(FX& fx, std::vector<float> signal, unsigned int block) {
    const size_t frames = signal.size() / 2;
    for (size_t at = 0; at < frames; at += block) {
        const auto n = static_cast<unsigned int>(std::min<size_t>(block, frames - at));
        fx.process(signal.data() + at * 2, signal.data() + at * 2, n);
    }
    return signal;
}

} // namespace

// ---------------------------------------------------------------- Gate

// Segments of ceil(60 / bpm x rate x beats) frames alternate open and closed; with wet 1 the
// closed segments are silent. Each flip ramps within its block, so the test looks at the
// frames just before a flip and at the closed segment after its first block.
TEST(Gate, TempoSyncTable) {
    struct Row {
        float bpm, beats;
        unsigned int rate;
    };
    const Row rows[] = {{120, 1, 44100}, {128, 0.25f, 48000}, {250, 0.015625f, 44100},
                        {40, 0.5f, 44100}, {90, 2, 96000}};
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.bpm << " bpm " << row.beats << " beats " << row.rate);
        const auto segment = static_cast<size_t>(std::ceil(60.0 / row.bpm * row.rate * row.beats));
        Gate gate(row.rate);
        gate.enabled = true;
        gate.bpm = row.bpm;
        gate.beats = row.beats;
        const size_t block = 64;
        const auto out = runBlocks(gate, std::vector<float>((segment * 3 + block * 4) * 2, 1.0f), block);
        EXPECT_EQ(out[2 * (segment - 1)], 1.0f);
        EXPECT_LT(out[2 * (segment + block)], 1.0f);
        const size_t closedFrom = (segment / block + 2) * block;
        for (size_t i = closedFrom; i < 2 * segment; ++i) ASSERT_EQ(out[2 * i], 0.0f) << i;
        EXPECT_EQ(out[2 * (2 * segment - 1)], 0.0f);
        const size_t openFrom = ((2 * segment) / block + 2) * block;
        for (size_t i = openFrom; i < 3 * segment; ++i) ASSERT_EQ(out[2 * i], 1.0f) << i;
    }
}

// 100 frames left in the segment of a 512-frame block: 100 frames at the old gain, then a ramp
// with the step (new - old) / 512 over the remaining 412; the next block starts at the new gain.
TEST(Gate, FlipInsideABlockRampsWithTheWholeBlockStep) {
    Gate gate(44100);
    gate.enabled = true;
    gate.bpm = 120.0f; // 22050-frame segments
    std::vector<float> ones(22050 * 2, 1.0f);
    ASSERT_TRUE(gate.process(ones.data(), ones.data(), 21950));
    std::vector<float> block(1024, 1.0f);
    ASSERT_TRUE(gate.process(block.data(), block.data(), 512));
    for (int i = 0; i < 100; ++i) ASSERT_EQ(block[size_t(2 * i)], 1.0f);
    for (int i = 0; i < 412; ++i) ASSERT_NEAR(block[size_t(2 * (100 + i))], 1.0 - i / 512.0, 1e-5) << i;
    std::vector<float> next(1024, 1.0f);
    ASSERT_TRUE(gate.process(next.data(), next.data(), 512));
    EXPECT_EQ(next[0], 0.0f);
}

TEST(Gate, ClosedGainFromWet) {
    const std::pair<float, float> rows[] = {{1.0f, 0.0f}, {0.995f, 0.0f}, {0.05f, 1.0f}, {0.0f, 1.0f},
                                            {0.5f, 1.0f - 0.45f / 0.95f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
    for (auto [wet, closed] : rows) {
        Gate gate(44100);
        gate.enabled = true;
        gate.bpm = 240.0f;
        gate.beats = 0.25f; // 2757-frame segments
        gate.wet = wet;
        const auto out = runBlocks(gate, std::vector<float>(2757 * 2 * 2, 1.0f), 64);
        EXPECT_NEAR(out[2 * (2757 * 2 - 1)], closed, 1e-6) << wet;
    }
}

// ---------------------------------------------------------------- Roll

// With wet 1, after the starting block the output is the first loop of the input repeated:
// out[n] = in[n mod loop].
TEST(Roll, RepeatsTheFirstLoop) {
    struct Row {
        float bpm, beats;
        unsigned int rate;
    };
    const Row rows[] = {{120, 1, 44100}, {128, 0.25f, 48000}, {200, 0.0625f, 44100}, {60, 4, 44100}};
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.bpm << " bpm " << row.beats << " beats");
        const auto loop = static_cast<size_t>(std::ceil(60.0 / row.bpm * row.rate * row.beats));
        Roll roll(row.rate, 48000);
        roll.enabled = true;
        roll.bpm = row.bpm;
        roll.beats = row.beats;
        std::vector<float> input(loop * 3 * 2);
        for (size_t i = 0; i < input.size(); ++i) input[i] = std::sin(0.001f * float(i)) * 0.5f;
        const auto out = runBlocks(roll, input, 256);
        for (size_t n = 256; n < loop * 3; ++n) {
            ASSERT_EQ(out[2 * n], input[2 * (n % loop)]) << n;
            ASSERT_EQ(out[2 * n + 1], input[2 * (n % loop) + 1]) << n;
        }
    }
}

// At a rate above the one it was built for, a loop longer than the recording reads silence
// past its end instead of reading outside the buffer.
TEST(Roll, LoopsLongerThanTheRecordingReadSilence) {
    Roll roll(192000, 48000); // capacity 288768 frames; 4 beats at 40 bpm is 1152000 frames
    roll.enabled = true;
    roll.beats = 4.0f;
    std::vector<float> block(48000 * 2, 0.5f);
    float last = 1;
    for (int b = 0; b < 10; ++b) { // the read position ends at 480000, past the 288768 recorded
        auto data = block;
        roll.process(data.data(), data.data(), 48000);
        last = data.back();
    }
    EXPECT_EQ(last, 0.0f);
}

// ---------------------------------------------------------------- Whoosh

// On a silent input the output is the xor-add noise through the cookbook low-pass with Q 2,
// times wet x level; a frequency of 30000 becomes 20000 with level 0.15.
TEST(Whoosh, LowPassedNoiseAtWetTimesLevel) {
    struct Row {
        float frequency, wet, expectedFrequency, level;
    };
    const Row rows[] = {{500, 0.4f, 500, 0.3f}, {30000, 1.0f, 20000, 0.15f}, {5750, 0.5f, 5750, 0.225f}};
    for (const auto& row : rows) {
        Whoosh whoosh(44100);
        whoosh.enabled = true;
        whoosh.frequency = row.frequency;
        whoosh.wet = row.wet;
        const size_t frames = 4096;
        std::vector<float> out(frames * 2, 0.0f);
        ASSERT_TRUE(whoosh.process(nullptr, out.data(), 1024)); // starting: ramps in
        ASSERT_TRUE(whoosh.process(nullptr, out.data() + 2048, frames - 1024));
        EXPECT_EQ(float(whoosh.frequency), row.expectedFrequency);
        // The reference: the same generator, the cookbook low-pass in double precision.
        std::uint32_t a = 0x67452301u, b = 0xEFCDAB89u;
        std::vector<double> noise(frames);
        for (size_t i = 0; i < frames; ++i) {
            a ^= b;
            noise[i] = double(static_cast<std::int32_t>(b)) * std::ldexp(1.0, -31);
            b += a;
        }
        const auto lp = fxtest::filterDouble(
            fxtest::cookbook(fxtest::Kind::Lowpass, row.expectedFrequency, 44100, 2.0, 0, 0, 0), noise);
        double worst = 0;
        for (size_t i = 1024; i < frames; ++i)
            worst = std::max(worst, std::fabs(double(out[2 * i]) - lp[i] * row.wet * row.level));
        EXPECT_LT(worst, 1e-5) << row.frequency;
    }
}

// ---------------------------------------------------------------- Bitcrusher

TEST(Bitcrusher, LimitsBypassAndHold) {
    {
        Bitcrusher crusher(44100);
        crusher.enabled = true;
        crusher.frequency = 44100;
        crusher.bits = 16;
        std::vector<float> in(64, 0.3f), out(64, 9.0f);
        EXPECT_FALSE(crusher.process(in.data(), out.data(), 32));
        EXPECT_EQ(crusher.frequency.load(), 20000u);
        EXPECT_EQ(out[0], 9.0f);
    }
    {
        Bitcrusher crusher(32000);
        crusher.frequency = 30000;
        std::vector<float> in(64, 0.3f);
        crusher.process(in.data(), in.data(), 32);
        EXPECT_EQ(crusher.frequency.load(), 15999u);
    }
    {
        Bitcrusher crusher(30); // a rate below 42 Hz must not invert the clamp
        crusher.frequency = 5;
        crusher.bits = 0;
        std::vector<float> in(64, 0.3f);
        crusher.process(in.data(), in.data(), 32);
        EXPECT_EQ(crusher.frequency.load(), 20u);
        EXPECT_EQ(crusher.bits.load(), 1);
    }
    // 11025 Hz at 44100 holds each sampled frame for four frames, across blocks of 7 too.
    Bitcrusher crusher(44100);
    crusher.enabled = true;
    crusher.frequency = 11025;
    crusher.bits = 16;
    std::vector<float> ramp(700 * 2);
    for (size_t i = 0; i < 700; ++i) ramp[2 * i] = ramp[2 * i + 1] = float(i) / 1024.0f;
    const auto out = runBlocks(crusher, ramp, 7);
    for (size_t i = 67; i < 700; ++i) ASSERT_EQ(out[2 * i], ramp[2 * (i - (i + 1) % 4)]) << i;
}

// The bypass keeps the last frame it passed, for the hold that follows it once the effect crushes
// again: a bad sample there is held as silence, as a sampled one is, never for a whole hold.
TEST(Bitcrusher, ABadSampleLastBeforeTheBypassEndsIsHeldAsSilence) {
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f}) {
        Bitcrusher crusher(44100);
        crusher.enabled = true;
        std::vector<float> in(2 * 256, 0.3f), out(2 * 256, 9.0f);
        ASSERT_TRUE(crusher.process(in.data(), out.data(), 256));  // started
        crusher.frequency = 20000;
        crusher.bits = 16;
        in[2 * 255] = in[2 * 255 + 1] = bad;
        ASSERT_FALSE(crusher.process(in.data(), out.data(), 256));  // bypassed
        crusher.frequency = 20;  // the hold lasts 2205 frames, longer than the block
        crusher.bits = 8;
        std::fill(in.begin(), in.end(), 0.3f);
        ASSERT_TRUE(crusher.process(in.data(), out.data(), 256));
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << bad << " at " << i;
    }
}

TEST(Bitcrusher, OneBitGivesFourValues) {
    Bitcrusher crusher(44100);
    crusher.enabled = true;
    crusher.bits = 1;
    crusher.frequency = 20000;
    std::vector<float> in(4096 * 2);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (auto& v : in) v = u(random);
    const auto out = runBlocks(crusher, in, 512);
    for (size_t i = 128; i < out.size(); ++i) {
        const float v = out[i];
        ASSERT_TRUE(v == -0.5f || v == 0.0f || v == 0.5f || v == 1.0f) << v;
    }
}

// The four-lane form against the frame-by-frame form: identical, for any step and length.
TEST(Bitcrusher, FourLanesEqualTheScalarForm) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::uniform_int_distribution<std::uint32_t> steps(1, 0x80000000u);
    for (int trial = 0; trial < 50; ++trial) {
        const unsigned int frames = 1 + trial * 37 % 1000;
        std::vector<float> in(frames * 2);
        for (auto& v : in) v = u(random);
        const std::uint32_t step = steps(random);
        std::uint32_t phaseA = steps(random), phaseB = phaseA;
        float heldA[2] = {0.1f, 0.2f}, heldB[2] = {0.1f, 0.2f};
        std::vector<float> a(frames * 2), b(frames * 2);
        detail::crushScalar(in.data(), a.data(), frames, phaseA, step, heldA, 64.0f, 1.0f / 64.0f);
        detail::crushFourLanes(in.data(), b.data(), frames, phaseB, step, heldB, 64.0f, 1.0f / 64.0f);
        ASSERT_EQ(a, b) << trial;
        ASSERT_EQ(phaseA, phaseB);
        ASSERT_EQ(heldA[0], heldB[0]);
    }
}

// ---------------------------------------------------------------- Flanger

TEST(Flanger, WetClampAndDryGain) {
    Flanger flanger(44100);
    flanger.enabled = true;
    flanger.wet = 1.5f;
    std::vector<float> start(512, 0.0f);
    flanger.process(start.data(), start.data(), 256);
    EXPECT_EQ(float(flanger.wet), 1.0f);
    EXPECT_EQ(float(flanger.depth), 0.16f);
    // After the start block the dry path carries 0.9 (the tap reads the silent line).
    std::vector<float> block(512, 0.01f);
    ASSERT_TRUE(flanger.process(block.data(), block.data(), 256));
    EXPECT_NEAR(block[0], 0.009f, 1e-7);
}

// The first echo of an impulse comes at the tap delay: equal on both sides without stereo, and
// moving in opposite directions around depthFrames with it.
TEST(Flanger, StereoTapsMoveInOppositeDirections) {
    for (bool stereo : {false, true}) {
        Flanger flanger(44100);
        flanger.enabled = true;
        flanger.stereo = stereo;
        flanger.wet = 1.0f;
        flanger.depth = 1.0f;
        flanger.lfoBeats = 0.25f;
        std::vector<float> silence(4096 * 2, 0.0f);
        for (int b = 0; b < 3; ++b) flanger.process(silence.data(), silence.data(), 1024);
        std::vector<float> impulse(1024 * 2, 0.0f);
        impulse[0] = impulse[1] = 0.5f;
        ASSERT_TRUE(flanger.process(impulse.data(), impulse.data(), 1024));
        int echo[2] = {-1, -1};
        for (int c = 0; c < 2; ++c)
            for (int i = 1; i < 1024 && echo[c] < 0; ++i)
                if (std::fabs(impulse[size_t(2 * i + c)]) > 0.05f) echo[c] = i;
        const double depthFrames = 44100 * 0.001 * (7.7 + 0.3);
        ASSERT_GT(echo[0], 0);
        ASSERT_GT(echo[1], 0);
        if (stereo) {
            EXPECT_NE(echo[0], echo[1]);
            EXPECT_NEAR(echo[0] + echo[1], 2 * depthFrames, 2.0);
        } else {
            EXPECT_EQ(echo[0], echo[1]);
        }
    }
}

// After a pause longer than a bar the flanger restarts at phase 0 and write position 0 and so
// sounds like a fresh one; after a short pause it continues where it was.
TEST(Flanger, RestartAfterALongPauseStartsOver) {
    const auto sine = fulgortest::stereoSine(300, 44100, 1024, 0.5);
    Flanger fresh(44100);
    fresh.enabled = true;
    auto expected = sine;
    fresh.process(expected.data(), expected.data(), 1024);
    for (unsigned int pause : {1000u, 300000u}) {
        Flanger flanger(44100);
        flanger.enabled = true;
        for (int b = 0; b < 20; ++b) {
            auto data = sine;
            flanger.process(data.data(), data.data(), 1024);
        }
        flanger.enabled = false;
        auto data = sine;
        flanger.process(data.data(), data.data(), 1024); // stopping
        for (unsigned int off = 0; off < pause; off += 1000) EXPECT_FALSE(flanger.process(data.data(), data.data(), 1000));
        flanger.enabled = true;
        data = sine;
        flanger.process(data.data(), data.data(), 1024);
        if (pause > 240.0 / 128 * 44100) EXPECT_EQ(data, expected) << pause;
        else EXPECT_NE(data, expected) << pause;
    }
}

// Buffers sized for 48 kHz at a much higher rate: the delay is held inside the line.
TEST(Flanger, HighRatesStayInsideTheLine) {
    Flanger flanger(768000);
    flanger.enabled = true;
    flanger.depth = 1.0f;
    std::vector<float> data(4096 * 2, 0.25f);
    for (int b = 0; b < 8; ++b) ASSERT_TRUE(flanger.process(data.data(), data.data(), 4096));
    for (float v : data) ASSERT_TRUE(std::isfinite(v));
}

// The enable states of the five: off returns false; a stop block writes and the next returns
// false; non-finite input does not stay in the state.
TEST(ModulationEffects, StopBlockThenOffAndNonFiniteRecovery) {
    Flanger flanger(44100);
    Gate gate(44100);
    Roll roll(44100, 48000);
    Whoosh whoosh(44100);
    Bitcrusher crusher(44100);
    FX* all[] = {&flanger, &gate, &roll, &whoosh, &crusher};
    for (FX* fx : all) {
        std::vector<float> data(1024, 0.1f);
        EXPECT_FALSE(fx->process(data.data(), data.data(), 512));
        fx->enabled = true;
        data[10] = std::numeric_limits<float>::quiet_NaN();
        data[11] = std::numeric_limits<float>::infinity();
        EXPECT_TRUE(fx->process(data.data(), data.data(), 512));
        for (int b = 0; b < 3; ++b) {
            std::vector<float> clean(1024, 0.1f);
            EXPECT_TRUE(fx->process(clean.data(), clean.data(), 512));
            if (fx != &roll) { // the roll repeats what it recorded, by design
                for (float v : clean) ASSERT_TRUE(std::isfinite(v));
            }
        }
        fx->enabled = false;
        EXPECT_TRUE(fx->process(data.data(), data.data(), 512));
        std::vector<float> untouched(1024, 9.0f);
        EXPECT_FALSE(fx->process(data.data(), untouched.data(), 512));
        EXPECT_EQ(untouched[0], 9.0f);
    }
}

// The flanger's LFO at its tempo sync: every block the triangle advances by (frames + 1) /
// ((120 / bpm) x lfoBeats x rate) of a cycle. In stereo mode the left and right taps sit at
// depthFrames + lfo and depthFrames - lfo, so an impulse's first echoes on the two sides give
// the block's lfo; impulses eight blocks apart let the older echoes die away first.
TEST(Flanger, LfoFollowsTheTempo) {
    struct Row {
        float bpm, lfoBeats;
    };
    const Row rows[] = {{120, 1}, {128, 0.25f}, {60, 0.5f}, {250, 2}};
    const unsigned int block = 1024, rate = 44100;
    const double depthFrames = rate * 0.001 * (7.7 + 0.3);
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.bpm << " bpm " << row.lfoBeats << " beats");
        Flanger flanger(rate);
        flanger.enabled = true;
        flanger.stereo = true;
        flanger.wet = 1.0f;
        flanger.depth = 1.0f;
        flanger.bpm = row.bpm;
        flanger.lfoBeats = row.lfoBeats;
        const double step = 1.0 / ((120.0 / row.bpm) * row.lfoBeats * rate);
        for (unsigned int b = 0; b < 8 * 12; ++b) {
            std::vector<float> data(block * 2, 0.0f);
            if (b % 8 == 0) data[0] = data[1] = 0.5f;
            ASSERT_TRUE(flanger.process(data.data(), data.data(), block));
            if (b == 0 || b % 8 != 0) continue;
            int echo[2] = {-1, -1};
            for (int c = 0; c < 2; ++c)
                for (unsigned int i = 1; i < block && echo[c] < 0; ++i)
                    if (std::fabs(data[2 * i + c]) > 0.1f) echo[c] = int(i);
            const double phase = std::fmod(b * (block + 1) * step, 1.0) * 4;
            const double lfo = (phase < 2 ? phase - 1 : 3 - phase) * depthFrames;
            // Left delay trunc(depth + lfo), right trunc(depth - lfo), each at least 1 frame.
            const double expectLeft = std::max(1.0, std::floor(depthFrames + lfo));
            const double expectRight = std::max(1.0, std::floor(depthFrames - lfo));
            EXPECT_NEAR(echo[0], expectLeft, 1.0) << "block " << b;
            EXPECT_NEAR(echo[1], expectRight, 1.0) << "block " << b;
        }
    }
}
