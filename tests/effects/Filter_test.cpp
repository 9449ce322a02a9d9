#include "effects/Filter.h"

#include "FilterReference.h"
#include "support/FloatSignals.h"
#include "support/TestData.h"
#include "support/Requirements.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using Fulgor::Filter;
using fxtest::Kind;

namespace {

// Runs an interleaved stereo signal through process in blocks of `block` frames; frames the
// effect does not write keep the input, as the nodes arrange by copying first.
std::vector<float> runStereo(Filter& filter, std::vector<float> signal, unsigned int block) {
    const size_t frames = signal.size() / 2;
    for (size_t at = 0; at < frames; at += block) {
        const auto n = static_cast<unsigned int>(std::min<size_t>(block, frames - at));
        filter.process(signal.data() + at * 2, signal.data() + at * 2, n);
    }
    return signal;
}

// Enables the filter and gets it past its starting block with silence, so that what follows is
// plain filtering from a cleared history.
void settle(Filter& filter) {
    filter.enabled = true;
    std::vector<float> silence(128, 0.0f);
    ASSERT_TRUE(filter.process(silence.data(), silence.data(), 64));
}

struct IrCase {
    Filter::FilterType type;
    Kind kind;
    unsigned int rate;
    float frequency, resonance, octave, slope, decibel;
};

// Types, frequencies, gains and resonances across the useful range of each parameter.
const IrCase irCases[] = {
    {Filter::Resonant_Lowpass, Kind::Lowpass, 44100, 1000, 0.5f, 1, 1, 0},
    {Filter::Resonant_Lowpass, Kind::Lowpass, 44100, 120, 0.07f, 1, 1, 0},
    {Filter::Resonant_Lowpass, Kind::Lowpass, 48000, 15000, 1.0f, 1, 1, 0},
    {Filter::Resonant_Highpass, Kind::Highpass, 44100, 200, 0.0707f, 1, 1, 0},
    {Filter::Resonant_Highpass, Kind::Highpass, 96000, 8000, 0.3f, 1, 1, 0},
    {Filter::Bandlimited_Bandpass, Kind::BandpassSkirt, 44100, 1000, 1, 0.4f, 1, 0},
    {Filter::Bandlimited_Bandpass, Kind::BandpassSkirt, 48000, 5000, 1, 2.5f, 1, 0},
    {Filter::Bandlimited_Notch, Kind::Notch, 44100, 3000, 1, 1.0f, 1, 0},
    {Filter::Bandlimited_Notch, Kind::Notch, 44100, 60, 1, 0.05f, 1, 0},
    {Filter::LowShelf, Kind::LowShelf, 44100, 200, 1, 1, 1.0f, -6},
    {Filter::LowShelf, Kind::LowShelf, 48000, 80, 1, 1, 0.5f, 12},
    {Filter::HighShelf, Kind::HighShelf, 44100, 5000, 1, 1, 1.0f, 6},
    {Filter::HighShelf, Kind::HighShelf, 44100, 10000, 1, 1, 0.3f, -20},
    {Filter::Parametric, Kind::Peaking, 44100, 1000, 1, 0.4f, 1, 12},
    {Filter::Parametric, Kind::Peaking, 44100, 300, 1, 3.0f, 1, -15},
    {Filter::Parametric, Kind::Peaking, 22050, 9000, 1, 0.1f, 1, 24},
};

void configure(Filter& f, const IrCase& c) {
    f.frequency = c.frequency;
    f.resonance = c.resonance;
    f.octave = c.octave;
    f.slope = c.slope;
    f.decibel = c.decibel;
}

constexpr size_t IrFrames = 4096;

} // namespace

// Every type's impulse response against the cookbook biquad in double precision. The filter
// keeps single-precision coefficients and a single-precision state, and the four-frame block form
// rounds in another order than the recurrence: relative errors of a few 1e-6 of the response's
// peak remain; 5e-5 leaves room for the sharpest low-frequency cases.
TEST(Filter, ImpulseResponsesMatchTheCookbookInDoublePrecision) {
    for (const auto& c : irCases) {
        SCOPED_TRACE(::testing::Message() << "type " << int(c.type) << " f " << c.frequency
                                          << " rate " << c.rate);
        const auto q = fxtest::cookbook(c.kind, c.frequency, c.rate, 10.0 * double(c.resonance),
                                        c.octave, c.slope, c.decibel);
        std::vector<double> impulse(IrFrames, 0.0);
        impulse[0] = 1.0;
        const auto reference = fxtest::filterDouble(q, impulse);
        double peak = 0;
        for (double v : reference) peak = std::max(peak, std::fabs(v));

        for (bool mono : {false, true}) {
            Filter f(c.type, c.rate);
            configure(f, c);
            f.enabled = true;
            std::vector<float> ours;
            if (mono) {
                std::vector<float> silence(64, 0.0f);
                ASSERT_TRUE(f.processMono(silence.data(), silence.data(), 64));
                ours.assign(IrFrames, 0.0f);
                ours[0] = 1.0f;
                for (size_t at = 0; at < IrFrames; at += 500) {
                    const auto n = static_cast<unsigned int>(std::min<size_t>(500, IrFrames - at));
                    ASSERT_TRUE(f.processMono(ours.data() + at, ours.data() + at, n));
                }
            } else {
                settle(f);
                std::vector<float> stereo(IrFrames * 2, 0.0f);
                stereo[0] = stereo[1] = 1.0f;
                stereo = runStereo(f, stereo, 512);
                ours.resize(IrFrames);
                for (size_t i = 0; i < IrFrames; ++i) {
                    ASSERT_EQ(stereo[2 * i], stereo[2 * i + 1]);
                    ours[i] = stereo[2 * i];
                }
            }
            double worst = 0;
            for (size_t i = 0; i < IrFrames; ++i)
                worst = std::max(worst, std::fabs(double(ours[i]) - reference[i]));
            EXPECT_LT(worst / peak, 5e-5) << (mono ? "mono" : "stereo");
        }
    }
}

// sox implements the same cookbook filters (its lowpass/highpass -2, bandpass -c, bandreject,
// equalizer, bass and treble); it runs on 32-bit integer samples, so an impulse of 0.25 keeps
// the responses inside full scale and the comparison is good to about 1e-6 of the peak.
TEST(Filter, ImpulseResponsesMatchSox) {
    FULGOR_REQUIRE_TOOLS("sox");
    struct SoxCase {
        IrCase filter;
        std::string effect;
    };
    const SoxCase cases[] = {
        {irCases[0], "lowpass -2 1000 5q"},
        {irCases[3], "highpass -2 200 0.707q"},
        {irCases[5], "bandpass -c 1000 0.4o"},
        {irCases[7], "bandreject 3000 1o"},
        {irCases[9], "bass -6 200 1s"},
        {irCases[11], "treble 6 5000 1s"},
        {irCases[13], "equalizer 1000 0.4o 12"},
    };
    const std::string dir = fulgortest::makeTempDir("filter_sox");
    std::vector<float> impulse(IrFrames, 0.0f);
    impulse[0] = 0.25f;
    ASSERT_TRUE(fulgortest::writeFloat32(dir + "/impulse.f32", impulse));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.effect);
        const std::string out = dir + "/out.f32";
        ASSERT_EQ(fulgortest::runCommand("sox -D -t f32 -r " + std::to_string(c.filter.rate) +
                                         " -c 1 " + dir + "/impulse.f32 -t f32 " + out + " " +
                                         c.effect),
                  0);
        const auto reference = fulgortest::readFloat32(out);
        ASSERT_EQ(reference.size(), IrFrames);
        Filter f(c.filter.type, c.filter.rate);
        configure(f, c.filter);
        settle(f);
        std::vector<float> stereo(IrFrames * 2, 0.0f);
        stereo[0] = stereo[1] = 0.25f;
        stereo = runStereo(f, stereo, 512);
        double worst = 0, peak = 0;
        for (size_t i = 0; i < IrFrames; ++i) {
            worst = std::max(worst, std::fabs(double(stereo[2 * i]) - double(reference[i])));
            peak = std::max(peak, std::fabs(double(reference[i])));
        }
        EXPECT_LT(worst / peak, 2e-5);
    }
}

// The four-frame block form against the plain recurrence in double precision, for any block
// length (groups of four, remainders of one to three frames, long blocks), on both paths.
TEST(Filter, BlockFormEqualsThePlainRecurrence) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    const size_t frames = 3000;
    std::vector<float> input(frames * 2);
    for (auto& v : input) v = sample(random);
    // b0, b1, b2 and the feedback with the sign with which it is added (stable poles).
    const float sets[][5] = {{0.2f, 0.3f, 0.1f, 0.5f, -0.2f},
                             {1.0f, -1.9f, 0.95f, 1.8f, -0.85f},
                             {0.05f, 0.0f, -0.05f, 1.2f, -0.9f}};
    for (const auto& s : sets) {
        std::vector<double> left(frames);
        for (size_t i = 0; i < frames; ++i) left[i] = input[2 * i];
        const auto reference = fxtest::filterDouble({s[0], s[1], s[2], -double(s[3]), -double(s[4])}, left);
        for (unsigned int block : {1u, 2u, 3u, 5u, 7u, 64u, 513u, 3000u}) {
            SCOPED_TRACE(::testing::Message() << "block " << block << " b0 " << s[0]);
            Filter stereo(Filter::CustomCoefficients, 44100), mono(Filter::CustomCoefficients, 44100);
            for (Filter* f : {&stereo, &mono}) {
                f->setCustomCoefficients(s[0], s[1], s[2], s[3], s[4]);
                f->enabled = true;
                std::vector<float> silence(64, 0.0f);
                ASSERT_TRUE(f->process(silence.data(), silence.data(), 32));
            }
            // The mono filter was started through process: restart it on its own path.
            mono.enabled = false;
            { std::vector<float> z(64, 0.0f); mono.process(z.data(), z.data(), 32); }
            mono.enabled = true;
            { std::vector<float> z(32, 0.0f); ASSERT_TRUE(mono.processMono(z.data(), z.data(), 32)); }

            const auto out = runStereo(stereo, input, block);
            std::vector<float> monoOut(left.begin(), left.end());
            for (size_t at = 0; at < frames; at += block) {
                const auto n = static_cast<unsigned int>(std::min<size_t>(block, frames - at));
                mono.processMono(monoOut.data() + at, monoOut.data() + at, n);
            }
            double worst = 0;
            for (size_t i = 0; i < frames; ++i) {
                worst = std::max(worst, std::fabs(double(out[2 * i]) - reference[i]));
                ASSERT_EQ(out[2 * i], monoOut[i]) << i; // the same arithmetic on both paths
            }
            EXPECT_LT(worst, 2e-5);
        }
    }
}

// Custom coefficients against scipy.signal.lfilter on noise.
TEST(Filter, CustomCoefficientsMatchScipyLfilter) {
    FULGOR_REQUIRE(fulgortest::haveScipy(), "python3 with numpy and scipy");
    const std::string dir = fulgortest::makeTempDir("filter_scipy");
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    const size_t frames = 5000;
    std::vector<float> mono(frames);
    for (auto& v : mono) v = noise(random);
    ASSERT_TRUE(fulgortest::writeFloat32(dir + "/in.f32", mono));
    // lfilter's denominator is [1, a1, a2] with the usual sign: the filter takes -a1, -a2.
    const double b[3] = {0.0675, 0.1349, 0.0675}, a[2] = {-1.1430, 0.4128};
    ASSERT_EQ(fulgortest::runPython(
                  "import sys, numpy as np, scipy.signal as s\n"
                  "x = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)\n"
                  "y = s.lfilter([0.0675, 0.1349, 0.0675], [1.0, -1.1430, 0.4128], x)\n"
                  "y.astype(np.float64).tofile(sys.argv[2])\n",
                  {dir + "/in.f32", dir + "/out.f64"}),
              0);
    const std::string bytes = fulgortest::readFile(dir + "/out.f64");
    ASSERT_EQ(bytes.size(), frames * sizeof(double));
    std::vector<double> reference(frames);
    std::copy_n(bytes.data(), bytes.size(), reinterpret_cast<char*>(reference.data()));

    Filter f(Filter::CustomCoefficients, 44100);
    f.setCustomCoefficients(float(b[0]), float(b[1]), float(b[2]), float(-a[0]), float(-a[1]));
    settle(f);
    std::vector<float> stereo(frames * 2);
    for (size_t i = 0; i < frames; ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
    stereo = runStereo(f, stereo, 480);
    double worst = 0;
    for (size_t i = 0; i < frames; ++i)
        worst = std::max(worst, std::fabs(double(stereo[2 * i + 1]) - reference[i]));
    EXPECT_LT(worst, 1e-5);
}

// The start fade: out[i] = (1 - i/k) dry + (i/k) filtered over k = min(frames, 16) frames. A
// custom filter of gain 0.5 makes the filtered signal known exactly.
TEST(Filter, StartFadesInFromTheDryInput) {
    for (unsigned int frames : {8u, 64u}) {
        Filter f(Filter::CustomCoefficients, 44100);
        f.setCustomCoefficients(0.5f, 0, 0, 0, 0);
        f.enabled = true;
        std::vector<float> in(frames * 2), out(frames * 2, 9.0f);
        for (size_t i = 0; i < in.size(); ++i) in[i] = 0.25f + 0.01f * float(i);
        ASSERT_TRUE(f.process(in.data(), out.data(), frames));
        const unsigned int k = std::min(frames, 16u);
        for (unsigned int i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c) {
                const double x = in[2 * i + c];
                const double t = i < k ? double(i) / k : 1.0;
                EXPECT_NEAR(out[2 * i + c], (1 - t) * x + t * 0.5 * x, 1e-6) << frames << " " << i;
            }
    }
}

// The stop fade covers the first 16 frames, frames 16 onward are the input, and the next block
// returns false with its output untouched.
TEST(Filter, StopFadesOutThenLeavesOutputUntouched) {
    Filter f(Filter::CustomCoefficients, 44100);
    f.setCustomCoefficients(0.5f, 0, 0, 0, 0);
    settle(f);
    f.enabled = false;
    std::vector<float> in(200), out(200, 9.0f);
    for (size_t i = 0; i < in.size(); ++i) in[i] = 0.5f - 0.002f * float(i);
    ASSERT_TRUE(f.process(in.data(), out.data(), 100));
    for (unsigned int i = 0; i < 100; ++i)
        for (int c = 0; c < 2; ++c) {
            const double x = in[2 * i + c];
            if (i < 16) EXPECT_NEAR(out[2 * i + c], (i / 16.0) * x + (1 - i / 16.0) * 0.5 * x, 1e-6);
            else EXPECT_EQ(out[2 * i + c], in[2 * i + c]);
        }
    std::vector<float> untouched(200, 9.0f);
    EXPECT_FALSE(f.process(in.data(), untouched.data(), 100));
    for (float v : untouched) ASSERT_EQ(v, 9.0f);
}

// Disabling in the starting block (before any processing) goes straight back to off; null
// pointers and empty blocks return false but still see the switch change.
TEST(Filter, EmptyCallsReturnFalseButSeeTheSwitch) {
    Filter f(Filter::Resonant_Lowpass, 44100);
    std::vector<float> buffer(32, 0.1f);
    f.enabled = true;
    EXPECT_FALSE(f.process(nullptr, buffer.data(), 16)); // starting is entered here
    EXPECT_FALSE(f.process(buffer.data(), buffer.data(), 0));
    f.enabled = false;
    EXPECT_FALSE(f.process(nullptr, nullptr, 16)); // starting -> off
    std::vector<float> out(32, 9.0f);
    EXPECT_FALSE(f.process(buffer.data(), out.data(), 16));
    EXPECT_EQ(out[0], 9.0f);
}

// Parameter changes crossfade over one block: switching type or frequency under a 100 Hz sine
// adds no step larger than the sine's own plus the block's linear ramp. A hard switch of a
// low-pass to a high-pass at 1 kHz jumps by about half the amplitude.
TEST(Filter, CoefficientChangesCrossfadeWithoutClicks) {
    struct Change {
        const char* what;
        void (*apply)(Filter&);
    };
    const Change changes[] = {
        {"type", [](Filter& f) { f.type = Filter::Resonant_Highpass; }},
        {"frequency", [](Filter& f) { f.frequency = 20.0f; }},
        {"resonance", [](Filter& f) { f.resonance = 0.01f; }},
    };
    for (unsigned int block : {512u, 5000u}) {
        for (const auto& change : changes) {
            SCOPED_TRACE(::testing::Message() << change.what << " block " << block);
            Filter f(Filter::Resonant_Lowpass, 44100);
            settle(f);
            const auto sine = fulgortest::stereoSine(100, 44100, block * 4, 0.5);
            auto out = sine;
            for (unsigned int b = 0; b < 4; ++b) {
                if (b == 2) change.apply(f);
                ASSERT_TRUE(f.process(out.data() + b * block * 2, out.data() + b * block * 2, block));
            }
            // From the second block on: the first carries the filter's own onset transient.
            const std::vector<float> settled(out.begin() + block * 2, out.end());
            const double sineStep = 2 * std::numbers::pi * 100 / 44100 * 0.5;
            EXPECT_LT(fulgortest::largestStep(settled, 2, 0), sineStep + 1.5 / block + 1e-3);
            EXPECT_LT(fulgortest::largestStep(settled, 2, 1), sineStep + 1.5 / block + 1e-3);
        }
    }
}

// Clamps that are written back, parameters a type ignores, and non-finite values that keep the
// coefficients as they were.
TEST(Filter, ClampsAndWriteBacks) {
    struct Row {
        Filter::FilterType type;
        Fulgor::Parameter<float> Filter::*field;
        float set, expected;
        Fulgor::Parameter<float> Filter::*frequencyField;
        float frequencySet, frequencyExpected;
    };
    const Row rows[] = {
        {Filter::Resonant_Lowpass, &Filter::resonance, 5.0f, 1.0f, &Filter::frequency, 30000.0f, 22049.0f},
        {Filter::Resonant_Highpass, &Filter::resonance, 0.0f, 0.01f, &Filter::frequency, 0.5f, 1.0f},
        {Filter::Resonant_Lowpass, &Filter::resonance, -999.5f, 0.5f, &Filter::frequency, 0.5f, 0.5f},
        {Filter::Bandlimited_Bandpass, &Filter::octave, 10.0f, 5.0f, &Filter::frequency, 1000.0f, 1000.0f},
        {Filter::Bandlimited_Notch, &Filter::octave, 0.0f, 0.05f, &Filter::frequency, -5.0f, 1.0f},
        {Filter::LowShelf, &Filter::slope, 0.0f, 0.001f, &Filter::frequency, 1000.0f, 1000.0f},
        {Filter::HighShelf, &Filter::decibel, 30.0f, 24.0f, &Filter::frequency, 1000.0f, 1000.0f},
        {Filter::Parametric, &Filter::decibel, -100.0f, -96.0f, &Filter::frequency, 1000.0f, 1000.0f},
        // decibel is not a parameter of a low-pass: neither clamped nor looked at
        {Filter::Resonant_Lowpass, &Filter::decibel, 30.0f, 30.0f, &Filter::frequency, 1000.0f, 1000.0f},
    };
    for (const auto& row : rows) {
        Filter f(row.type, 44100);
        (f.*row.field) = row.set;
        (f.*row.frequencyField) = row.frequencySet;
        std::vector<float> buffer(64, 0.0f);
        f.process(buffer.data(), buffer.data(), 32); // off: the change is still applied
        EXPECT_EQ(float(f.*row.field), row.expected) << int(row.type) << " " << row.set;
        EXPECT_EQ(float(f.*row.frequencyField), row.frequencyExpected) << int(row.type);
    }
    // Non-finite: nothing is computed, nothing written back; the response stays.
    Filter f(Filter::Resonant_Lowpass, 44100);
    settle(f);
    const auto sine = fulgortest::stereoSine(5000, 44100, 1024, 0.5);
    auto before = runStereo(f, sine, 512);
    f.frequency = std::numeric_limits<float>::quiet_NaN();
    auto after = runStereo(f, sine, 512);
    EXPECT_TRUE(std::isnan(float(f.frequency)));
    const double a = fulgortest::goertzelAmplitude(before, 2, 0, 5000, 44100, 512, 512);
    const double b = fulgortest::goertzelAmplitude(after, 2, 0, 5000, 44100, 512, 512);
    EXPECT_NEAR(a, b, 1e-4);
}

// A custom filter with b0 = 1 passes audio unchanged; coefficients given later take effect at
// the next block.
TEST(Filter, CustomCoefficientsAdoptedAtTheNextBlock) {
    Filter f(Filter::CustomCoefficients, 44100);
    f.setCustomCoefficients(1, 0, 0, 0, 0);
    settle(f);
    const auto sine = fulgortest::stereoSine(440, 44100, 256, 0.5);
    auto out = runStereo(f, sine, 256);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_FLOAT_EQ(out[i], sine[i]);
    f.setCustomCoefficients(0.25f, 0, 0, 0, 0);
    out = runStereo(f, sine, 256); // crossfade from 1 to 0.25 over this block
    out = runStereo(f, sine, 256);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_FLOAT_EQ(out[i], 0.25f * sine[i]);
}

// A NaN or infinite input sample disturbs the block it is in, not the blocks after it.
TEST(Filter, NonFiniteInputDoesNotPoisonTheHistory) {
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        for (unsigned int block : {3u, 512u}) {
            Filter f(Filter::Parametric, 44100);
            settle(f);
            auto signal = fulgortest::stereoSine(1000, 44100, block * 8, 0.5);
            signal[2 * (block + 1)] = bad;
            const auto out = runStereo(f, signal, block);
            for (size_t i = 2 * block * 3; i < out.size(); ++i)
                ASSERT_TRUE(std::isfinite(out[i])) << "sample " << i << " block " << block;
        }
    }
}

namespace {

struct ExtremeCase {
    Filter::FilterType type;
    Kind kind;
    unsigned int rate;
    float frequency, resonance;  // as set on the filter
    double cookbookFrequency, q; // what the filter makes of them
    float octave, slope, decibel;
};

// Near 0 Hz (the low-frequency mode included) and near Nyquist the poles sit within about w0^2 of
// +1 or -1, closer than float rounding of the coefficients can hold.
const ExtremeCase extremeCases[] = {
    {Filter::Resonant_Lowpass, Kind::Lowpass, 44100, 0.5f, -999.5f, 0.5, 5, 1, 1, 0},
    {Filter::Resonant_Lowpass, Kind::Lowpass, 44100, 0.01f, -999.0f, 0.01, 10, 1, 1, 0},
    {Filter::Resonant_Lowpass, Kind::Lowpass, 44100, 2, 0.5f, 2, 5, 1, 1, 0},
    {Filter::Resonant_Highpass, Kind::Highpass, 44100, 1, 0.01f, 1, 0.1, 1, 1, 0},
    {Filter::Resonant_Lowpass, Kind::Lowpass, 44100, 24000, 0.5f, 22049, 5, 1, 1, 0},
    {Filter::Resonant_Highpass, Kind::Highpass, 44100, 22048, 1, 22048, 10, 1, 1, 0},
    {Filter::Resonant_Lowpass, Kind::Lowpass, 48000, 30000, 1, 23999, 10, 1, 1, 0},
    {Filter::Bandlimited_Bandpass, Kind::BandpassSkirt, 44100, 2, 1, 2, 1, 5, 1, 0},
    {Filter::Bandlimited_Notch, Kind::Notch, 44100, 1, 1, 1, 1, 0.05f, 1, 0},
    {Filter::Parametric, Kind::Peaking, 44100, 1, 1, 1, 1, 1, 1, 12},
    {Filter::LowShelf, Kind::LowShelf, 44100, 1, 1, 1, 1, 1, 1, -96},
    {Filter::HighShelf, Kind::HighShelf, 44100, 22040, 1, 22040, 1, 1, 0.001f, 24},
};

} // namespace

// At the extremes the filter keeps the cookbook response: compared block by block with the
// cookbook biquad in double precision on full-scale noise. The double-precision path leaves only
// the rounding of each output sample to float (6e-8 of its value); 1e-6 of the reference's peak
// is the bound.
TEST(Filter, ExtremeFrequenciesMatchTheCookbookBlockByBlock) {
    constexpr size_t frames = 44100;
    constexpr unsigned int block = 512;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::vector<float> mono(frames);
    for (auto& v : mono) v = sample(random);
    const std::vector<double> monoDouble(mono.begin(), mono.end());
    for (const auto& c : extremeCases) {
        SCOPED_TRACE(::testing::Message() << "type " << int(c.type) << " f " << c.frequency
                                          << " rate " << c.rate);
        const auto reference = fxtest::filterDouble(
            fxtest::cookbook(c.kind, c.cookbookFrequency, c.rate, c.q, c.octave, c.slope, c.decibel),
            monoDouble);
        double peak = 0;
        for (double v : reference) peak = std::max(peak, std::fabs(v));
        Filter f(c.type, c.rate);
        f.frequency = c.frequency;
        f.resonance = c.resonance;
        f.octave = c.octave;
        f.slope = c.slope;
        f.decibel = c.decibel;
        settle(f);
        std::vector<float> stereo(frames * 2);
        for (size_t i = 0; i < frames; ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
        stereo = runStereo(f, stereo, block);
        for (size_t at = 0; at < frames; at += block) {
            double worst = 0;
            for (size_t i = at; i < std::min(frames, at + block); ++i)
                worst = std::max(worst, std::fabs(double(stereo[2 * i]) - reference[i]));
            ASSERT_LE(worst, 1e-6 * peak) << "block at frame " << at << ", peak " << peak;
        }
    }
}

// Every value the filter accepts gives bounded output for bounded input: each type with its
// frequency and its own parameters at their limits, at the edges of the low-frequency mode and
// beyond, for 3 s of full-scale noise and squares (an unstable set grows about 10^4 times a
// second). The loudest legitimate response is a +24 dB band or a Q of 10: 100 is far above it.
TEST(Filter, EveryAcceptedSettingGivesBoundedOutput) {
    const auto input = fulgortest::noiseAndSquares(3.0, 44100);
    const float frequencies[] = {0.01f, 0.5f, 1, 2, 22048, 22049, 24000, 1e30f, -1e30f};
    struct Setting {
        Filter::FilterType type;
        float resonance, octave, slope, decibel;
    };
    std::vector<Setting> settings;
    for (float r : {0.01f, 1.0f, -999.99f, -999.0f, 1e30f, -1e30f}) {
        settings.push_back({Filter::Resonant_Lowpass, r, 1, 1, 0});
        settings.push_back({Filter::Resonant_Highpass, r, 1, 1, 0});
    }
    for (float octave : {0.05f, 5.0f, 1e30f}) {
        settings.push_back({Filter::Bandlimited_Bandpass, 1, octave, 1, 0});
        settings.push_back({Filter::Bandlimited_Notch, 1, octave, 1, 0});
        for (float db : {-96.0f, 24.0f}) settings.push_back({Filter::Parametric, 1, octave, 1, db});
    }
    for (float slope : {0.001f, 1.0f})
        for (float db : {-96.0f, 24.0f, 1e30f}) {
            settings.push_back({Filter::LowShelf, 1, 1, slope, db});
            settings.push_back({Filter::HighShelf, 1, 1, slope, db});
        }
    for (const Setting& s : settings)
        for (float frequency : frequencies) {
            Filter f(s.type, 44100);
            f.frequency = frequency;
            f.resonance = s.resonance;
            f.octave = s.octave;
            f.slope = s.slope;
            f.decibel = s.decibel;
            f.enabled = true;
            const auto out = runStereo(f, input, 512);
            float loudest = 0;
            for (float v : out) loudest = std::isfinite(v) ? std::max(loudest, std::fabs(v)) : INFINITY;
            ASSERT_LE(loudest, 100.0f) << "type " << int(s.type) << " f " << frequency << " r "
                                       << s.resonance << " oct " << s.octave << " slope " << s.slope
                                       << " dB " << s.decibel;
        }
}
