// The vocal pitch corrector: pitch pulled onto the scale, the scale table, unvoiced pass-through
// and its latency, stereo, parameter clamping and input that is not finite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <vector>

#include "voice/AutomaticVocalPitchCorrection.h"
#include "voice/TunerScale.h"

namespace {

constexpr int kRate = 48000;

double hzOfMidi(double note) { return 440.0 * std::exp2((note - 69.0) / 12.0); }

// A sung vowel /a/ at a steady pitch: harmonics up to 5 kHz under three formant resonances.
std::vector<float> vowel(double hz, double seconds, double rate = kRate) {
    const double formants[3][2] = {{700, 110}, {1220, 120}, {2600, 160}};  // centre, bandwidth
    std::vector<double> amplitude;
    for (int h = 1; h * hz < 5000.0; ++h) {
        double a = 0.0;
        for (const auto& f : formants) a += 1.0 / (1.0 + std::pow((h * hz - f[0]) / f[1], 2.0));
        amplitude.push_back(0.3 / h + a * 0.2);
    }
    std::vector<float> x(size_t(seconds * rate));
    for (size_t i = 0; i < x.size(); ++i) {
        double v = 0.0;
        for (size_t h = 0; h < amplitude.size(); ++h)
            v += amplitude[h] * std::sin(2.0 * std::numbers::pi * double(h + 1) * hz * double(i) / rate);
        x[i] = float(0.2 * v);
    }
    return x;
}

std::vector<float> correct(Fulgor::AutomaticVocalPitchCorrection& tuner, const std::vector<float>& x, size_t block,
                           bool stereo = false) {
    std::vector<float> out(x.size());
    const size_t channels = stereo ? 2 : 1;
    for (size_t at = 0; at < x.size(); at += block * channels) {
        const size_t n = std::min(block, (x.size() - at) / channels);
        tuner.process(x.data() + at, out.data() + at, stereo, unsigned(n));
    }
    return out;
}

// Frequency of the strongest component between low and high Hz over [first, first + count), by
// a Goertzel scan in 0.02 Hz steps refined by a parabola: a periodic signal's fundamental to
// well under a cent over one second.
double fundamental(const std::vector<float>& x, size_t first, size_t count, double low, double high) {
    auto power = [&](double f) {
        const double w = 2.0 * std::numbers::pi * f / kRate, c = 2.0 * std::cos(w);
        double s1 = 0.0, s2 = 0.0;
        for (size_t i = first; i < first + count; ++i) {
            const double s = x[i] + c * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        return s1 * s1 + s2 * s2 - c * s1 * s2;
    };
    double bestF = low, bestP = -1.0;
    for (double f = low; f <= high; f += 0.5) {
        const double p = power(f);
        if (p > bestP) bestP = p, bestF = f;
    }
    for (double step : {0.1, 0.02}) {
        const double centre = bestF;
        for (double f = centre - 5 * step; f <= centre + 5 * step; f += step) {
            const double p = power(f);
            if (p > bestP) bestP = p, bestF = f;
        }
    }
    return bestF;
}

double cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

TEST(AutomaticVocalPitchCorrection, PullsA452HzVowelTo440Hz) {
    Fulgor::AutomaticVocalPitchCorrection tuner;
    const std::vector<float> x = vowel(452.0, 3.0);
    const std::vector<float> out = correct(tuner, x, 512);
    const double hz = fundamental(out, 2 * kRate, kRate, 400.0, 480.0);
    std::printf("452 Hz vowel comes out at %.2f Hz (%.2f cents from 440)\n", hz, cents(hz, 440.0));
    EXPECT_LT(std::fabs(cents(hz, 440.0)), 5.0);
    EXPECT_NEAR(fundamental(x, 2 * kRate, kRate, 400.0, 480.0), 452.0, 0.05);  // the probe itself
}

struct ScaleCase {
    int scale;
    double sungMidi, expectedMidi;
};

// End to end: a vowel sung between notes lands on the scale's nearest note.
TEST(AutomaticVocalPitchCorrection, SnapsToTheScale) {
    for (const ScaleCase& c : {ScaleCase{1, 61.4, 62}, ScaleCase{1, 61.0, 60}, ScaleCase{0, 61.4, 61},
                               ScaleCase{8, 65.8, 66}, ScaleCase{1, 65.8, 65}}) {
        Fulgor::AutomaticVocalPitchCorrection tuner;
        tuner.scale = c.scale;
        const std::vector<float> out = correct(tuner, vowel(hzOfMidi(c.sungMidi), 2.0), 480);
        const double target = hzOfMidi(c.expectedMidi);
        const double hz = fundamental(out, kRate, kRate, target * 0.9, target * 1.1);
        EXPECT_LT(std::fabs(cents(hz, target)), 5.0) << "scale " << c.scale << ", sung " << c.sungMidi << ": " << hz;
    }
}

TEST(TunerScale, NearestAllowedNote) {
    const unsigned int cMajor = Fulgor::scalePitchClasses(1);
    EXPECT_EQ(cMajor, 0xab5u);                               // C D E F G A B
    EXPECT_EQ(Fulgor::scalePitchClasses(8), 0xad5u);  // G major: F sharp, no F
    EXPECT_EQ(Fulgor::scalePitchClasses(0), 0xfffu);
    EXPECT_EQ(Fulgor::scalePitchClasses(13), 0u);
    struct Case {
        float note;
        unsigned int pitchClasses;
        int expected;
    };
    for (const Case& c : {Case{61.4f, cMajor, 62}, Case{61.0f, cMajor, 60}, Case{60.6f, cMajor, 60},
                          Case{63.0f, cMajor, 62}, Case{63.6f, cMajor, 64}, Case{66.2f, cMajor, 67},
                          Case{61.4f, 0xfffu, 61}, Case{61.6f, 0u, 62}, Case{-3.2f, cMajor, -3},
                          Case{70.0f, 1u, 72}, Case{66.0f, 1u, 60}, Case{67.0f, 1u, 72}}) {
        EXPECT_EQ(Fulgor::nearestAllowedNote(c.note, c.pitchClasses), c.expected) << c.note << " in " << c.pitchClasses;
    }
}

TEST(AutomaticVocalPitchCorrection, CustomScale) {
    Fulgor::AutomaticVocalPitchCorrection tuner;
    tuner.scale = Fulgor::TunerScaleCustom;
    tuner.setCustomScaleNote(14, true);  // D (14 % 12 = 2)
    EXPECT_TRUE(tuner.getCustomScaleNote(2));
    EXPECT_FALSE(tuner.getCustomScaleNote(1));
    std::vector<float> out = correct(tuner, vowel(hzOfMidi(64.3), 2.0), 480);
    EXPECT_LT(std::fabs(cents(fundamental(out, kRate, kRate, 260, 380), hzOfMidi(62))), 5.0);

    // With no note set the custom scale acts as chromatic.
    Fulgor::AutomaticVocalPitchCorrection empty;
    empty.scale = Fulgor::TunerScaleCustom;
    out = correct(empty, vowel(hzOfMidi(64.3), 2.0), 480);
    EXPECT_LT(std::fabs(cents(fundamental(out, kRate, kRate, 260, 380), hzOfMidi(64))), 5.0);
}

// Cross-correlation lag (0..maxLag) at which y best matches x.
size_t bestLag(const std::vector<float>& x, const std::vector<float>& y, size_t first, size_t count, size_t maxLag) {
    size_t best = 0;
    double bestValue = -1e300;
    for (size_t lag = 0; lag <= maxLag; ++lag) {
        double v = 0.0;
        for (size_t i = first; i < first + count; ++i) v += double(x[i]) * y[i + lag];
        if (v > bestValue) bestValue = v, best = lag;
    }
    return best;
}

// Noise has no pitch: grains of 512 samples at a spacing of 256 add up to the input itself,
// delayed. The delay is the corrector's latency for unvoiced input.
TEST(AutomaticVocalPitchCorrection, UnvoicedInputPassesDelayed) {
    Fulgor::AutomaticVocalPitchCorrection tuner;
    std::vector<float> x(2 * kRate);
    uint32_t seed = 3;
    for (float& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = (float(seed >> 8) / 8388608.0f - 1.0f) * 0.2f;
    }
    const std::vector<float> out = correct(tuner, x, 512);
    const size_t lag = bestLag(x, out, kRate / 2, 4096, 1024);
    std::printf("unvoiced latency: %zu samples (%.2f ms at 48 kHz)\n", lag, 1000.0 * double(lag) / kRate);
    double worst = 0.0;
    for (size_t t = kRate / 2; t + lag < x.size(); ++t) worst = std::max(worst, double(std::fabs(out[t + lag] - x[t])));
    EXPECT_LT(worst, 1e-4);
    EXPECT_GE(lag, 16u);
    EXPECT_LE(lag, 16u + 128u + 256u);
}

// Voiced latency: a tone whose level steps every 100 ms; the output's level steps trail the
// input's by the latency (a waveform correlation could slip by whole periods).
TEST(AutomaticVocalPitchCorrection, VoicedLatency) {
    Fulgor::AutomaticVocalPitchCorrection tuner;
    const double hz = hzOfMidi(57);  // on a note: no correction
    std::vector<float> x(3 * kRate);
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = double(i) / kRate;
        const double level = (int(t * 10.0) % 2) ? 0.5 : 1.0;
        x[i] = float(0.2 * level * std::sin(2 * std::numbers::pi * hz * t));
    }
    const std::vector<float> out = correct(tuner, x, 512);
    auto envelope = [](const std::vector<float>& s) {
        std::vector<float> e(s.size(), 0.0f);
        double sum = 0.0;
        const size_t width = 218;  // one period
        for (size_t i = 0; i < s.size(); ++i) {
            sum += std::fabs(s[i]) - (i >= width ? std::fabs(s[i - width]) : 0.0f);
            e[i] = float(sum / width);
        }
        return e;
    };
    const std::vector<float> ein = envelope(x), eout = envelope(out);
    std::vector<float> din(x.size()), dout(x.size());  // envelope slopes: the level's changes
    for (size_t i = 1; i < x.size(); ++i) din[i] = ein[i] - ein[i - 1], dout[i] = eout[i] - eout[i - 1];
    const size_t lag = bestLag(din, dout, kRate / 2, 2 * kRate - 2048, 1024);
    std::printf("voiced latency at %.0f Hz (period %.0f samples): %zu samples (%.2f ms)\n", hz, kRate / hz, lag,
                1000.0 * double(lag) / kRate);
    EXPECT_GE(lag, 16u);
    EXPECT_LE(lag, size_t(16 + 128 + 2 * kRate / hz));
}

TEST(AutomaticVocalPitchCorrection, StereoSharesTheGrains) {
    Fulgor::AutomaticVocalPitchCorrection tuner;
    const std::vector<float> mono = vowel(452.0, 2.0);
    std::vector<float> stereo(2 * mono.size());
    for (size_t i = 0; i < mono.size(); ++i) stereo[2 * i] = mono[i], stereo[2 * i + 1] = -0.5f * mono[i];
    std::vector<float> out = stereo;
    for (size_t at = 0; at < mono.size(); at += 480)
        tuner.process(out.data() + 2 * at, out.data() + 2 * at, true, unsigned(std::min<size_t>(480, mono.size() - at)));
    std::vector<float> left(mono.size());
    for (size_t i = 0; i < mono.size(); ++i) {
        ASSERT_EQ(out[2 * i + 1], -0.5f * out[2 * i]) << i;
        left[i] = out[2 * i];
    }
    // The pitch is detected on left + right (half the vowel) and corrected like mono.
    EXPECT_LT(std::fabs(cents(fundamental(left, kRate, kRate, 400, 480), 440.0)), 5.0);
}

TEST(AutomaticVocalPitchCorrection, ClampsAndWritesBack) {
    Fulgor::AutomaticVocalPitchCorrection tuner;
    tuner.samplerate = 4000;
    tuner.frequencyOfA = 500.0f;
    tuner.speed = 7;
    tuner.scale = 20;
    float x[64] = {};
    tuner.process(x, x, false, 64);
    EXPECT_EQ(tuner.samplerate.load(), 8000u);
    EXPECT_EQ(tuner.frequencyOfA.load(), 470.0f);
    EXPECT_EQ(tuner.speed.load(), 7);  // acts as EXTREME, kept as set
    EXPECT_EQ(tuner.scale.load(), 13);
    tuner.frequencyOfA = std::numeric_limits<float>::quiet_NaN();
    tuner.scale = -4;
    tuner.samplerate = 1000000;
    tuner.process(x, x, false, 64);
    EXPECT_EQ(tuner.frequencyOfA.load(), 440.0f);
    EXPECT_EQ(tuner.scale.load(), 0);
    EXPECT_EQ(tuner.samplerate.load(), 384000u);

    tuner.reset();
    EXPECT_EQ(tuner.speed.load(), 2);
    EXPECT_EQ(tuner.scale.load(), 0);
    EXPECT_EQ(tuner.samplerate.load(), 384000u);  // kept by reset
}

// A host whose bus runs below 8000 Hz writes that rate before every block: the corrector runs
// as at 8000 Hz instead of restarting each block.
TEST(AutomaticVocalPitchCorrection, OutOfRangeBusRateDoesNotRestartEachBlock) {
    const std::vector<float> x = vowel(hzOfMidi(60.3), 2.0, 8000);
    Fulgor::AutomaticVocalPitchCorrection low, clamped;
    std::vector<float> a(x.size()), b(x.size());
    for (size_t at = 0; at + 160 <= x.size(); at += 160) {
        low.samplerate = 4000;
        clamped.samplerate = 8000;
        low.process(x.data() + at, a.data() + at, false, 160);
        clamped.process(x.data() + at, b.data() + at, false, 160);
    }
    EXPECT_EQ(a, b);
    double energy = 0.0;
    for (size_t i = 8000; i < x.size(); ++i) energy += double(a[i]) * a[i];
    EXPECT_GT(energy, 1.0);
}

TEST(AutomaticVocalPitchCorrection, NonFiniteInputNeitherPoisonsNorHangs) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (float bad : {nan, inf, -inf, 1e30f}) {
        Fulgor::AutomaticVocalPitchCorrection tuner;
        std::vector<float> x = vowel(452.0, 2.0);
        for (size_t i = 20000; i < 30000; i += 5) x[i] = bad;
        const std::vector<float> out = correct(tuner, x, 256);
        for (size_t i = 0; i < out.size(); ++i) {
            if (i >= 19000 && i <= 31000) continue;  // where the bad samples are (finite ones pass)
            ASSERT_TRUE(std::isfinite(out[i]) && std::fabs(out[i]) < 10.0f) << bad << " " << i;
        }
        EXPECT_LT(std::fabs(cents(fundamental(out, kRate, kRate / 2, 400, 480), 440.0)), 5.0) << bad;
    }
}

}  // namespace
