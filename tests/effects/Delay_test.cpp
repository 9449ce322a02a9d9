// Fulgor::Delay: exact delays, the crossfade of a delay change, resets, clamps and refusals.
#include "effects/Delay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using Fulgor::Delay;

namespace {

// Runs interleaved stereo through the delay in blocks; returns the delayed stream.
std::vector<float> runDelay(Delay& delay, std::vector<float> input, int block) {
    std::vector<float> output(input.size());
    const int frames = int(input.size() / 2);
    for (int at = 0; at < frames; at += block) {
        const int n = std::min(block, frames - at);
        const float* delayed = delay.process(input.data() + 2 * at, n);
        EXPECT_NE(delayed, nullptr);
        if (!delayed) break;
        std::copy_n(delayed, 2 * n, output.begin() + 2 * at);
    }
    return output;
}

// A signal whose every value is distinct, so that any misplaced frame shows: values that name
// their frame exactly and stay audio (within +-1000; beyond it a sample enters the line as
// silence) up to frame 7999.
std::vector<float> ramp(int frames) {
    std::vector<float> v(2 * size_t(frames));
    for (int i = 0; i < frames; ++i) {
        v[2 * size_t(i)] = float(i + 1) / 8.0f;
        v[2 * size_t(i) + 1] = -float(i + 1) / 16.0f;
    }
    return v;
}

} // namespace

TEST(Delay, RingSizesFollowTheRule) {
    EXPECT_EQ(Delay(5000, 48000, 48000, 44100).ringFrames(), 768000u);
    EXPECT_EQ(Delay(500, 48000, 4096, 44100).ringFrames(), 76800u);
    EXPECT_EQ(Delay(20000, 48000, 512, 44100).ringFrames(), 967680u); // 960000 rounded up to 63 x 15360
    // Absurd limits are taken down to the sane range, not allocated.
    EXPECT_EQ(Delay(4000000000u, 48000, 512, 44100).ringFrames(), 2887680u); // 60 s at 48 kHz, rounded up
}

// An impulse comes out exactly delayMs x rate / 1000 frames later, whatever the block size.
TEST(Delay, ImpulseComesOutExactlyDelayTimesRateLater) {
    struct Case { unsigned int rate; float delayMs; int block; };
    for (const Case c : {Case{48000, 10.0f, 512}, Case{44100, 250.0f, 480}, Case{48000, 0.0f, 64},
                         Case{44100, 4999.0f, 4096}, Case{96000, 3.3f, 33}}) {
        Delay delay(5000, 96000, 48000, c.rate);
        delay.delayMs = c.delayMs;
        const auto expected = static_cast<int>(std::trunc(double(c.delayMs) * c.rate * 0.001));
        const int at = 700, frames = expected + at + 3000;
        std::vector<float> input(2 * size_t(frames));
        input.at(2 * size_t(at)) = 1.0f;
        input.at(2 * size_t(at) + 1) = -0.5f;
        const auto out = runDelay(delay, input, c.block);
        for (int i = 0; i < frames; ++i) {
            const bool hit = i == at + expected;
            ASSERT_EQ(out[2 * size_t(i)], hit ? 1.0f : 0.0f) << "rate " << c.rate << " delay " << c.delayMs << " frame " << i;
            ASSERT_EQ(out[2 * size_t(i) + 1], hit ? -0.5f : 0.0f);
        }
    }
}

TEST(Delay, ZeroDelayReturnsTheBlockUnchanged) {
    Delay delay(1000, 48000, 1024, 48000);
    const auto input = ramp(5000);
    EXPECT_EQ(runDelay(delay, input, 1000), input);
}

// A change of delay crossfades the old read position's stream into the new one's, linearly over
// exactly one block; from the next block on only the new delay sounds.
TEST(Delay, ChangeCrossfadesOldIntoNewOverOneBlock) {
    const int block = 256, d1 = 480, d2 = 960;
    Delay delay(1000, 48000, block, 48000);
    delay.delayMs = 10.0f;
    const auto input = ramp(20 * block);
    auto at = [&](int frame, int lag, int channel) {
        return frame - lag < 0 ? 0.0f : input[2 * size_t(frame - lag) + size_t(channel)];
    };
    std::vector<float> work = input;
    for (int b = 0; b < 20; ++b) {
        if (b == 8) delay.delayMs = 20.0f;
        const float* out = delay.process(work.data() + 2 * b * block, block);
        ASSERT_NE(out, nullptr);
        for (int i = 0; i < block; ++i) {
            const int frame = b * block + i;
            for (int ch = 0; ch < 2; ++ch) {
                float expected = at(frame, b < 8 ? d1 : d2, ch);
                if (b == 8) {
                    const float g = float(i) / block;
                    expected = at(frame, d1, ch) * (1 - g) + at(frame, d2, ch) * g;
                    // The gain ramp accumulates in single precision: allow 1e-4 of the larger stream value.
                    const float scale = std::max(std::fabs(at(frame, d1, ch)), std::fabs(at(frame, d2, ch)));
                    ASSERT_NEAR(out[2 * i + ch], expected, scale * 1e-4f + 1e-3f) << frame;
                } else {
                    ASSERT_EQ(out[2 * i + ch], expected) << "block " << b << " frame " << i;
                }
            }
        }
    }
}

TEST(Delay, NullInputResetsTheLine) {
    Delay delay(100, 48000, 512, 48000);
    delay.delayMs = 10.0f;
    std::vector<float> loud(2 * 512, 0.9f), silence(2 * 512, 0.0f);
    (void)delay.process(loud.data(), 512);
    EXPECT_EQ(delay.process(nullptr, 512), nullptr);
    for (int b = 0; b < 4; ++b) {
        const float* out = delay.process(silence.data(), 512);
        ASSERT_NE(out, nullptr);
        for (int i = 0; i < 2 * 512; ++i) ASSERT_EQ(out[i], 0.0f) << "the old line leaked after a reset";
    }
}

TEST(Delay, DelayIsClampedAndWrittenBack) {
    struct Case { float requested, expected; };
    for (const Case c : {Case{-5.0f, 0.0f}, Case{250.0f, 100.0f}, Case{std::numeric_limits<float>::infinity(), 100.0f},
                         Case{std::numeric_limits<float>::quiet_NaN(), 0.0f}, Case{-1.0f, 0.0f}}) {
        Delay delay(100, 48000, 64, 48000);
        std::vector<float> block(2 * 64, 0.25f);
        delay.delayMs = c.requested;
        ASSERT_NE(delay.process(block.data(), 64), nullptr);
        EXPECT_EQ(delay.delayMs.load(), c.expected) << c.requested;
    }
}

// Blocks above the maximum are refused; rates above the maximum clamp the delay to what the
// ring holds instead of reading outside it (the sanitizers watch).
TEST(Delay, OversizedRequestsAreRefusedOrClamped) {
    Delay delay(1000, 48000, 512, 48000);
    std::vector<float> big(2 * 513, 0.5f);
    EXPECT_EQ(delay.process(big.data(), 513), nullptr);
    EXPECT_EQ(delay.process(big.data(), -1), nullptr);

    Delay fast(1000, 48000, 512, 192000);
    fast.delayMs = 1000.0f; // 192000 frames at this rate; the ring holds 61440
    std::vector<float> input(2 * 512, 0.0f);
    input[0] = 1.0f;
    int seen = -1;
    for (int b = 0; b < 200 && seen < 0; ++b) {
        const float* out = fast.process(input.data(), 512);
        ASSERT_NE(out, nullptr);
        for (int i = 0; i < 512; ++i)
            if (out[2 * i] == 1.0f) seen = b * 512 + i;
        input[0] = 0.0f;
    }
    EXPECT_EQ(seen, int(fast.ringFrames()) - 512);
}
