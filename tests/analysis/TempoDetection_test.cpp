// The offline analyzer's tempo, noise handling and beat grid on material made in the test process
// (loops of SyntheticLoop.h, noise made here), fed straight to the analyzer: no files but the few
// that `aubio tempo` reads. The full sweeps and the hour-long loops run in the Release build; the
// sanitizer builds run a tempo every 20 BPM, one aubio comparison and a minute instead of an hour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "StyleSongs.h"
#include "SyntheticLoop.h"
#include "analysis/Analyzer.h"
#include "support/PcmCompare.h"
#include "support/Requirements.h"
#include "support/TestData.h"
#include "support/TestDataCache.h"

namespace {

using namespace analysistest;

constexpr unsigned kRate = 44100;
constexpr double kLoopSeconds = 30.0;
// The range `tonweave-host analyze` asks for.
constexpr float kBpmLow = 60.0f, kBpmHigh = 200.0f;

struct Analysed {
    double truth;  // the loop's tempo as rendered
    float bpm;
};

Analysed analyseTempo(const LoopRecipe& recipe, double seconds = kLoopSeconds, unsigned rate = kRate) {
    SyntheticLoop loop(recipe, rate);
    auto analyzer = analyseStream([&loop](float* stereo, std::size_t frames) { loop.render(stereo, frames); }, rate,
                                  seconds);
    analyzer->makeResults(kBpmLow, kBpmHigh, 0, 0, false, 0, false, false, false);
    return {loop.tempo(), analyzer->bpm};
}

// From `from` to `to` in steps; every 20 BPM in the sanitizer builds.
std::vector<double> tempos(double from, double to, double step) {
    const double stride = fulgortest::sanitizedBuild() ? std::fmax(step, 20.0) : step;
    std::vector<double> out;
    for (int i = 0; from + i * stride <= to + 1e-9; ++i) out.push_back(from + i * stride);
    return out;
}

struct Sweep {
    const char* name;
    Drums drums;
    bool bassAndChords;
    double step;
};

// Four-on-the-floor loops every 0.5 BPM, alone and with a bass and chords; backbeats (kick on 1
// and 3, snare on 2 and 4, hats on every eighth) every 2.5 BPM. All are read at their own tempo:
// 150 to 200 BPM too, where the kick or the snare falls on every beat, and 60 to 75, where the
// hats between the beats are far weaker than the beats.
const Sweep kSweeps[] = {
    {"FourOnTheFloor", Drums::FourOnTheFloor, false, 0.5},
    {"FourOnTheFloorBassChords", Drums::FourOnTheFloor, true, 0.5},
    {"Backbeat", Drums::Backbeat, false, 2.5},
    {"BackbeatBassChords", Drums::Backbeat, true, 2.5},
};

class TempoSweep : public testing::TestWithParam<Sweep> {};

TEST_P(TempoSweep, EveryTempoFrom60To200WithinHalfABpm) {
    const Sweep& sweep = GetParam();
    std::ostringstream wrong;
    int failures = 0, count = 0;
    for (double bpm : tempos(60.0, 200.0, sweep.step)) {
        LoopRecipe recipe;
        recipe.bpm = bpm;
        recipe.drums = sweep.drums;
        recipe.bassAndChords = sweep.bassAndChords;
        recipe.tonic = int(bpm * 2.0) % 12;
        recipe.seed = unsigned(bpm * 2.0);
        // The sanitizer builds' whole tempos need no more than 15 seconds.
        const Analysed result = analyseTempo(recipe, fulgortest::sanitizedBuild() ? 15.0 : kLoopSeconds);
        ++count;
        if (std::fabs(result.bpm - result.truth) <= 0.5) continue;
        ++failures;
        wrong << "  " << result.truth << " BPM read as " << result.bpm << "\n";
    }
    EXPECT_EQ(failures, 0) << failures << " of " << count << " loops wrong:\n" << wrong.str();
}

INSTANTIATE_TEST_SUITE_P(Loops, TempoSweep, testing::ValuesIn(kSweeps),
                         [](const testing::TestParamInfo<Sweep>& sweep) { return std::string(sweep.param.name); });

// Hits only on every other beat (a kick on 1 and 3 and nothing else) make both octaves as good:
// the slower one is reported when it lies in the range, the tempo itself when its half does not.
TEST(TempoOctave, HitsOnEveryOtherBeatAreReadAtTheSlowerOctave) {
    struct Case {
        double bpm, expected;
    };
    for (const Case& c : {Case{80, 80}, Case{110, 110}, Case{118.5, 118.5}, Case{124, 62}, Case{150, 75},
                          Case{174, 87}, Case{196.5, 98.25}}) {
        LoopRecipe recipe;
        recipe.bpm = c.bpm;
        recipe.drums = Drums::KickOnOneAndThree;
        const Analysed result = analyseTempo(recipe);
        EXPECT_NEAR(result.bpm, c.expected * result.truth / c.bpm, 0.5) << c.bpm << " BPM";
    }
}

struct KickAndHats {
    double bpm, hatLevel;
    bool smallRoom, kickClick;
};

Analysed analyseKickAndHats(const KickAndHats& c, double seconds) {
    LoopRecipe recipe;
    recipe.bpm = c.bpm;
    recipe.drums = Drums::KickAndHats;
    recipe.hatLevel = c.hatLevel;
    recipe.smallRoom = c.smallRoom;
    recipe.kickClick = c.kickClick;
    recipe.seed = unsigned(c.bpm);
    return analyseTempo(recipe, seconds);
}

std::string describe(const KickAndHats& c) {
    std::ostringstream text;
    text << c.bpm << " BPM, hat at " << c.hatLevel << " of the kick" << (c.smallRoom ? ", small room" : "")
         << (c.kickClick ? ", kick with a click" : "");
    return text.str();
}

// A low sine kick on every beat and a short high hat between the beats is read at the kick's
// tempo, not at the hats' (twice as fast), with the hat at a fifth, a third and half of the
// kick's peak, with and without a small room, the kick with and without a click. 15 seconds
// hold 20 to 35 beats, enough for the analyzer. The sanitizer builds run four of the rows.
TEST(TempoOctave, KickOnEveryBeatWithHatsBetweenIsReadAtTheKicksTempo) {
    std::vector<KickAndHats> cases;
    for (double bpm = 80.0; bpm <= 140.0; bpm += 2.0)
        for (double hatLevel : {0.2, 1.0 / 3.0, 0.5})
            for (bool smallRoom : {false, true})
                for (bool kickClick : {false, true}) cases.push_back({bpm, hatLevel, smallRoom, kickClick});
    if (fulgortest::sanitizedBuild())
        cases = {{80, 0.2, false, true}, {100, 1.0 / 3.0, true, false}, {120, 0.5, true, true},
                 {140, 0.5, false, false}};
    std::ostringstream wrong;
    int failures = 0;
    double worst = 0.0;
    for (const KickAndHats& c : cases) {
        const Analysed result = analyseKickAndHats(c, 15.0);
        const double error = std::fabs(result.bpm - result.truth);
        worst = std::fmax(worst, error);
        if (error <= 0.5) continue;
        ++failures;
        wrong << "  " << describe(c) << ": read as " << result.bpm << "\n";
    }
    EXPECT_EQ(failures, 0) << failures << " of " << cases.size() << " loops wrong (worst " << worst << " BPM):\n"
                           << wrong.str();
}

// The same over the rest of the range the tool searches, with the loudest hats: below 80 BPM
// the hats' tempo lies in 75..150 where an ambiguous octave would stay, above 140 the kick's tempo
// is the faster reading.
TEST(TempoOctave, KickAndHatsOverTheWholeRange) {
    std::vector<KickAndHats> cases;
    for (double bpm : {60.0, 66.0, 72.0, 78.0, 142.0, 148.0, 154.0, 160.0, 166.0, 172.0, 178.0, 184.0, 190.0, 196.0})
        for (bool smallRoom : {false, true}) cases.push_back({bpm, 0.5, smallRoom, !smallRoom});
    if (fulgortest::sanitizedBuild()) cases = {cases[1], cases[20]};
    for (const KickAndHats& c : cases) {
        const Analysed result = analyseKickAndHats(c, 20.0);
        EXPECT_NEAR(result.bpm, result.truth, 0.5) << describe(c);
    }
}

// Loops made with sox alone (make_kick_hats_loop.sh), the way the kick-and-hats loops above are
// made in the process: the hat is sox's white noise through its high-pass and its small room is
// sox's reverb, which lifts the hats' peaks more than the kick's. With the hat at half the kick's
// peak, these loops were read at twice their tempo (by the hats' peaks) at 82 to 98 BPM. Each
// file is made once per build tree. The sanitizer builds run two of them.
TEST(TempoOctave, SoxMadeKickAndHatsAreReadAtTheKicksTempo) {
    FULGOR_REQUIRE_TOOLS("sox");
    const std::string script = fulgortest::sourceDir() + "/tests/analysis/make_kick_hats_loop.sh";
    const std::string scriptText = fulgortest::readFile(script);
    ASSERT_FALSE(scriptText.empty());
    struct Case {
        int bpm;
        double hatLevel;
        int click;
    };
    std::vector<Case> cases = {{82, 0.5, 0}, {86, 0.5, 1}, {90, 0.5, 0}, {94, 0.5, 1}, {98, 0.5, 0},
                               {86, 1.0 / 3.0, 0}, {96, 1.0 / 3.0, 1}};
    if (fulgortest::sanitizedBuild()) cases = {cases[1], cases[3]};
    constexpr int kSeconds = 15;
    for (const Case& c : cases) {
        std::ostringstream arguments;
        arguments << c.bpm << " " << c.hatLevel << " " << c.click << " 1 " << kSeconds;
        const std::string name = "kick-hats-" + std::to_string(c.bpm) + "-" + std::to_string(int(c.hatLevel * 100)) +
                                 "-" + std::to_string(c.click) + ".raw";
        const std::string path = fulgortest::cachedTestFile(
            name, fulgortest::textDigest(scriptText) + " " + arguments.str(), [&](const std::string& to) {
                return fulgortest::runCommand("bash '" + script + "' " + arguments.str() + " '" + to + "'") == 0;
            });
        ASSERT_FALSE(path.empty()) << name;
        const std::string bytes = fulgortest::readFile(path);
        std::vector<float> stereo(bytes.size() / 2);
        for (std::size_t i = 0; i < stereo.size(); ++i) {
            const auto low = static_cast<unsigned char>(bytes[2 * i]);
            const auto high = static_cast<unsigned char>(bytes[2 * i + 1]);
            stereo[i] = float(std::int16_t(std::uint16_t(low | high << 8))) / 32768.0f;
        }
        std::size_t at = 0;
        auto analyzer = analyseStream(
            [&](float* block, std::size_t frames) {
                std::copy_n(stereo.begin() + std::ptrdiff_t(2 * at), 2 * frames, block);
                at += frames;
            },
            kRate, double(stereo.size() / 2) / kRate);
        analyzer->makeResults(kBpmLow, kBpmHigh, 0, 0, false, 0, false, false, false);
        const double truth = 2646000.0 / std::round(2646000.0 / c.bpm);  // whole samples per beat
        EXPECT_NEAR(analyzer->bpm, truth, 0.5) << name;
    }
}

// Length, level, sample rate and lead-in do not move the tempo.
TEST(TempoOctave, LengthLevelRateAndLeadIn) {
    struct Case {
        double bpm, seconds, peakDb, leadIn;
        unsigned rate;
        Drums drums;
        bool bassAndChords;
    };
    const Case cases[] = {
        {152.5, 12, -1, 0.0, 44100, Drums::FourOnTheFloor, false}, {67.5, 45, -20, 0.4, 48000, Drums::Backbeat, true},
        {104.5, 90, -40, 1.3, 48000, Drums::FourOnTheFloor, true}, {144, 150, -6, 0.0, 44100, Drums::Backbeat, false},
        {189.5, 30, -30, 0.7, 22050, Drums::FourOnTheFloor, true}, {72.5, 60, -1, 0.1, 44100, Drums::FourOnTheFloor, false},
    };
    for (const Case& c : cases) {
        LoopRecipe recipe;
        recipe.bpm = c.bpm;
        recipe.peakDb = c.peakDb;
        recipe.leadInSeconds = c.leadIn;
        recipe.drums = c.drums;
        recipe.bassAndChords = c.bassAndChords;
        const Analysed result = analyseTempo(recipe, c.seconds, c.rate);
        EXPECT_NEAR(result.bpm, result.truth, 0.5)
            << c.bpm << " BPM, " << c.seconds << " s at " << c.peakDb << " dBFS, " << c.rate << " Hz";
    }
}

// 16-bit PCM WAV, stereo.
bool writeWav(const std::string& path, const std::vector<float>& stereo, unsigned rate) {
    std::vector<int16_t> samples(stereo.size());
    for (size_t i = 0; i < stereo.size(); i++)
        samples[i] = std::int16_t(std::lround(std::fmax(-1.0f, std::fmin(1.0f, stereo[i])) * 32767.0f));
    return fulgortest::writeWav16(path, samples, 2, rate);
}

// The beats `aubio beat` finds in a sample of the sweep lie the analyzer's beat apart: their
// typical interval is the analyzer's beat within 1 % (at whichever octave aubio's tracker keeps).
TEST(TempoOctave, AgreesWithAubioBeats) {
    FULGOR_REQUIRE_TOOLS("aubio");
    const std::string generator = fulgortest::readFile(fulgortest::sourceDir() + "/tests/analysis/SyntheticLoop.cpp");
    struct Case {
        double bpm;
        Drums drums;
        bool bassAndChords;
    };
    std::vector<Case> cases = {{96.5, Drums::Backbeat, false}, {128, Drums::FourOnTheFloor, true},
                               {144.5, Drums::FourOnTheFloor, false}, {165, Drums::FourOnTheFloor, true},
                               {187.5, Drums::Backbeat, true}};
    if (fulgortest::sanitizedBuild()) cases.resize(1);
    for (const Case& c : cases) {
        LoopRecipe recipe;
        recipe.bpm = c.bpm;
        recipe.drums = c.drums;
        recipe.bassAndChords = c.bassAndChords;
        const std::string name = "loop-" + std::to_string(c.bpm) + "-" + std::to_string(int(c.drums)) +
                                 (c.bassAndChords ? "-bass-" : "-") + std::to_string(int(kLoopSeconds)) + "s.wav";
        const std::string path =
            fulgortest::cachedTestFile(name, fulgortest::textDigest(generator) + name, [&](const std::string& to) {
                SyntheticLoop loop(recipe, kRate);
                std::vector<float> stereo(2 * std::size_t(kLoopSeconds * kRate));
                loop.render(stereo.data(), stereo.size() / 2);
                return writeWav(to, stereo, kRate);
            });
        ASSERT_FALSE(path.empty());
        const std::string beatsFile = fulgortest::makeTempDir("aubio-beats") + "/beats.txt";
        ASSERT_EQ(fulgortest::runCommand("aubio beat -i '" + path + "' > '" + beatsFile + "' 2>/dev/null"), 0);
        std::istringstream lines(fulgortest::readFile(beatsFile));
        std::vector<double> beats, intervals;
        for (double t; lines >> t;) beats.push_back(t);
        for (std::size_t i = 1; i < beats.size(); ++i) intervals.push_back(beats[i] - beats[i - 1]);
        ASSERT_GE(intervals.size(), 8u) << c.bpm;
        // The mean of the intervals within 20 % of the median: aubio's beats fall on its hops
        // of 512 samples, and a missed or doubled beat must not count.
        std::vector<double> sorted = intervals;
        std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
        const double median = sorted[sorted.size() / 2];
        double sum = 0.0;
        int kept = 0;
        for (double interval : intervals)
            if (std::fabs(interval / median - 1.0) < 0.2) sum += interval, ++kept;
        double aubio = 60.0 * kept / sum;
        const Analysed ours = analyseTempo(recipe);
        EXPECT_NEAR(ours.bpm, ours.truth, 0.5) << c.bpm;
        while (aubio < 0.75 * ours.bpm) aubio *= 2.0;
        while (aubio > 1.5 * ours.bpm) aubio /= 2.0;
        EXPECT_NEAR(aubio, ours.bpm, 0.01 * ours.bpm) << "aubio's beats in the " << c.bpm << " BPM loop";
    }
}

// Pink noise by Paul Kellet's filter of white noise.
class PinkNoise {
public:
    explicit PinkNoise(unsigned seed) : random(seed), white(0.0f, 1.0f) {}
    float next() {
        const double w = white(random);
        b[0] = 0.99886 * b[0] + w * 0.0555179;
        b[1] = 0.99332 * b[1] + w * 0.0750759;
        b[2] = 0.96900 * b[2] + w * 0.1538520;
        b[3] = 0.86650 * b[3] + w * 0.3104856;
        b[4] = 0.55000 * b[4] + w * 0.5329522;
        b[5] = -0.7616 * b[5] - w * 0.0168980;
        const double pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
        b[6] = w * 0.115926;
        return float(0.08 * pink);
    }

private:
    std::mt19937 random;
    std::normal_distribution<float> white;
    double b[7] = {};
};

// Audio without an onset above its noise floor has no tempo and no key, as silence has none:
// full-scale white and pink noise of 1 to 30 seconds, dither at -90 dBFS, +-1 LSB.
TEST(TempoNoise, NoiseHasNoTempoAndNoKey) {
    using Fill = std::function<void(float*, std::size_t)>;
    struct Case {
        std::string name;
        double seconds;
        Fill fill;
    };
    std::mt19937 random(11);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::uniform_int_distribution<int> lsb(-1, 1);
    PinkNoise pink(12);
    const Fill white = [&](float* s, std::size_t n) {
        for (std::size_t i = 0; i < 2 * n; ++i) s[i] = 0.95f * uniform(random);
    };
    const Fill pinkMono = [&](float* s, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) s[2 * i] = s[2 * i + 1] = pink.next();
    };
    const Fill dither = [&](float* s, std::size_t n) {  // triangular, peak -90 dBFS
        for (std::size_t i = 0; i < 2 * n; ++i) s[i] = 0.5f * (uniform(random) + uniform(random)) * 3.1623e-5f;
    };
    const Fill oneLsb = [&](float* s, std::size_t n) {
        for (std::size_t i = 0; i < 2 * n; ++i) s[i] = float(lsb(random)) / 32768.0f;
    };
    std::vector<Case> cases;
    for (double seconds : {1.0, 5.0, 30.0}) {
        cases.push_back({"white noise", seconds, white});
        cases.push_back({"pink noise", seconds, pinkMono});
    }
    cases.push_back({"dither at -90 dBFS", 10.0, dither});
    cases.push_back({"+-1 LSB", 10.0, oneLsb});
    for (const Case& c : cases) {
        auto analyzer = analyseStream(c.fill, kRate, c.seconds);
        analyzer->makeResults(kBpmLow, kBpmHigh, 0, 0, true, 0, true, true, true);
        EXPECT_EQ(analyzer->bpm, 0.0f) << c.name << ", " << c.seconds << " s";
        EXPECT_EQ(analyzer->keyIndex, -1) << c.name << ", " << c.seconds << " s";
    }
}

// A chord held from the first sample has no onset, but its pitch classes stand out: no tempo,
// and its key (A minor, from a sawtooth triad A C E).
TEST(TempoNoise, HeldChordWithoutOnsetsKeepsItsKey) {
    std::size_t t = 0;
    auto analyzer = analyseStream(
        [&t](float* stereo, std::size_t frames) {
            for (std::size_t i = 0; i < frames; ++i, ++t) {
                double v = 0.0;
                for (double note : {57.0, 60.0, 64.0})
                    for (int h = 1; h <= 8; ++h)
                        v += 0.1 / h * std::sin(2.0 * std::numbers::pi * h * 440.0 * std::exp2((note - 69.0) / 12.0) *
                                                double(t) / kRate);
                stereo[2 * i] = stereo[2 * i + 1] = float(v);
            }
        },
        kRate, 10.0);
    analyzer->makeResults(kBpmLow, kBpmHigh, 0, 0, false, 0, false, false, true);
    EXPECT_EQ(analyzer->bpm, 0.0f);
    EXPECT_EQ(analyzer->keyIndex, 12);
}

// The peak normalisation that lets a quiet loop be read stays: a loop at -30 dBFS (and one at
// -60) keeps its tempo and its key, with or without pink noise 30 dB under the loop.
TEST(TempoNoise, QuietLoopsKeepTheirTempoAndKey) {
    for (double peakDb : {-30.0, -60.0}) {
        for (bool noisy : {false, true}) {
            LoopRecipe recipe;
            recipe.bpm = 126.5;
            recipe.bassAndChords = true;
            recipe.tonic = 3;  // C major
            recipe.peakDb = peakDb;
            SyntheticLoop loop(recipe, kRate);
            PinkNoise pink(5);
            const float noise = float(std::pow(10.0, (peakDb - 30.0) / 20.0));
            auto analyzer = analyseStream(
                [&](float* stereo, std::size_t frames) {
                    loop.render(stereo, frames);
                    if (noisy)
                        for (std::size_t i = 0; i < 2 * frames; ++i) stereo[i] += noise * pink.next();
                },
                kRate, kLoopSeconds);
            analyzer->makeResults(kBpmLow, kBpmHigh, 0, 0, false, 0, false, false, true);
            EXPECT_NEAR(analyzer->bpm, loop.tempo(), 0.5) << peakDb << " dBFS" << (noisy ? " with noise" : "");
            EXPECT_EQ(analyzer->keyIndex, 3) << peakDb << " dBFS" << (noisy ? " with noise" : "");
        }
    }
}

// A loop repeated for an hour finds its first downbeat as the same loop repeated for 5 minutes
// does. Its tempo is a hair off the round value the analysis reports (as a loop whose bar was
// rounded to whole samples is), so over the hour its beats drift several points against a grid
// laid from the first one. The sanitizer builds run a minute.
TEST(Beatgrid, HourLongLoopsFindTheFirstDownbeat) {
    struct Case {
        double bpm, minutes, leadIn;
        Drums drums;
        bool bassAndChords;
        unsigned rate;
    };
    const Case cases[] = {
        {127.999, 5, 0.25, Drums::FourOnTheFloor, true, 44100},
        {127.999, 60, 0.25, Drums::FourOnTheFloor, true, 44100},
        {174.0012, 60, 0.61, Drums::Backbeat, false, 48000},
    };
    for (const Case& c : cases) {
        const double minutes = fulgortest::sanitizedBuild() ? 1.0 : c.minutes;
        LoopRecipe recipe;
        recipe.bpm = c.bpm;
        recipe.leadInSeconds = c.leadIn;
        recipe.drums = c.drums;
        recipe.bassAndChords = c.bassAndChords;
        SyntheticLoop loop(recipe, c.rate);
        auto analyzer = analyseStream([&loop](float* stereo, std::size_t frames) { loop.render(stereo, frames); },
                                      c.rate, 60.0 * minutes);
        analyzer->makeResults(kBpmLow, kBpmHigh, 0, 0, true, 0, false, false, false);
        EXPECT_NEAR(analyzer->bpm, loop.tempo(), 0.05) << c.bpm << " BPM, " << minutes << " minutes";
        EXPECT_NEAR(analyzer->beatgridStartMs, loop.firstDownbeatMs(), 10.0) << c.bpm << " BPM, " << minutes
                                                                             << " minutes";
    }
}

// The grid starts at the music's first beat: a loop that begins on its first downbeat at 0 ms
// gets 0 (drums alone, with bass and chords, the kick and hats), and the same loop after 0.4 s
// of silence gets 400 ms (which shows that a grid was found at all). The sanitizer builds run
// 105 BPM with bass and chords and with the kick and hats.
TEST(Beatgrid, FirstBeatAtTheStartOfTheTrack) {
    struct Material {
        const char* name;
        Drums drums;
        bool bassAndChords;
    };
    const Material materials[] = {
        {"four on the floor", Drums::FourOnTheFloor, false},
        {"four on the floor with bass and chords", Drums::FourOnTheFloor, true},
        {"backbeat", Drums::Backbeat, false},
        {"kick and hats", Drums::KickAndHats, false},
    };
    const std::vector<double> bpms =
        fulgortest::sanitizedBuild() ? std::vector<double>{105.0} : std::vector<double>{90, 100, 105, 120, 140};
    for (const Material& m : materials) {
        if (fulgortest::sanitizedBuild() && !m.bassAndChords && m.drums != Drums::KickAndHats) continue;
        for (double bpm : bpms) {
            for (double leadIn : {0.0, 0.4}) {
                LoopRecipe recipe;
                recipe.bpm = bpm;
                recipe.drums = m.drums;
                recipe.bassAndChords = m.bassAndChords;
                recipe.tonic = 6;  // E flat
                recipe.leadInSeconds = leadIn;
                recipe.seed = unsigned(bpm * 2.0);
                SyntheticLoop loop(recipe, kRate);
                auto analyzer = analyseStream(
                    [&loop](float* stereo, std::size_t frames) { loop.render(stereo, frames); }, kRate, 20.0);
                analyzer->makeResults(kBpmLow, kBpmHigh, 0, 0, true, 0, false, false, false);
                EXPECT_NEAR(analyzer->beatgridStartMs, loop.firstDownbeatMs(), 10.0)
                    << m.name << " at " << bpm << " BPM, first beat at " << loop.firstDownbeatMs() << " ms";
            }
        }
    }
}

// Songs with drums, bass, chords and plucks (StyleSongs.h), made in the process and with sox: a
// pickup of a snare, two snares or a soft hat in the silence before the first downbeat leaves
// the grid on that downbeat, and a clap on 2 and 4 with no body below 1 kHz, over a kick on 1
// and 3 or alone over hats, keeps the song's tempo: above 150 BPM too, where the clap stands at
// 0.3 to 0.45 of the kick on 1 (the bass and chords enter with it), over a held bass whose low
// band ripples, and under the chords' partials at 2 kHz. (Such songs after silence get their grid
// from the music's first hits: see DrawnBackbeatsAfterSilence... below.) The full table over
// 60..180 BPM is printed by analysis_style_table; the sanitizer builds run one song of each kind,
// made in the process.
TEST(StyleSongs, PickupsAndBrightBackbeats) {
    struct Case {
        const char* style;
        double bpm;
        SongStart start;
        bool sox;
    };
    std::vector<Case> cases;
    for (const char* style : {"four", "nodrums"})
        for (double bpm : {60.0, 95.0, 130.0, 165.0})
            for (SongStart start : {SongStart::PickupSnare, SongStart::PickupTwoSnares, SongStart::PickupSoftHat})
                cases.push_back({style, bpm, start, false});
    for (double bpm : {120.0, 150.0, 180.0}) cases.push_back({"rock", bpm, SongStart::PickupTwoSnares, false});
    for (double bpm : {120.0, 130.0, 140.0, 145.0}) {
        cases.push_back({"kickclap", bpm, SongStart::AtZero, false});
        cases.push_back({"hatsclap", bpm - 5.0, SongStart::AtZero, false});
    }
    cases.push_back({"four", 100.0, SongStart::PickupSnare, true});
    cases.push_back({"four", 150.0, SongStart::PickupTwoSnares, true});
    cases.push_back({"kickclap", 140.0, SongStart::AtZero, true});
    for (double bpm : {160.0, 170.0, 180.0}) cases.push_back({"kickclap", bpm, SongStart::AtZero, false});
    for (double bpm : {150.0, 165.0, 180.0}) cases.push_back({"kickclap", bpm, SongStart::AtZero, true});
    for (double bpm : {125.0, 140.0, 145.0}) cases.push_back({"hatsclap", bpm, SongStart::AtZero, true});
    if (fulgortest::sanitizedBuild()) cases = {cases[1], cases[30]};
    const bool haveSox = fulgortest::missingTools({"sox"}).empty();
    std::ostringstream wrong;
    for (const Case& c : cases) {
        if (c.sox && !haveSox) continue;
        const auto style = std::find_if(songStyles().begin(), songStyles().end(),
                                        [&](const SongStyle& s) { return std::string(s.name) == c.style; });
        ASSERT_NE(style, songStyles().end());
        const SongCase song{*style, c.bpm, c.start, 20.0};
        const SongReading r = c.sox ? readSoxSong(song) : readOwnSong(song);
        if (r.tempoRight() && r.gridRight()) continue;
        wrong << "  " << (c.sox ? "sox " : "") << c.style << " at " << c.bpm << " BPM, " << startName(c.start)
              << ": tempo " << r.bpm << " of " << r.truth << ", grid " << r.gridMs << " ms, downbeat " << r.downbeatMs
              << " ms\n";
    }
    EXPECT_TRUE(wrong.str().empty()) << wrong.str();
    if (!haveSox && fulgortest::ciRun()) ADD_FAILURE() << "sox is missing";
}

// Hats on every eighth and a clap on 2 and 4 with no kick keep their tempo at every quarter BPM
// around 120 and at the tempos of 118..147 where they read at half of it or more than half a
// percent off. At 120 BPM a beat is 75 points and every bar falls on the points alike; at half
// the tempo the downbeats (with the bass) and the claps add up to about the same, and the two
// runs of the histogram may read the beat a little apart. Tempo only (the grid of such songs after
// silence: see DrawnBackbeatsAfterSilence... below). The sanitizer builds run 120 BPM from 0 ms.
TEST(StyleSongs, HatsAndClapKeepTheirTempoAtFineSteps) {
    struct Case {
        double bpm;
        SongStart start;
    };
    std::vector<Case> cases;
    for (double bpm = 119.0; bpm <= 121.0; bpm += 0.25)
        for (SongStart start : {SongStart::AtZero, SongStart::AfterSilence}) cases.push_back({bpm, start});
    for (double bpm : {118.5, 126.0, 131.5, 138.0, 142.0, 146.25}) cases.push_back({bpm, SongStart::AtZero});
    for (double bpm : {124.0, 129.5, 139.75}) cases.push_back({bpm, SongStart::AfterSilence});
    cases.push_back({136.0, SongStart::PickupSnare});
    if (fulgortest::sanitizedBuild()) cases = {{120.0, SongStart::AtZero}};
    const auto style = std::find_if(songStyles().begin(), songStyles().end(),
                                    [](const SongStyle& s) { return std::string(s.name) == "hatsclap"; });
    ASSERT_NE(style, songStyles().end());
    std::ostringstream wrong;
    for (const Case& c : cases) {
        const SongReading r = readOwnSong({*style, c.bpm, c.start, 20.0});
        if (!r.tempoRight()) wrong << "  " << c.bpm << " BPM, " << startName(c.start) << ": " << r.bpm << "\n";
    }
    EXPECT_TRUE(wrong.str().empty()) << wrong.str();
}

// Backbeats (a snare or a clap on 2 and 4, or a snare on 3) whose drums are drawn at random
// (StyleSongs.h: each drum's timbre, level, tuning and decay, swing, a few milliseconds of drift,
// a fill), after 0.3 to 1 s of silence and a beat, with and without a pickup, at tempos drawn
// from 65..145 BPM: their bars start on the first downbeat (within 25 ms, modulo a bar of the
// tempo read, which must be the song's or an octave of it). A drifting beat or a tempo read a
// fraction of a percent off breaks the chains of onsets the grid is found by, and long kicks and
// bass notes leave none to chain: the grid is then the one the music's first hits fall on. (A
// chain found many beats into the music may still lose its way back to the first downbeat: see
// analysis_style_table.) The sanitizer builds run two songs.
TEST(StyleSongs, DrawnBackbeatsAfterSilenceStartTheirBarsOnTheFirstDownbeat) {
    const SongStart starts[] = {SongStart::AfterSilence, SongStart::PickupSnare, SongStart::PickupTwoSnares,
                                SongStart::PickupSoftHat};
    std::mt19937 draw(20261216u);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<SongCase> songs;
    for (const SongStyle& style : songStyles()) {
        // Drums alone (hats and a clap) have nothing on their downbeats: a pickup a beat before
        // the first one sounds like the clap on 4 of a bar before it (see
        // HatsAndClapAloneStartOnTheFirstDownbeat for their start after silence).
        if (style.drums == Drums::None || style.drums == Drums::FourOnTheFloor || !style.bassAndChords) continue;
        for (int k = 0; k < 4; ++k) {
            SongCase song{style, std::round((65.0 + 80.0 * unit(draw)) * 100.0) / 100.0, starts[k], 20.0};
            song.soundSeed = 1u + unsigned(draw() % 1000000u);
            song.leadInMs = std::round(300.0 + 700.0 * unit(draw) + 60000.0 / song.bpm);
            songs.push_back(song);
        }
    }
    if (fulgortest::sanitizedBuild()) songs = {songs[2], songs[13]};
    std::ostringstream wrong;
    for (const SongCase& song : songs) {
        const SongReading r = readOwnSong(song);
        const double octave = std::exp2(std::round(std::log2(double(r.bpm) / r.truth)));
        const double bar = 240000.0 / double(r.bpm), off = std::fmod(std::fabs(double(r.gridMs) - r.downbeatMs), bar);
        if (std::fabs(double(r.bpm) / (octave * r.truth) - 1.0) <= 0.005 && std::fmin(off, bar - off) <= 25.0) continue;
        wrong << "  " << song.style.name << " at " << song.bpm << " BPM (sounds " << song.soundSeed << "), "
              << startName(song.start) << ": tempo " << r.bpm << " of " << r.truth << ", grid " << r.gridMs
              << " ms, downbeat " << r.downbeatMs << " ms\n";
    }
    EXPECT_TRUE(wrong.str().empty()) << wrong.str();
}

const SongStyle& styleNamed(const char* name) {
    const auto style = std::find_if(songStyles().begin(), songStyles().end(),
                                    [&](const SongStyle& s) { return std::string(s.name) == name; });
    if (style == songStyles().end()) std::abort();
    return *style;
}

std::string describe(const SongCase& song, bool sox, const SongReading& r) {
    std::ostringstream out;
    out << "  " << (sox ? "sox " : "") << song.style.name << " at " << song.bpm << " BPM (sounds " << song.soundSeed
        << "), " << startName(song.start) << ": tempo " << r.bpm << " of " << r.truth << ", grid " << r.gridMs
        << " ms, downbeat " << r.downbeatMs << " ms\n";
    return out.str();
}

// Each song (made with sox when its flag says so; skipped without sox, which fails under CI=true)
// read at its tempo and, when `grid` is set, with its grid on the first downbeat.
void expectRead(const std::vector<std::pair<SongCase, bool>>& songs, bool grid) {
    const bool haveSox = fulgortest::missingTools({"sox"}).empty();
    std::ostringstream wrong;
    for (const auto& [song, sox] : songs) {
        if (sox && !haveSox) continue;
        const SongReading r = sox ? readSoxSong(song) : readOwnSong(song);
        if (!r.tempoRight() || (grid && !r.gridRight())) wrong << describe(song, sox, r);
    }
    EXPECT_TRUE(wrong.str().empty()) << wrong.str();
    if (!haveSox && fulgortest::ciRun()) ADD_FAILURE() << "sox is missing";
}

// A slow four-on-the-floor with layers drawn on the eighths and sixteenths (plucks of random
// pitch, an arpeggio, a shaker, open hats on the off-beats over soft closed sixteenths or closed
// hats on every eighth), at tempos drawn from 60..99 BPM, from both generators: read at its kick's
// tempo, never at twice it, though every eighth carries onsets. The grid is judged by the table
// (analysis_style_table). The sanitizer builds run one song, made in the process.
TEST(StyleSongs, SlowFourOnTheFloorWithLayersIsReadAtTheKicksTempo) {
    std::mt19937 draw(20261217u);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<std::pair<SongCase, bool>> songs;  // the song, and whether sox makes it
    for (int k = 0; k < 15; ++k) {
        SongCase song{styleNamed("four"), std::round((60.0 + 39.0 * unit(draw)) * 100.0) / 100.0,
                      k % 2 == 0 ? SongStart::AtZero : SongStart::AfterSilence, 20.0};
        song.soundSeed = 1u + unsigned(draw() % 1000000u);
        song.layers = true;
        if (song.start != SongStart::AtZero) song.leadInMs = std::round(300.0 + 700.0 * unit(draw) + 60000.0 / song.bpm);
        songs.push_back({song, k % 3 == 2});
    }
    if (fulgortest::sanitizedBuild()) songs = {songs[0]};
    expectRead(songs, false);
}

// Hats on every eighth at one level and a clap on 2 and 4, nothing else, after 0.8 s of silence,
// from both generators at 120..180 BPM: the clap marks beats 2 and 4, so the tempo is the hats'
// quarter notes (not the claps' half of it nor two thirds of it) and the bars start on the first
// downbeat, not an eighth after it between the claps' beats. Fixed sounds from both generators at
// the tempos where songs like these went wrong, and sounds drawn at tempos drawn from the range,
// made in the process. The sanitizer builds run one song, made in the process.
TEST(StyleSongs, HatsAndClapAloneStartOnTheFirstDownbeat) {
    std::vector<std::pair<SongCase, bool>> songs;  // the song, and whether sox makes it
    const SongStyle& style = styleNamed("hatsclaponly");
    for (double bpm : {124.0, 128.0, 131.5, 140.0, 150.0, 172.0})
        for (bool sox : {false, true}) {
            SongCase song{style, bpm, SongStart::AfterSilence, 20.0};
            song.leadInMs = 800.0;
            songs.push_back({song, sox});
        }
    std::mt19937 draw(20261218u);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int k = 0; k < 6; ++k) {
        SongCase song{style, std::round((120.0 + 60.0 * unit(draw)) * 100.0) / 100.0, SongStart::AfterSilence, 20.0};
        song.soundSeed = 1u + unsigned(draw() % 1000000u);
        song.leadInMs = std::round(300.0 + 700.0 * unit(draw) + 60000.0 / song.bpm);
        songs.push_back({song, false});
    }
    if (fulgortest::sanitizedBuild()) songs = {songs[10]};
    expectRead(songs, true);
}

// Slow half-time grooves (a kick on 1, a snare on 3, hats on every eighth) at 60..96 BPM, slow
// hip-hop grooves (hats on swung eighths, softer off the beat) at 61..69, each read at its tempo with its bars on the first downbeat after 0,
// 0.3, 0.7 and 1.3 s of silence: the hats divide the beat in two, so the reading is not twice it,
// whatever the silence does to where the stretches are cut. Each was read at twice its tempo after
// one silence or more by an earlier build. The sanitizer builds run one song at two silences.
TEST(StyleSongs, SlowGroovesWithHatsOnTheEighthsKeepTheirTempoAfterAnySilence) {
    struct Fixture {
        const char* style;
        double bpm;
        SongStart start;
        unsigned sounds;
        double hatHighPassHz, hatLevel;
    };
    const Fixture fixtures[] = {
        {"halftime", 60.78, SongStart::AfterSilence, 790015u, 7000.0, 0.33},
        {"halftime", 63.48, SongStart::AfterSilence, 770979u, 7000.0, 0.33},
        {"halftime", 64.22, SongStart::PickupTwoSnares, 676829u, 7000.0, 0.33},
        {"halftime", 72.82, SongStart::AfterSilence, 56596u, 7000.0, 0.33},
        {"halftime", 95.43, SongStart::AfterSilence, 306308u, 7000.0, 0.33},
        {"hiphop", 61.67, SongStart::AfterSilence, 230164u, 7000.0, 0.33},
        {"hiphop", 63.69, SongStart::PickupSnare, 21777u, 7000.0, 0.33},
        {"hiphop", 67.05, SongStart::PickupTwoSnares, 343071u, 7000.0, 0.33},
        {"hiphop", 68.86, SongStart::PickupTwoSnares, 236998u, 7000.0, 0.33},
    };
    std::vector<double> silences = {0.0, 300.0, 700.0, 1300.0};
    std::vector<SongCase> songs;
    for (const Fixture& f : fixtures) {
        for (double silence : silences) {
            SongCase song{styleNamed(f.style), f.bpm, f.start, 20.0};
            song.soundSeed = f.sounds;
            song.hatHighPassHz = f.hatHighPassHz;
            song.hatLevel = f.hatLevel;
            const bool pickup = f.start != SongStart::AtZero && f.start != SongStart::AfterSilence;
            song.leadInMs = silence + (pickup ? 60000.0 / f.bpm : 0.0);
            songs.push_back(song);
        }
    }
    if (fulgortest::sanitizedBuild()) songs = {songs[8], songs[11]};
    std::ostringstream wrong;
    for (const SongCase& song : songs) {
        const SongReading r = readOwnSong(song);
        if (!r.tempoRight() || !r.gridRight()) wrong << describe(song, false, r);
    }
    EXPECT_TRUE(wrong.str().empty()) << wrong.str();
}

// Kits that fall silent between their hits (a sine kick and a hat; the same with a clap; hats and a
// clap alone), with a pickup a beat before the first downbeat (a snare, two snares or a soft hat)
// after 0 to 1.3 s of silence: the bars start on the downbeat, not on the pickup. The pickup's beat
// has nothing where the music's beats carry their off-beat hat, though the music's own level falls
// to nothing between its hits as well. Each started its bars on the pickup in an earlier build.
// The sanitizer builds run two songs.
TEST(StyleSongs, SilentKitsStartTheirBarsOnTheDownbeatAfterAPickup) {
    struct Fixture {
        const char* style;
        double bpm;
        SongStart start;
        unsigned sounds;
        double leadInMs, hatHighPassHz, hatLevel;
    };
    const Fixture fixtures[] = {
        {"kickhat", 87.50, SongStart::PickupSnare, 161257u, 986.0, 4313.0, 0.40},
        {"kickhat", 152.54, SongStart::PickupSnare, 693120u, 1693.0, 6842.0, 0.63},
        {"kickhat", 159.10, SongStart::PickupTwoSnares, 898256u, 1677.0, 5131.0, 0.35},
        {"kickhat", 140.22, SongStart::PickupTwoSnares, 624503u, 428.0, 7451.0, 0.25},
        {"kickhat", 138.16, SongStart::PickupSoftHat, 301624u, 1134.0, 7608.0, 0.84},
        {"kickhat", 79.18, SongStart::PickupSoftHat, 294655u, 1458.0, 7957.0, 0.38},
        {"kickhat", 70.00, SongStart::PickupSoftHat, 358517u, 1157.0, 4858.0, 0.15},
        {"kickhatclap", 115.15, SongStart::PickupSnare, 596355u, 821.0, 3227.0, 0.21},
        {"kickhatclap", 90.64, SongStart::PickupSnare, 128543u, 1962.0, 8581.0, 0.60},
        {"kickhatclap", 155.10, SongStart::PickupTwoSnares, 74628u, 1687.0, 5119.0, 0.62},
        {"kickhatclap", 131.52, SongStart::PickupSoftHat, 274337u, 1756.0, 3126.0, 0.18},
        {"hatsclaponly", 75.66, SongStart::PickupSnare, 75146u, 2093.0, 5473.0, 0.78},
        {"hatsclaponly", 61.77, SongStart::PickupSnare, 154130u, 2271.0, 6218.0, 0.52},
        {"hatsclaponly", 143.31, SongStart::PickupSoftHat, 356867u, 719.0, 4751.0, 0.86},
        {"hatsclaponly", 107.84, SongStart::PickupSoftHat, 92157u, 1256.0, 5340.0, 0.88},
    };
    std::vector<std::pair<SongCase, bool>> songs;  // the song, and whether sox makes it
    for (const Fixture& f : fixtures) {
        SongCase song{styleNamed(f.style), f.bpm, f.start, 20.0};
        song.soundSeed = f.sounds;
        song.leadInMs = f.leadInMs;
        song.hatHighPassHz = f.hatHighPassHz;
        song.hatLevel = f.hatLevel;
        songs.push_back({song, false});
    }
    if (fulgortest::sanitizedBuild()) songs = {songs[6], songs[11]};
    expectRead(songs, true);
}

// Swung hip-hop grooves (a kick on 1 and the "and"s of 2 and 3, a snare on 2 and 4), whose grid is
// moved off the kicks on the "and"s onto the snares: the bars start on the first downbeat, after
// 0 to 1.3 s of silence, not a beat later on the first snare. A snare's noise swells after its
// attack; placed where the noise peaks, the snares' grid lay up to 3 points before the kick a beat
// earlier, too far for the kick to be found as its first beat. Nor is a downbeat whose attack lies
// a point past the grid's beat passed over as a pickup (its gap read from the quiet before it,
// after two snares a beat and half a beat before it). Each started its bars a beat off in an
// earlier build. The sanitizer builds run two songs.
TEST(StyleSongs, SwungHipHopBarsStartOnTheDownbeatNotOnTheFirstSnare) {
    struct Fixture {
        double bpm;
        SongStart start;
        unsigned sounds;
        double hatHighPassHz, hatLevel;
    };
    const Fixture fixtures[] = {
        {66.37, SongStart::AtZero, 231735u, 3437.0, 0.17},
        {88.34, SongStart::AfterSilence, 118477u, 4579.0, 0.38},
        {102.70, SongStart::AfterSilence, 959757u, 4212.0, 0.39},
        {89.66, SongStart::PickupSoftHat, 386841u, 3260.0, 0.50},
        {135.56, SongStart::PickupTwoSnares, 913814u, 7251.0, 0.27},
    };
    std::vector<std::pair<SongCase, bool>> songs;  // the song, and whether sox makes it
    for (const Fixture& f : fixtures)
        for (double silence : {0.0, 300.0, 700.0, 1300.0}) {
            if (f.start == SongStart::AtZero && silence > 0.0) continue;
            SongCase song{styleNamed("hiphop"), f.bpm, f.start, 30.0};
            song.soundSeed = f.sounds;
            song.hatHighPassHz = f.hatHighPassHz;
            song.hatLevel = f.hatLevel;
            const bool pickup = f.start != SongStart::AtZero && f.start != SongStart::AfterSilence;
            song.leadInMs = silence + (pickup ? 60000.0 / f.bpm : 0.0);
            songs.push_back({song, false});
        }
    if (fulgortest::sanitizedBuild()) songs = {songs[1], songs[9]};
    expectRead(songs, true);
}

// Songs whose snare or clap a layer on the eighths nearly hides (sox's plucks are as bright a burst
// as its snare, and as loud as its clap), with drawn sounds and layers: rock and a kick with a clap
// at 120..155 BPM are read at their tempo, not at half of it with the snare or clap between the
// kicks' beats (the kick on the "and" of 3, and the snare's noise against the beats as a whole, say
// otherwise); hats with a clap and swung plucks on every eighth are not claps alone doubled; and
// after a soft hat a beat before the first downbeat, hats and a clap alone start their bars on it,
// a beat before the first clap. Each was read wrong by an earlier build. The sanitizer builds run
// the songs made in the process.
TEST(StyleSongs, BackbeatsUnderLayersKeepTheirTempoAndBars) {
    struct Fixture {
        const char* style;
        double bpm;
        SongStart start;
        unsigned sounds;
        double leadInMs;
        bool sox;
        bool grid;
    };
    const Fixture fixtures[] = {
        {"rock", 120.85, SongStart::AfterSilence, 722867u, 975.0, true, false},
        {"rock", 154.02, SongStart::AtZero, 586475u, 0.0, true, false},
        {"kickclap", 124.88, SongStart::AfterSilence, 986024u, 1268.0, true, false},
        {"kickclap", 133.08, SongStart::AtZero, 987676u, 0.0, true, false},
        {"hatsclap", 87.26, SongStart::AtZero, 52653u, 0.0, true, false},
        {"hatsclap", 75.01, SongStart::AfterSilence, 471184u, 1165.0, true, false},
        {"hatsclaponly", 85.19, SongStart::PickupSoftHat, 552970u, 1578.0, false, true},
        {"hatsclaponly", 117.27, SongStart::PickupSoftHat, 452575u, 824.0, false, true},
    };
    std::vector<std::pair<SongCase, bool>> tempoOnly, withGrid;  // the song, and whether sox makes it
    for (const Fixture& f : fixtures) {
        if (fulgortest::sanitizedBuild() && f.sox) continue;
        SongCase song{styleNamed(f.style), f.bpm, f.start, 30.0};
        song.soundSeed = f.sounds;
        song.layers = true;
        song.leadInMs = f.leadInMs;
        (f.grid ? withGrid : tempoOnly).push_back({song, f.sox});
    }
    expectRead(tempoOnly, false);
    expectRead(withGrid, true);
}

}  // namespace

namespace {

// Bursts of one bad value (64 frames, in the left channel or both) every 4 s from 5 s on, over a
// drawn song: the tempo and the grid are those of the clean song. A value beyond +-1000 is a
// fault upstream as a non-finite one is; counted as audio, one 1e30 made the peak every point is
// read against, and the rest of the track read as silence (tempo 120, grid 1000 ms).
TEST(StyleSongs, BadSamplesLeaveTempoAndGrid) {
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 1e30f, -1e30f};
    std::vector<SongCase> songs;
    for (const auto& [style, bpm, start] : {std::tuple{"four", 76.0, SongStart::AtZero},
                                            std::tuple{"rock", 131.0, SongStart::AfterSilence},
                                            std::tuple{"hatsclaponly", 140.0, SongStart::AfterSilence}}) {
        SongCase song{styleNamed(style), bpm, start, 20.0};
        song.soundSeed = 4242u;
        song.layers = true;
        songs.push_back(song);
    }
    if (fulgortest::sanitizedBuild()) songs.resize(1);
    // The median byte of the peak waveform: its scale.
    const auto typicalPeak = [](Fulgor::Analyzer& analyzer) {
        unsigned char* peaks = analyzer.getPeakWaveform(false);
        if (peaks == nullptr || analyzer.waveformSize <= 0) return -1;
        std::vector<unsigned char> sorted(peaks, peaks + analyzer.waveformSize);
        std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
        return int(sorted[sorted.size() / 2]);
    };
    for (const SongCase& song : songs) {
        const SongReading clean = readOwnSong(song);
        SyntheticLoop cleanLoop(songRecipe(song), 44100);
        auto cleanAnalyzer = analyseStream([&](float* stereo, std::size_t n) { cleanLoop.render(stereo, n); }, 44100,
                                           song.seconds);
        cleanAnalyzer->makeResults(60, 200, 0, 0, true, 0, false, false, false);
        const int cleanPeak = typicalPeak(*cleanAnalyzer);
        for (const float value : bad)
            for (const bool both : {false, true}) {
                SyntheticLoop loop(songRecipe(song), 44100);
                std::size_t at = 0;
                const auto spoiled = [&](float* stereo, std::size_t frames) {
                    loop.render(stereo, frames);
                    for (std::size_t f = 0; f < frames; ++f, ++at)
                        if (at >= 5 * 44100 && (at - 5 * 44100) % (4 * 44100) < 64) {
                            stereo[2 * f] = value;
                            if (both) stereo[2 * f + 1] = value;
                        }
                };
                auto analyzer = analyseStream(spoiled, 44100, song.seconds);
                analyzer->makeResults(60, 200, 0, 0, true, 0, false, false, false);
                EXPECT_NEAR(analyzer->bpm, clean.bpm, 0.01f) << song.style.name << " with " << value << (both ? " in both" : "");
                EXPECT_NEAR(analyzer->beatgridStartMs, clean.gridMs, 1.0f)
                    << song.style.name << " with " << value << (both ? " in both" : "");
                EXPECT_NEAR(typicalPeak(*analyzer), cleanPeak, 1) << song.style.name << " with " << value
                                                                   << (both ? " in both" : "") << ": the waveform's scale";
            }
    }
}

}  // namespace
