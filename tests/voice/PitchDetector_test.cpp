// The pitch detector: its rate and range arithmetic, silence, and its estimates next to
// aubiopitch (YIN) on tones, sawtooths, vibrato and speech. Synthetic signals are scored against
// the pitch they were built with; speech, which has no such truth, by agreement with aubiopitch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "support/FloatSignals.h"
#include "support/TestData.h"
#include "support/Requirements.h"
#include "voice/PitchDetector.h"

namespace {

constexpr int kRate = 48000;
constexpr int kChunk = 128;  // the corrector analyses 128 frames, then asks for the period
constexpr double kWarmUp = 0.25;

struct Track {
    std::vector<double> time, hz;  // hz 0: unvoiced
};

Track runOurs(const std::vector<float>& x, float rate = kRate) {
    Fulgor::pitchd d;
    Fulgor::init(&d, rate);
    Fulgor::setfrange(&d, 40.0f, 3000.0f);
    Track t;
    for (size_t at = 0; at + kChunk <= x.size(); at += kChunk) {
        Fulgor::analyze(&d, x.data() + at, kChunk);
        Fulgor::getperiod(&d);
        t.time.push_back(double(at + kChunk) / rate);
        t.hz.push_back(d.voiced ? double(d.frequency) : 0.0);
    }
    return t;
}

Track runAubio(const std::vector<float>& x) {
    const std::string dir = fulgortest::makeTempDir("pitch");
    fulgortest::writeFloat32(dir + "/x.f32", x);
    const std::string command = "sox -t f32 -r 48000 -c 1 " + dir + "/x.f32 " + dir + "/x.wav && aubiopitch -i " +
                                dir + "/x.wav -r 48000 -H 128 -B 2048 -p yin -s -50 -u Hz > " + dir + "/x.txt";
    Track t;
    if (fulgortest::runCommand(command) != 0) return t;
    std::istringstream lines(fulgortest::readFile(dir + "/x.txt"));
    double time = 0.0, hz = 0.0;
    while (lines >> time >> hz) {
        t.time.push_back(time);
        t.hz.push_back(hz);
    }
    fulgortest::runCommand("rm -rf " + dir);
    return t;
}

double hzAt(const Track& t, double time) {
    const auto it = std::lower_bound(t.time.begin(), t.time.end(), time);
    return it == t.time.end() ? 0.0 : t.hz[size_t(it - t.time.begin())];
}

double cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

double median(std::vector<double> v) {
    if (v.empty()) return 1e9;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

struct Score {
    double medianCents = 1e9;  // median |error| over voiced frames
    double within50 = 0.0;     // share of frames voiced and within 50 cents
    double delay = 0.0;        // the track's latency that fits best, in seconds
};

// Scores a track against a reference pitch curve at its best-fitting latency (0..40 ms), so
// detectors with different analysis windows compare fairly on moving pitch.
Score score(const Track& t, const std::function<double(double)>& truth, double end) {
    Score best;
    for (double delay = 0.0; delay <= 0.040; delay += 0.002) {
        std::vector<double> errors;
        size_t frames = 0, good = 0;
        for (size_t i = 0; i < t.time.size(); ++i) {
            const double when = t.time[i] - delay;
            if (when < kWarmUp || when > end) continue;
            const double reference = truth(when);
            if (reference <= 0.0) continue;
            ++frames;
            if (t.hz[i] <= 0.0) continue;
            const double e = std::fabs(cents(t.hz[i], reference));
            errors.push_back(e);
            if (e < 50.0) ++good;
        }
        const double m = median(errors), share = frames ? double(good) / double(frames) : 0.0;
        if (share > best.within50 || (share == best.within50 && m < best.medianCents)) best = Score{m, share, delay};
    }
    return best;
}

struct Signal {
    const char* name;
    std::function<double(double)> pitch;  // Hz at time t
    bool sawtooth;
};

std::vector<float> synthesise(const Signal& s, double seconds) {
    std::vector<float> x(size_t(seconds * kRate));
    double phase = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        phase += s.pitch(double(i) / kRate) / kRate;
        phase -= std::floor(phase);
        x[i] = float(s.sawtooth ? 0.4 * (2.0 * phase - 1.0) : 0.4 * std::sin(2.0 * std::numbers::pi * phase));
    }
    return x;
}

TEST(PitchDetector, DecimatesToAbout22kHz) {
    struct Case {
        float rate;
        int decimation;
        float decimatedRate;
    };
    for (const Case& c : {Case{48000, 2, 24000}, Case{8000, 1, 8000}, Case{44100, 2, 22050}, Case{384000, 16, 24000},
                          Case{96000, 4, 24000}}) {
        Fulgor::pitchd d;
        Fulgor::init(&d, c.rate);
        EXPECT_EQ(d.decimation, c.decimation) << c.rate;
        EXPECT_EQ(d.decimatedRate, c.decimatedRate) << c.rate;
        EXPECT_EQ(d.chunkLength, 256 * c.decimation) << c.rate;
    }
}

TEST(PitchDetector, RangeSetsTheLags) {
    struct Case {
        float low, high;
        int minLag, maxLag;
    };
    for (const Case& c : {Case{40, 3000, 8, 503}, Case{100, 600, 40, 240}, Case{200, 250, 60, 120},
                          Case{0, 0, 80, 503}, Case{150, 1400, 17, 160}}) {
        Fulgor::pitchd d;
        Fulgor::init(&d, 48000);
        Fulgor::setfrange(&d, c.low, c.high);
        EXPECT_EQ(d.minLag, c.minLag) << c.low << ".." << c.high;
        EXPECT_EQ(d.maxLag, c.maxLag) << c.low << ".." << c.high;
    }
}

TEST(PitchDetector, SteadyToneSettlesOnItsLag) {
    const Signal tone{"200", [](double) { return 200.0; }, false};
    Fulgor::pitchd d;
    Fulgor::init(&d, kRate);
    Fulgor::setfrange(&d, 40.0f, 3000.0f);
    const std::vector<float> x = synthesise(tone, 1.0);
    for (size_t at = 0; at + kChunk <= x.size(); at += kChunk) {
        Fulgor::analyze(&d, x.data() + at, kChunk);
        Fulgor::getperiod(&d);
    }
    EXPECT_TRUE(d.voiced);
    EXPECT_NEAR(d.lag, 120.0f, 0.05f);
    EXPECT_NEAR(d.note, 55.35f, 0.01f);
}

// Silence scores zero confidence. A voice that stops while its accepted confidence is still high
// stays voiced through 64 misses; once the confidence has decayed below 6 it clears at once.
TEST(PitchDetector, SilenceEndsVoicing) {
    Fulgor::pitchd d;
    Fulgor::init(&d, kRate);
    const std::vector<float> tone = synthesise(Signal{"t", [](double) { return 300.0; }, false}, 0.5);
    for (size_t at = 0; at + kChunk <= tone.size(); at += kChunk) {
        Fulgor::analyze(&d, tone.data() + at, kChunk);
        Fulgor::getperiod(&d);
    }
    ASSERT_TRUE(d.voiced);
    const float acceptedConfidence = d.accepted.confidence;
    ASSERT_GT(acceptedConfidence * std::pow(0.994f, 70.0f), 6.0f);
    const std::vector<float> silence(kChunk, 0.0f);
    int voicedChunks = 0;
    for (int i = 0; i < 200 && d.voiced; ++i) {
        Fulgor::analyze(&d, silence.data(), kChunk);
        Fulgor::getperiod(&d);
        voicedChunks += d.voiced;
    }
    EXPECT_FALSE(d.voiced);
    // The functions forget the tone within a few chunks; then 64 misses run out.
    EXPECT_GE(voicedChunks, 64);
    EXPECT_LE(voicedChunks, 64 + 20);

    Fulgor::pitchd quiet;
    Fulgor::init(&quiet, kRate);
    Fulgor::analyze(&quiet, silence.data(), kChunk);
    Fulgor::getperiod(&quiet);
    EXPECT_FALSE(quiet.voiced);
    EXPECT_EQ(quiet.fastResult.confidence, 0.0f);
    EXPECT_EQ(quiet.slowResult.confidence, 0.0f);
}

TEST(PitchDetector, NonFiniteInputKeepsTheFunctionsFinite) {
    Fulgor::pitchd d;
    Fulgor::init(&d, kRate);
    std::vector<float> x = synthesise(Signal{"t", [](double) { return 250.0; }, false}, 0.5);
    for (size_t i = 1000; i < 3000; i += 7) x[i] = (i & 8) ? NAN : INFINITY;
    for (size_t at = 0; at + kChunk <= x.size(); at += kChunk) {
        Fulgor::analyze(&d, x.data() + at, kChunk);
        Fulgor::getperiod(&d);
    }
    for (float v : d.fastFunction) ASSERT_TRUE(std::isfinite(v));
    for (float v : d.slowFunction) ASSERT_TRUE(std::isfinite(v));
    EXPECT_TRUE(d.voiced);
    EXPECT_NEAR(d.frequency, 250.0f, 1.0f);
}

class AgainstAubio : public ::testing::TestWithParam<Signal> {};

TEST_P(AgainstAubio, SyntheticPitchWithinFiveCents) {
    FULGOR_REQUIRE_TOOLS("aubiopitch", "sox");
    const Signal& s = GetParam();
    const double seconds = 2.0;
    const std::vector<float> x = synthesise(s, seconds);
    const Score ours = score(runOurs(x), s.pitch, seconds - 0.1);
    const Score aubio = score(runAubio(x), s.pitch, seconds - 0.1);
    std::printf("%-10s median |error| ours %.2f / aubio %.2f cents; within 50 cents %.1f%% / %.1f%%; latency %.0f / %.0f ms\n",
                s.name, ours.medianCents, aubio.medianCents, 100 * ours.within50, 100 * aubio.within50,
                1000 * ours.delay, 1000 * aubio.delay);
    EXPECT_LT(ours.medianCents, 5.0);
    EXPECT_GT(ours.within50, 0.97);
}

double vibrato(double t) { return 220.0 * std::exp2(std::sin(2.0 * std::numbers::pi * 5.5 * t) / 12.0); }

INSTANTIATE_TEST_SUITE_P(
    Signals, AgainstAubio,
    ::testing::Values(Signal{"sine110", [](double) { return 110.0; }, false},
                      Signal{"sine220", [](double) { return 220.0; }, false},
                      Signal{"sine440", [](double) { return 440.0; }, false},
                      Signal{"sine880", [](double) { return 880.0; }, false},
                      Signal{"saw100", [](double) { return 100.0; }, true},
                      Signal{"saw300", [](double) { return 300.0; }, true},
                      Signal{"vibrato220", vibrato, false}),
    [](const auto& param) { return std::string(param.param.name); });

// Keeps the frames of a track whose pitch stays within 30 cents over +-2 frames (5 ms): on
// consonants and onsets YIN reports whatever the noise suggests, which is no reference.
Track steadyFrames(Track t) {
    const std::vector<double> hz = t.hz;
    for (size_t i = 0; i < hz.size(); ++i) {
        const bool steady = i >= 2 && i + 2 < hz.size() && hz[i - 2] > 0.0 && hz[i] > 0.0 && hz[i + 2] > 0.0 &&
                            std::fabs(cents(hz[i], hz[i - 2])) < 30.0 && std::fabs(cents(hz[i], hz[i + 2])) < 30.0;
        if (!steady) t.hz[i] = 0.0;
    }
    return t;
}

// Speech has no ground truth: aubiopitch's steady frames stand in for it. Where both detectors
// call a frame voiced they agree within 50 cents on most frames (octave slips and glides make
// the rest), and ours calls most of those frames voiced too.
TEST(PitchDetector, AgreesWithAubioOnSpeech) {
    FULGOR_REQUIRE_TOOLS("aubiopitch", "sox", "espeak-ng");
    const std::string dir = fulgortest::makeTempDir("speech");
    ASSERT_EQ(fulgortest::runCommand("espeak-ng -v en-us -w " + dir +
                                     "/s.wav 'Every cloud has a silver lining, and the early bird catches the worm.'"
                                     " && sox " + dir + "/s.wav -r 48000 -t f32 -c 1 " + dir + "/s.f32"),
              0);
    const std::vector<float> x = fulgortest::readFloat32(dir + "/s.f32");
    fulgortest::runCommand("rm -rf " + dir);
    ASSERT_GT(x.size(), size_t(kRate));
    const Track ours = runOurs(x), aubio = steadyFrames(runAubio(x));
    ASSERT_FALSE(aubio.time.empty());
    const Score s = score(ours, [&aubio](double t) { return hzAt(aubio, t); }, double(x.size()) / kRate);
    size_t aubioVoiced = 0, bothVoiced = 0, agree = 0;
    for (size_t i = 0; i < ours.time.size(); ++i) {
        const double reference = hzAt(aubio, ours.time[i] - s.delay);
        if (reference <= 0.0) continue;
        ++aubioVoiced;
        if (ours.hz[i] <= 0.0) continue;
        ++bothVoiced;
        agree += std::fabs(cents(ours.hz[i], reference)) < 50.0;
    }
    const double agreement = double(agree) / double(bothVoiced), voicing = double(bothVoiced) / double(aubioVoiced);
    std::printf("speech     ours against aubio: median |difference| %.1f cents; within 50 cents on %.1f%% of the "
                "frames both call voiced; ours voiced on %.1f%% of aubio's voiced frames\n",
                s.medianCents, 100 * agreement, 100 * voicing);
    EXPECT_LT(s.medianCents, 25.0);
    EXPECT_GT(agreement, 0.85);
    EXPECT_GT(voicing, 0.9);
}

}  // namespace
