// Stereo and mono mixers: chunked gain ramps, peak meters and missing inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "foundation/FulgorZeros.h"
#include "foundation/MonoMixer.h"
#include "foundation/StereoMixer.h"

namespace {

std::vector<float> randomFloats(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.9f, 0.9f);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

TEST(FulgorZeros, IsOneStereoChunkOfSilence) {
    const float* z = FulgorZeros();
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z, FulgorZeros());
    for (unsigned i = 0; i < Fulgor::zeroBufferFloats; i++) ASSERT_EQ(z[i], 0.0f);
    EXPECT_EQ(Fulgor::zeroBufferFloats * sizeof(float), 8192u);
}

TEST(StereoMixer, FirstChunkFadesInThenSumsExactly) {
    Fulgor::StereoMixer mixer;
    const unsigned n = 2048;
    auto a = randomFloats(2 * n, 1), b = randomFloats(2 * n, 2);
    std::vector<float> out(2 * n);
    mixer.process(a.data(), b.data(), nullptr, nullptr, out.data(), n);
    // First chunk: every gain ramps from 0 by 1/1024 per frame, added serially.
    float g = 0.0f;
    const float step = 1.0f * (1.0f / 1024.0f);
    for (unsigned i = 0; i < 1024; i++, g += step)
        for (int c = 0; c < 2; c++) {
            const float expected = ((a[2 * i + c] * g + b[2 * i + c] * g) + 0.0f * 0.0f) + 0.0f * 0.0f;
            ASSERT_EQ(out[2 * i + c], expected) << i;
        }
    EXPECT_EQ(out[0], 0.0f);
    for (unsigned i = 1024; i < n; i++)
        for (int c = 0; c < 2; c++) ASSERT_EQ(out[2 * i + c], a[2 * i + c] + b[2 * i + c]) << i;
}

TEST(StereoMixer, RampedGainsFollowTheTargetsChunkByChunk) {
    struct Case {
        const char* name;
        float inputGain0L, outputGainL;
        float expectedTarget;  // effective gain of input 0 left after the ramp
    };
    const Case cases[] = {{"input gain", 0.5f, 1.0f, 0.5f},
                          {"output gain", 1.0f, 0.25f, 0.25f},
                          {"both", 2.0f, 0.5f, 1.0f},
                          {"NaN target", std::numeric_limits<float>::quiet_NaN(), 1.0f, 0.0f},
                          {"infinite target", std::numeric_limits<float>::infinity(), 1.0f, 0.0f}};
    const std::vector<float> ones(2 * 600, 1.0f);
    for (const Case& c : cases) {
        Fulgor::StereoMixer mixer;
        std::vector<float> out(2 * 600);
        mixer.process(ones.data(), nullptr, nullptr, nullptr, out.data(), 100);  // ramps 0 -> 1
        float fade = 0.0f;
        for (int i = 0; i < 99; i++) fade += 1.0f * (1.0f / 100.0f);
        EXPECT_EQ(out[2 * 99], fade) << c.name;
        mixer.inputGain[0] = c.inputGain0L;
        mixer.outputGain[0] = c.outputGainL;
        mixer.process(ones.data(), nullptr, nullptr, nullptr, out.data(), 500);
        // Chunk of 500: from 1 to the target, gain of frame i = 1 + i steps.
        float g = 1.0f;
        const float step = (c.expectedTarget - 1.0f) * (1.0f / 500.0f);
        for (unsigned i = 0; i < 500; i++, g += step) ASSERT_EQ(out[2 * i], g) << c.name << " frame " << i;
        for (unsigned i = 0; i < 500; i++) ASSERT_EQ(out[2 * i + 1], 1.0f) << c.name;  // right untouched
        mixer.process(ones.data(), nullptr, nullptr, nullptr, out.data(), 10);
        EXPECT_EQ(out[0], c.expectedTarget) << c.name;  // the next chunk starts at the target
        EXPECT_EQ(out[18], c.expectedTarget) << c.name;
    }
}

TEST(StereoMixer, LongBlocksAreChunkedAndPeaksDescribeTheLastChunk) {
    Fulgor::StereoMixer mixer;
    const unsigned n = 3000;
    std::vector<float> a(2 * n, 0.1f), c(2 * n, 0.0f), out(2 * n);
    a[2 * 100] = 0.9f;           // first chunk: forgotten
    a[2 * 2500 + 1] = -0.6f;     // last chunk (frames 2048 ... 2999)
    c[2 * 2999] = 0.3f;
    mixer.inputGain[4] = 2.0f;   // input 2 left
    mixer.process(a.data(), nullptr, c.data(), nullptr, out.data(), n);
    EXPECT_EQ(mixer.inputPeak[0].load(), 0.1f);
    EXPECT_EQ(mixer.inputPeak[1].load(), 0.6f);
    EXPECT_EQ(mixer.inputPeak[2].load(), 0.0f);  // null input
    EXPECT_EQ(mixer.inputPeak[3].load(), 0.0f);
    EXPECT_EQ(mixer.inputPeak[4].load(), 0.3f);  // before the gain
    EXPECT_EQ(mixer.inputPeak[6].load(), 0.0f);
    EXPECT_EQ(mixer.outputPeak[0].load(), 0.1f + 0.3f * 2.0f);
    EXPECT_EQ(mixer.outputPeak[1].load(), 0.6f);
    // The third chunk (952 frames) starts from the targets of the second.
    EXPECT_EQ(out[2 * 2048], 0.1f);
}

TEST(StereoMixer, InPlaceOnAnInputAndFourInputsInOrder) {
    Fulgor::StereoMixer mixer;
    const unsigned n = 1100;
    auto a = randomFloats(2 * n, 3), b = randomFloats(2 * n, 4), c = randomFloats(2 * n, 5), d = randomFloats(2 * n, 6);
    std::vector<float> warm(2 * n);
    mixer.process(a.data(), b.data(), c.data(), d.data(), warm.data(), 1024);  // reach the targets
    auto out = a;
    mixer.process(out.data(), b.data(), c.data(), d.data(), out.data(), n);
    for (unsigned i = 0; i < 2 * n; i++) ASSERT_EQ(out[i], ((a[i] + b[i]) + c[i]) + d[i]) << i;
}

TEST(MonoMixer, RampsAndSums) {
    Fulgor::MonoMixer mixer;
    const unsigned n = 1500;
    auto a = randomFloats(n, 7), b = randomFloats(n, 8);
    std::vector<float> out(n);
    mixer.inputGain[1] = 0.5f;
    mixer.outputGain = 2.0f;
    mixer.process(a.data(), b.data(), nullptr, nullptr, out.data(), n);
    float ga = 0.0f, gb = 0.0f;
    const float sa = 2.0f * (1.0f / 1024.0f), sb = 1.0f * (1.0f / 1024.0f);
    for (unsigned i = 0; i < 1024; i++, ga += sa, gb += sb)
        ASSERT_EQ(out[i], ((a[i] * ga + b[i] * gb) + 0.0f) + 0.0f) << i;
    for (unsigned i = 1024; i < n; i++) ASSERT_EQ(out[i], a[i] * 2.0f + b[i] * 1.0f) << i;
    mixer.process(a.data(), b.data(), nullptr, nullptr, out.data(), 0);  // nothing happens
}

}  // namespace
