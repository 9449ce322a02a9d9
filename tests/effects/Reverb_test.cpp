// Fulgor::Reverb: the mix law, exact predelay, decay time growing with the room, density, the
// low-cut shelf against the cookbook response, clamps, ring-out and non-finite input.
#include "effects/Reverb.h"

#include "FilterReference.h"
#include "support/FloatSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

using Fulgor::Reverb;

namespace {

void runReverb(Reverb& reverb, std::vector<float>& signal, unsigned int block) {
    const size_t frames = signal.size() / 2;
    for (size_t at = 0; at < frames; at += block) {
        const auto n = static_cast<unsigned int>(std::min<size_t>(block, frames - at));
        reverb.process(signal.data() + 2 * at, signal.data() + 2 * at, n);
    }
}

// A wet-only reverb (mix 1 applied by one block of silence) with the given room and predelay.
void makeWetOnly(Reverb& reverb) {
    reverb.mix = 1.0f;
    reverb.enabled = true;
    std::vector<float> silence(2 * 64, 0.0f);
    reverb.process(silence.data(), silence.data(), 64); // applies the mix law for the next block
    reverb.process(silence.data(), silence.data(), 64); // dry ramps to 0 over this one
}

std::vector<float> impulseResponse(Reverb& reverb, size_t frames) {
    std::vector<float> signal(2 * frames, 0.0f);
    signal[0] = signal[1] = 1.0f;
    runReverb(reverb, signal, 512);
    return signal;
}

// Seconds until the energy left in the left channel's response (Schroeder's backward integral)
// falls 30 dB below the total, doubled: an RT60 estimate.
double rt60(const std::vector<float>& response, double rate) {
    const size_t frames = response.size() / 2;
    std::vector<double> remaining(frames + 1, 0.0);
    for (size_t i = frames; i-- > 0;) remaining[i] = remaining[i + 1] + double(response[2 * i]) * response[2 * i];
    for (size_t i = 0; i < frames; ++i)
        if (remaining[i] < remaining[0] * 1e-3) return 2.0 * double(i) / rate;
    return 2.0 * double(frames) / rate;
}

} // namespace

TEST(Reverb, MixLawValues) {
    struct Case { float mix, dry, wet, storedMix; };
    const float third = 0.33333334f;
    for (const Case c : {Case{0.4f, 0.98768836f, 0.5877852f, 0.4f}, Case{1.0f, 0.0f, 1.0f, 1.0f},
                         Case{0.995f, 0.0f, 1.0f, 1.0f}, Case{0.005f, 1.0f, 0.0f, 0.0f},
                         Case{0.2f, 1.0f, std::cos(0.8f * 1.5707964f), 0.2f},
                         Case{0.7f, std::cos((0.7f - third) * 2.3561945f), std::cos(0.3f * 1.5707964f), 0.7f}}) {
        Reverb reverb(44100, 48000);
        reverb.mix = c.mix;
        reverb.dry = 0.5f; // replaced by the law
        reverb.enabled = true;
        std::vector<float> block(2 * 128, 0.0f);
        ASSERT_TRUE(reverb.process(block.data(), block.data(), 128));
        EXPECT_FLOAT_EQ(reverb.dry.load(), c.dry) << c.mix;
        EXPECT_FLOAT_EQ(reverb.wet.load(), c.wet) << c.mix;
        EXPECT_EQ(reverb.mix.load(), c.storedMix) << c.mix;
    }
    // The starting values are the law's for 0.4; setting dry alone leaves mix alone.
    Reverb reverb(44100, 48000);
    EXPECT_EQ(reverb.dry.load(), 0.98768836f);
    EXPECT_EQ(reverb.wet.load(), 0.5877852f);
    reverb.enabled = true;
    std::vector<float> block(2 * 128, 0.0f);
    reverb.process(block.data(), block.data(), 128);
    reverb.dry = 0.25f;
    reverb.process(block.data(), block.data(), 128);
    EXPECT_EQ(reverb.dry.load(), 0.25f);
    EXPECT_EQ(reverb.mix.load(), 0.4f);
}

// The block that changes mix still uses the dry it read: a wet-only law applies one block later.
TEST(Reverb, MixChangeIsHeardFromTheNextBlock) {
    Reverb reverb(44100, 48000);
    reverb.enabled = true;
    std::vector<float> block(2 * 256, 0.5f);
    reverb.process(block.data(), block.data(), 256);
    reverb.mix = 1.0f;
    std::fill(block.begin(), block.end(), 0.5f);
    reverb.process(block.data(), block.data(), 256); // dry still 0.98768836 here
    EXPECT_NEAR(block[2 * 255], 0.5f * 0.98768836f, 0.02f);
    for (int b = 0; b < 3; ++b) {
        std::fill(block.begin(), block.end(), 0.5f);
        reverb.process(block.data(), block.data(), 256);
    }
    // Dry is 0 now: what remains is the reverb's own tail, far below the 0.5 input.
    EXPECT_LT(std::fabs(block[2 * 255]), 0.2f);
}

// The wet signal starts exactly predelay + the shortest comb (1116 left, 1139 right) frames after
// the impulse: the all-passes pass their input straight through.
TEST(Reverb, PredelayIsExact) {
    struct Case { float predelayMs; size_t frames; };
    for (const Case c : {Case{0, 0}, Case{10, 441}, Case{250, 11025}, Case{600, 22050}}) {
        Reverb reverb(44100, 48000);
        reverb.predelayMs = c.predelayMs;
        makeWetOnly(reverb);
        const auto response = impulseResponse(reverb, 30000);
        size_t left = 0, right = 0;
        while (left < 30000 && response[2 * left] == 0.0f) ++left;
        while (right < 30000 && response[2 * right + 1] == 0.0f) ++right;
        EXPECT_EQ(left, c.frames + 1116) << c.predelayMs;
        EXPECT_EQ(right, c.frames + 1139) << c.predelayMs;
        EXPECT_EQ(reverb.predelayMs.load(), std::min(c.predelayMs, 500.0f));
    }
}

// Decay time grows with the room size and stays in a sane range; the tail is dense.
TEST(Reverb, DecayGrowsWithRoomSizeAndTailIsDense) {
    const double rate = 44100;
    double previous = 0;
    for (float room : {0.2f, 0.4f, 0.6f, 0.8f}) {
        Reverb reverb(44100, 48000);
        reverb.roomSize = room;
        makeWetOnly(reverb);
        const auto response = impulseResponse(reverb, 8 * 44100);
        const double t = rt60(response, rate);
        EXPECT_GT(t, previous * 1.2) << "room " << room;
        EXPECT_GT(t, 0.05) << "room " << room;
        EXPECT_LT(t, 15.0) << "room " << room;
        previous = t;

        // Density: between 100 and 200 ms nearly every sample carries part of the tail.
        size_t busy = 0;
        float peak = 0;
        for (size_t i = 4410; i < 8820; ++i) peak = std::max(peak, std::fabs(response[2 * i]));
        for (size_t i = 4410; i < 8820; ++i) busy += std::fabs(response[2 * i]) > peak * 1e-3f ? 1 : 0;
        EXPECT_GT(double(busy) / 4410.0, 0.9) << "room " << room;
    }
}

// The low cut is the cookbook low shelf (-12 dB, slope 0.1) on the reverb's input: the ratio of
// the reverb's steady-state tone levels with and without it follows the shelf's magnitude.
TEST(Reverb, LowCutFollowsTheShelfResponse) {
    const double rate = 44100;
    const auto shelf = fxtest::cookbook(fxtest::Kind::LowShelf, 200.0, rate, 0, 0, 0.1, -12.0);
    auto magnitude = [&](double f) {
        const double w = 2 * std::numbers::pi * f / rate;
        const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
        return std::abs((shelf.b0 + shelf.b1 * z1 + shelf.b2 * z2) / (1.0 + shelf.a1 * z1 + shelf.a2 * z2));
    };
    for (double f : {40.0, 150.0, 400.0, 3000.0}) {
        double level[2];
        for (int withCut = 0; withCut < 2; ++withCut) {
            Reverb reverb(44100, 48000);
            reverb.lowCutHz = withCut ? 200.0f : 0.0f;
            reverb.roomSize = 0.3f; // a short tail: the onset has died away long before the window
            makeWetOnly(reverb);
            auto signal = fulgortest::stereoSine(f, rate, 3 * 44100, 0.3);
            runReverb(reverb, signal, 512);
            level[withCut] = fulgortest::goertzelAmplitude(signal, 2, 0, f, rate, 2 * 44100, 44100);
        }
        const double measuredDb = 20 * std::log10(level[1] / level[0]);
        EXPECT_NEAR(measuredDb, 20 * std::log10(magnitude(f)), 0.5) << f << " Hz";
    }
}

TEST(Reverb, ParametersAreClampedAndWrittenBack) {
    Reverb reverb(44100, 48000);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    reverb.lowCutHz = 30000.0f;
    reverb.predelayMs = 600.0f;
    reverb.width = nan;
    reverb.roomSize = 3.0f;
    reverb.damp = -2.0f;
    reverb.enabled = true;
    std::vector<float> block(2 * 64, 0.0f);
    ASSERT_TRUE(reverb.process(block.data(), block.data(), 64));
    EXPECT_EQ(reverb.lowCutHz.load(), 22050.0f);
    EXPECT_EQ(reverb.predelayMs.load(), 500.0f);
    EXPECT_EQ(reverb.width.load(), 1.0f);
    EXPECT_EQ(reverb.roomSize.load(), 1.0f);
    EXPECT_EQ(reverb.damp.load(), 0.0f);
    reverb.lowCutHz = 0.0f;
    reverb.process(block.data(), block.data(), 64);
    EXPECT_EQ(reverb.lowCutHz.load(), 20.0f);
}

// An impulse, then disabled: the tail keeps sounding until a chunk's wet peaks fall below
// 0.0001, then process returns false. A tail that is exactly silent ends as well.
TEST(Reverb, RingsOutAndStops) {
    for (bool silentTail : {false, true}) {
        Reverb reverb(44100, 48000);
        reverb.enabled = true;
        std::vector<float> block(2 * 512, 0.0f);
        if (!silentTail) block[0] = block[1] = 1.0f;
        ASSERT_TRUE(reverb.process(block.data(), block.data(), 512));
        reverb.enabled = false;
        int ringing = 0;
        for (; ringing < 2000; ++ringing) {
            std::fill(block.begin(), block.end(), 0.0f);
            if (!reverb.process(block.data(), block.data(), 512)) break;
        }
        EXPECT_LT(ringing, 2000) << "never stopped";
        if (silentTail) EXPECT_LE(ringing, 2 * (3492 + 4096) / 512 + 3);
        else EXPECT_GT(ringing, 20);
        std::vector<float> untouched(2 * 512, 0.125f);
        EXPECT_FALSE(reverb.process(untouched.data(), untouched.data(), 512));
        EXPECT_EQ(untouched[7], 0.125f);
    }
}

TEST(Reverb, NonFiniteInputDoesNotPoisonTheTail) {
    Reverb reverb(44100, 48000);
    reverb.lowCutHz = 100.0f;
    makeWetOnly(reverb);
    std::vector<float> signal = fulgortest::stereoSine(330.0, 44100, 44100, 0.3);
    signal[2 * 1000] = std::numeric_limits<float>::quiet_NaN();
    signal[2 * 1500 + 1] = -std::numeric_limits<float>::infinity();
    runReverb(reverb, signal, 512);
    for (size_t i = 2 * 2048; i < signal.size(); ++i) ASSERT_TRUE(std::isfinite(signal[i])) << i / 2;
    EXPECT_GT(fulgortest::goertzelAmplitude(signal, 2, 0, 330.0, 44100, 30000, 10000), 0.01);
}

TEST(Reverb, NoInputIsSilence) {
    Reverb reverb(44100, 48000);
    reverb.enabled = true;
    std::vector<float> out(2 * 3000, 1.0f);
    EXPECT_TRUE(reverb.process(nullptr, out.data(), 3000));
    for (float v : out) ASSERT_EQ(v, 0.0f);
}
