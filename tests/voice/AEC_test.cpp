// The echo canceller's contract: output lag and fades, step splitting, parameter clamping,
// resets, the DC and Nyquist bins, and input that is not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "voice/AEC.h"

namespace {

constexpr unsigned int kRate = 48000;
constexpr int kLag = 32;

std::vector<float> noise(size_t n, float rms, uint32_t seed) {
    std::vector<float> x(n);
    for (float& v : x) {
        // Sum of four uniforms: close enough to Gaussian, and deterministic.
        double sum = 0.0;
        for (int k = 0; k < 4; ++k) {
            seed = seed * 1664525u + 1013904223u;
            sum += double(seed >> 8) / 16777216.0 - 0.5;
        }
        v = float(sum * std::sqrt(3.0) * rms);
    }
    return x;
}

// A toy room: the echo is the reference 10 samples later at half level, plus a quieter tap.
std::vector<float> echoOf(const std::vector<float>& reference) {
    std::vector<float> echo(reference.size(), 0.0f);
    for (size_t t = 0; t < echo.size(); ++t) {
        if (t >= 10) echo[t] += 0.5f * reference[t - 10];
        if (t >= 73) echo[t] -= 0.2f * reference[t - 73];
    }
    return echo;
}

// Runs whole signals through the canceller in blocks; output re-aligned with the microphone.
std::vector<float> run(Fulgor::AEC& aec, const std::vector<float>& reference, const std::vector<float>& microphone,
                       size_t block) {
    std::vector<float> out(microphone.size(), 0.0f);
    for (size_t at = 0; at < out.size(); at += block) {
        const size_t n = std::min(block, out.size() - at);
        aec.process(reference.data() + at, microphone.data() + at, out.data() + at, static_cast<unsigned int>(n));
    }
    std::vector<float> aligned(out.size(), 0.0f);
    for (size_t t = 0; t + kLag < out.size(); ++t) aligned[t] = out[t + kLag];
    return aligned;
}

double power(const std::vector<float>& x, size_t first, size_t count) {
    double sum = 0.0;
    for (size_t i = first; i < first + count; ++i) sum += double(x[i]) * x[i];
    return sum / double(count);
}

TEST(AEC, ZeroFramesLeaveEverythingUntouched) {
    Fulgor::AEC aec;
    aec.doubleTalkSensitivity = 1.7f;
    float out = 123.0f, in = 1.0f;
    aec.process(&in, &in, &out, 0);
    EXPECT_EQ(out, 123.0f);
    EXPECT_EQ(aec.doubleTalkSensitivity.load(), 1.7f);  // not even the parameters are read
}

// With a silent far end the filter stays at zero: after the first step, which fades in from
// silence, the output is the microphone 32 samples late.
TEST(AEC, SilentFarEndPassesMicrophoneDelayed) {
    Fulgor::AEC aec;
    const std::vector<float> silence(4096, 0.0f), mic = noise(4096, 0.3f, 5);
    std::vector<float> out(4096, 0.0f);
    for (size_t at = 0; at < out.size(); at += 256) aec.process(silence.data() + at, mic.data() + at, out.data() + at, 256);
    for (size_t t = 0; t < size_t(kLag); ++t) EXPECT_EQ(out[t], 0.0f);  // nothing before the lag
    for (size_t t = 256; t < out.size(); ++t) ASSERT_NEAR(out[t], mic[t - kLag], 1e-6f) << t;
}

// A block is cut into steps of at most S frames (S = 256 at 48 kHz, handheld), a rest between S
// and 2S into two even halves: one 640-frame block is exactly the blocks 256, 192 and 192.
TEST(AEC, LongBlocksSplitIntoTheSameStepsAsTheirPortions) {
    const std::vector<float> ref = noise(640 * 20, 0.2f, 1), echo = echoOf(ref);
    Fulgor::AEC whole, portions;
    std::vector<float> a(ref.size()), b(ref.size());
    for (size_t at = 0; at < ref.size(); at += 640) {
        whole.process(ref.data() + at, echo.data() + at, a.data() + at, 640);
        size_t p = at;
        for (unsigned int n : {256u, 192u, 192u}) {
            portions.process(ref.data() + p, echo.data() + p, b.data() + p, n);
            p += n;
        }
    }
    EXPECT_EQ(a, b);
}

TEST(AEC, ClampsParametersAndWritesThemBack) {
    struct Case {
        float sensitivity, quality, sensitivityAfter, qualityAfter;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Case& c : {Case{1.7f, 0.0f, 1.0f, 0.1f}, Case{-3.0f, 5.0f, 0.0f, 1.0f}, Case{nan, nan, 0.5f, 0.5f},
                          Case{0.3f, 0.7f, 0.3f, 0.7f}}) {
        Fulgor::AEC aec;
        aec.doubleTalkSensitivity = c.sensitivity;
        aec.qualityVsQuickAdapt = c.quality;
        float x[64] = {}, out[64];
        aec.process(x, x, out, 64);
        EXPECT_EQ(aec.doubleTalkSensitivity.load(), c.sensitivityAfter) << c.sensitivity;
        EXPECT_EQ(aec.qualityVsQuickAdapt.load(), c.qualityAfter) << c.quality;
    }
}

TEST(AEC, CancelsAToyRoomAtEveryDistanceAndRate) {
    for (unsigned int rate : {8000u, 16000u, 44100u, 48000u, 96000u}) {
        for (int distance = 0; distance <= 3; ++distance) {
            Fulgor::AEC aec;
            aec.samplerate = rate;
            aec.distance = distance;
            const size_t n = 6 * 48000;  // long enough for the largest filter at the lowest rate
            const std::vector<float> ref = noise(n, 0.2f, 3), echo = echoOf(ref);
            const std::vector<float> out = run(aec, ref, echo, 480);
            const double erle = 10.0 * std::log10(power(echo, n - 48000, 40000) / power(out, n - 48000, 40000));
            EXPECT_GT(erle, 40.0) << rate << " Hz, distance " << distance;
        }
    }
}

// Changing the distance discards the learned filter: the echo comes back until it learns again.
TEST(AEC, DistanceChangeResetsTheFilter) {
    Fulgor::AEC aec;
    const std::vector<float> ref = noise(48000, 0.2f, 4), echo = echoOf(ref);
    std::vector<float> out(ref.size());
    aec.process(ref.data(), echo.data(), out.data(), 47520);
    EXPECT_LT(power(out, 40000, 7000), 1e-4 * power(echo, 40000, 7000));
    aec.distance = 2;
    aec.process(ref.data() + 47520, echo.data() + 47520, out.data() + 47520, 480);
    // First step after the reset: a fade from silence, then the raw microphone (weights zero).
    EXPECT_EQ(out[47520], 0.0f);
    for (size_t t = 47520 + 2 * kLag; t < 47520 + 240; ++t) ASSERT_NEAR(out[t], echo[t - kLag], 1e-6f);
}

// The DC and Nyquist weights adapt like every other bin: a far end with a DC offset and a tone
// at half the sample rate leaves neither in the output once the filter has converged.
TEST(AEC, CancelsDcAndNyquistComponents) {
    Fulgor::AEC aec;
    const size_t n = 4 * 48000;
    std::vector<float> ref = noise(n, 0.05f, 6);
    for (size_t t = 0; t < n; ++t) ref[t] += 0.2f + ((t & 1) ? -0.2f : 0.2f);
    const std::vector<float> echo = echoOf(ref), out = run(aec, ref, echo, 480);
    double dcEcho = 0.0, dcOut = 0.0, nyqEcho = 0.0, nyqOut = 0.0;
    const size_t first = n - 48000, count = 40000;
    for (size_t t = first; t < first + count; ++t) {
        const double sign = (t & 1) ? -1.0 : 1.0;
        dcEcho += echo[t];
        dcOut += out[t];
        nyqEcho += sign * echo[t];
        nyqOut += sign * out[t];
    }
    EXPECT_LT(std::fabs(dcOut), 0.01 * std::fabs(dcEcho)) << "DC passes: " << dcOut / count;
    EXPECT_LT(std::fabs(nyqOut), 0.01 * std::fabs(nyqEcho)) << "Nyquist passes: " << nyqOut / count;
}

// Double talk: a near-end burst far louder than the echo freezes adaptation, so the filter
// learned before the burst still cancels right after it.
TEST(AEC, NearEndBurstDoesNotUndoTheFilter) {
    Fulgor::AEC aec;
    const size_t n = 3 * 48000;
    const std::vector<float> ref = noise(n, 0.1f, 7), echo = echoOf(ref), talk = noise(n, 0.5f, 8);
    std::vector<float> mic = echo;
    for (size_t t = 96000; t < 105600; ++t) mic[t] += talk[t];  // 200 ms of loud near end
    const std::vector<float> out = run(aec, ref, mic, 480);
    EXPECT_LT(power(out, 110000, 20000), 1e-3 * power(echo, 110000, 20000));
    // The burst itself comes through.
    EXPECT_GT(power(out, 97000, 8000), 0.5 * power(talk, 97000, 8000));
}

// Samples and parameters that are not finite never poison the filter: the output stays finite
// and the canceller goes on cancelling.
TEST(AEC, NonFiniteInputNeverPoisonsTheFilter) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (float bad : {nan, inf, -inf, 1e30f}) {
        Fulgor::AEC aec;
        const size_t n = 4 * 48000;  // a finite outlier takes about 2 s to leave the power estimate
        std::vector<float> ref = noise(n, 0.2f, 9);
        std::vector<float> mic = echoOf(ref);
        const std::vector<float> echo = mic;
        for (size_t t = 48000; t < 48960; t += 3) {
            ref[t] = bad;
            mic[t + 1] = bad;
        }
        const std::vector<float> out = run(aec, ref, mic, 480);
        for (size_t t = 0; t < n; ++t) ASSERT_TRUE(std::isfinite(out[t])) << bad << " at " << t;
        EXPECT_LT(power(out, n - 40000, 30000), 1e-3 * power(echo, n - 40000, 30000)) << bad;
    }
}

}  // namespace
