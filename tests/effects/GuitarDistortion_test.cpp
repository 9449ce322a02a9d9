#include "effects/GuitarDistortion.h"

#include "support/FloatSignals.h"
#include "support/TestData.h"
#include "support/Requirements.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Fulgor;

namespace {

// A guitar-like test signal: a decaying 110 Hz tone with harmonics on the left, a steady
// 330 Hz sine on the right.
std::vector<float> testSignal(size_t frames) {
    std::vector<float> out(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / 44100;
        double left = 0;
        for (int h = 1; h <= 8; ++h) left += std::sin(2 * M_PI * 110 * h * t) / h;
        out[2 * i] = static_cast<float>(0.5 * std::exp(-1.5 * t) * left);
        out[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * 330 * t));
    }
    return out;
}

// The chain as the engine documents it, in float64 with numpy and scipy: distortion sound 1
// (row 13, diode, row 14 from the drive, diode at the gain), the five peaks, the bass high-pass
// and treble low-pass (cookbook, Q 0.1) and the Marshall cabinet network. Rows 13 and 14 are
// computed in float32 as the engine computes them.
const char* const ChainModel = R"PY(
import sys, numpy as np
from scipy.signal import lfilter
x = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64).reshape(-1, 2)
drive, gain_db, eq750, bass, treble = (float(v) for v in sys.argv[3:8])
sr = 44100
f = np.float32
def custom(r): return [float(f(r[0])), float(f(r[1])), float(f(r[2]))], [1.0, -float(f(r[3])), -float(f(r[4]))]
def rbj(kind, fc, q=None, octave=None, db=0.0):
    w0 = 2 * np.pi * fc / sr; c = np.cos(w0); s = np.sin(w0)
    if kind == "peak":
        A = 10 ** (db / 40); al = s * np.sinh(np.log(2) / 2 * octave * w0 / s)
        b = [1 + al * A, -2 * c, 1 - al * A]; a = [1 + al / A, -2 * c, 1 - al / A]
    else:
        al = s / (2 * q)
        b = [(1 - c) / 2, 1 - c, (1 - c) / 2] if kind == "lp" else [(1 + c) / 2, -(1 + c), (1 + c) / 2]
        a = [1 + al, -2 * c, 1 - al]
    b = [float(f(v / a[0])) for v in b]; a = [1.0] + [float(f(v / a[0])) for v in a[1:]]
    return b, a
def diode(v, g):
    y = np.clip(v, -2, 2); return g * (0.7409 * y - 0.0602679 * y ** 3)
h = f(np.pi) / f(sr); l = f(1800) * h * h + f(603) * h + f(1)
row13 = [(f(3600) * h * h - f(2)) / l, (f(1800) * h * h - f(603) * h + f(1)) / l, f(63.0957) / l, 0, 0]
m = min(f(1), max(f(0.00001), f(2) * f(drive))); v = f(2) * f(sr)
o = (f(1) - m) * f(100000) + f(4700); t = m * f(100000) * f(2.5e-10)
u = f(1) / (f(0.000001) * o) + f(1) / t; w = (f(1) / (o * f(2.5e-10)) + u) * v
q = f(1) / (t * o * f(0.000001)); den = u * v + q + v * v; k = (f(2) * q - f(2) * v * v) / den
row14 = [(w + q + v * v) / den, k, (q - w + v * v) / den, -k, -(q - u * v + v * v) / den]
marshall = [[4.695, -9.379499, 4.6844997, 1.977, -0.9776], [0.01065, -0.018585, 0.0081105, 1.973, -0.9732],
            [0.4383, -0.8631, 0.42495, 1.907, -0.9091], [1.01985, -2.0025, 0.9835501, 1.667, -0.695],
            [0.1698, 0.01611, 0.0003825, 1.604, -0.643]]
g = 10 ** (gain_db / 20)
log2fdiv = f(1.442695)
widths = [np.log(f(3)) * log2fdiv, np.log(f(3.125)) * log2fdiv, np.log(f(2200) / f(750)) * log2fdiv,
          np.log(f(3)) * log2fdiv, np.log(f(100) / f(33)) * log2fdiv]
out = np.zeros_like(x)
for ch in range(2):
    y = lfilter(*custom(row13), x[:, ch]); y = diode(y, 1.0)
    y = lfilter(*custom(row14), y); y = diode(y, g)
    for fc, wd, db in zip([80, 240, 750, 2200, 6600], widths, [0, 0, eq750, 0, 0]):
        y = lfilter(*rbj("peak", fc, octave=float(wd), db=db), y)
    y = lfilter(*rbj("hp", bass, q=0.1), y)
    y = lfilter(*rbj("lp", treble, q=0.1), y)
    A = lfilter(*custom(marshall[2]), y); B = lfilter(*custom(marshall[3]), y)
    z = lfilter(*custom(marshall[1]), lfilter(*custom(marshall[0]), y))
    out[:, ch] = z + lfilter(*custom(marshall[4]), A + B)
out.astype(np.float64).tofile(sys.argv[2])
)PY";

} // namespace

TEST(GuitarDistortion, DiodeWorkedValues) {
    const std::pair<float, float> rows[] = {{3.0f, 0.99966f}, {0.5f, 0.36292f}, {-3.0f, -0.99966f},
                                            {0.0f, 0.0f}, {std::numeric_limits<float>::quiet_NaN(), -0.99966f}};
    for (auto [x, y] : rows) {
        float v = x;
        diode(&v, 1, 1.0f);
        EXPECT_NEAR(v, y, 1e-5) << x;
    }
    float v[2] = {1.0f, -1.0f};
    diode(v, 2, 2.0f);
    EXPECT_NEAR(v[0], 2 * (0.7409 - 0.0602679), 1e-6);
    EXPECT_NEAR(v[1], -2 * (0.7409 - 0.0602679), 1e-6);
}

// Distortion sound 1, a boosted 750 Hz peak, the tone filters and the Marshall cabinet against
// the float64 model. The engine runs in single precision through recursive filters with poles
// close to the unit circle; after the first half second (the start fades and the filters'
// histories settle) the two agree to better than 60 dB SNR.
TEST(GuitarDistortion, ChainMatchesAFloat64Model) {
    FULGOR_REQUIRE(fulgortest::haveScipy(), "python3 with numpy and scipy");
    const size_t frames = 66150;
    const auto input = testSignal(frames);
    const std::string dir = fulgortest::makeTempDir("guitar_model");
    ASSERT_TRUE(fulgortest::writeFloat32(dir + "/in.f32", input));
    ASSERT_EQ(fulgortest::runPython(ChainModel, {dir + "/in.f32", dir + "/out.f64", "0.4", "-3", "6", "120", "9000"}), 0);
    const std::string bytes = fulgortest::readFile(dir + "/out.f64");
    ASSERT_EQ(bytes.size(), frames * 2 * sizeof(double));
    std::vector<double> reference(frames * 2);
    std::copy_n(bytes.data(), bytes.size(), reinterpret_cast<char*>(reference.data()));

    GuitarDistortion gd(44100);
    gd.enabled = true;
    gd.distortion0 = true;
    gd.marshall = true;
    gd.drive = 0.4f;
    gd.gainDecibel = -3.0f;
    gd.eq750HzDecibel = 6.0f;
    gd.bassFrequency = 120.0f;
    gd.trebleFrequency = 9000.0f;
    auto out = input;
    for (size_t at = 0; at < frames; at += 441) gd.process(out.data() + at * 2, out.data() + at * 2, 441);
    double signal = 0, noise = 0;
    for (size_t i = 22050 * 2; i < frames * 2; ++i) {
        signal += reference[i] * reference[i];
        noise += (out[i] - reference[i]) * (out[i] - reference[i]);
    }
    EXPECT_GT(10 * std::log10(signal / noise), 60.0);
    EXPECT_GT(signal, 1.0); // the chain is audible, not silence
}

// The drive filter stays stable over the whole drive range: its poles inside the unit circle
// (with 2 x drive unlimited, drives above about 0.52 put one outside and the output diverges).
TEST(GuitarDistortion, DriveFilterStaysStable) {
    for (float drive : {0.0f, 0.25f, 0.5f, 0.52f, 0.6f, 0.8f, 1.0f}) {
        for (unsigned int rate : {44100u, 48000u, 96000u}) {
            const DistortionRow r = distortionRow14(drive, rate);
            // Denominator 1 - a1 z^-1 - a2 z^-2 (feedback given as added): stable when
            // |a2| < 1 and |a1| < 1 - a2.
            EXPECT_LT(std::fabs(r.a2), 1.0f) << drive << " " << rate;
            EXPECT_LT(std::fabs(r.a1), 1.0f - r.a2) << drive << " " << rate;
        }
    }
    GuitarDistortion gd(44100);
    gd.enabled = true;
    gd.distortion0 = true;
    gd.drive = 1.0f;
    auto data = testSignal(44100);
    for (size_t at = 0; at < 44100; at += 441) gd.process(data.data() + at * 2, data.data() + at * 2, 441);
    double late = 0;
    for (size_t i = 44100; i < data.size(); ++i) late = std::max(late, double(std::fabs(data[i])));
    EXPECT_GT(late, 0.01);
    EXPECT_LT(late, 2.0);
}

TEST(GuitarDistortion, ClampsAndSwitches) {
    struct Row {
        Parameter<float> GuitarDistortion::*field;
        float set, expected;
    };
    const Row rows[] = {
        {&GuitarDistortion::trebleFrequency, 3000, 6000},  {&GuitarDistortion::trebleFrequency, 30000, 21950},
        {&GuitarDistortion::bassFrequency, 0.5f, 1},       {&GuitarDistortion::bassFrequency, 300, 250},
        {&GuitarDistortion::drive, 2, 1},                  {&GuitarDistortion::drive, -1, 0},
        {&GuitarDistortion::gainDecibel, 40, 24},          {&GuitarDistortion::eq2200HzDecibel, -200, -96},
    };
    for (const auto& row : rows) {
        GuitarDistortion gd(44100);
        gd.enabled = true;
        (gd.*row.field) = row.set;
        std::vector<float> block(128, 0.1f);
        EXPECT_TRUE(gd.process(block.data(), block.data(), 64));
        EXPECT_EQ(float(gd.*row.field), row.expected) << row.set;
    }
    GuitarDistortion gd(44100);
    EXPECT_EQ(float(gd.trebleFrequency), 21950.0f);
}

// A 5000-frame block runs in chunks of 1250, 1875 and 1875 frames: the same as those three
// blocks given one by one.
TEST(GuitarDistortion, LongBlocksRunInHalvedChunks) {
    auto configure = [](GuitarDistortion& gd) {
        gd.enabled = true;
        gd.distortion1 = true;
        gd.vtwin = true;
        gd.ada = true;
        gd.drive = 0.3f;
    };
    GuitarDistortion whole(44100), parts(44100);
    configure(whole);
    configure(parts);
    const auto input = testSignal(64 + 5000);
    auto a = input, b = input;
    whole.process(a.data(), a.data(), 64);
    parts.process(b.data(), b.data(), 64);
    whole.process(a.data() + 128, a.data() + 128, 5000);
    unsigned int at = 64;
    for (unsigned int n : {1250u, 1875u, 1875u}) {
        parts.process(b.data() + 2 * at, b.data() + 2 * at, n);
        at += n;
    }
    EXPECT_EQ(a, b);
}

// Disabled: the block fades out over its last 16 frames to the dry input; the next block is a
// plain copy that returns true. Every switch off but enabled: the neutral tone filters only.
TEST(GuitarDistortion, StopFadeThenCopy) {
    GuitarDistortion gd(44100);
    gd.enabled = true;
    gd.distortion0 = true;
    gd.gainDecibel = -20.0f;
    const auto input = testSignal(2048);
    auto data = input;
    ASSERT_TRUE(gd.process(data.data(), data.data(), 1024));
    gd.enabled = false;
    std::vector<float> tail(input.begin() + 2048, input.end()), out(2048);
    ASSERT_TRUE(gd.process(tail.data(), out.data(), 1024));
    EXPECT_NE(out[2 * 1000], tail[2 * 1000]);
    std::vector<float> copy(2048, 9.0f);
    EXPECT_TRUE(gd.process(tail.data(), copy.data(), 1024));
    EXPECT_EQ(copy, tail);
    EXPECT_TRUE(gd.process(tail.data(), tail.data(), 0));
    EXPECT_FALSE(gd.process(nullptr, tail.data(), 16));
}
