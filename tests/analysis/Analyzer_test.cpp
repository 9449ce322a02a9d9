#include "analysis/Analyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

#include "AnalysisCorpus.h"
#include "support/FloatSignals.h"
#include "support/TestData.h"
#include "support/Requirements.h"

namespace {

using Fulgor::Analyzer;
using namespace analysistest;

using Getter = unsigned char* (Analyzer::*)(bool);
const Getter kPointWaveforms[] = {&Analyzer::getPeakWaveform, &Analyzer::getAverageWaveform, &Analyzer::getLowWaveform,
                                  &Analyzer::getMidWaveform, &Analyzer::getHighWaveform};

void makeAll(Analyzer& analyzer, float fixedBpm = 0.0f) {
    analyzer.makeResults(60, 200, fixedBpm, 0, true, 0, true, true, true);
}

// Completed points: 294 frames each at 44100 Hz, 320 at 48000 Hz; at 44101 Hz the first point of
// each second has 295.
TEST(Analyzer, PointsFollowTheSampleRate) {
    struct Case {
        unsigned rate, frames;
        int points;
    };
    const Case cases[] = {{44100, 2939, 9}, {44100, 2940, 10}, {48000, 3199, 9}, {48000, 3200, 10},
                          {44101, 294, 0},  {44101, 295, 1},   {44101, 589, 2},  {150, 151, 151}};
    for (const Case& c : cases) {
        Analyzer analyzer(c.rate, 2);
        const std::vector<float> input = whiteNoise(c.frames, 0.5f, c.rate);
        analyzer.process(input.data(), c.frames);
        makeAll(analyzer);
        EXPECT_EQ(analyzer.waveformSize, c.points) << c.rate << " Hz, " << c.frames << " frames";
    }
    EXPECT_THROW(Analyzer(149, 10), std::invalid_argument);
}

// A track of exactly its length fills 150 points per second and leaves the spare second empty.
TEST(Analyzer, ExactLengthLeavesTheLastOverviewSecondEmpty) {
    Analyzer analyzer(44100, 3);
    const std::vector<float> input = whiteNoise(3 * 44100, 0.5f, 1);
    analyzer.process(input.data(), 3 * 44100);
    makeAll(analyzer);
    EXPECT_EQ(analyzer.waveformSize, 450);
    ASSERT_EQ(analyzer.overviewSize, 4);
    const auto* overview = reinterpret_cast<const signed char*>(analyzer.getOverviewWaveform(false));
    for (int s = 0; s < 3; ++s) {
        EXPECT_LE(overview[s], 0);
        EXPECT_GE(overview[s], -127);
    }
    EXPECT_EQ(overview[3], -128);
}

// Whole or cut into any blocks, the input gives the same results to the bit.
TEST(Analyzer, BlockSizesDoNotChangeTheResults) {
    const std::vector<float> input = whiteNoise(5 * 44100, 0.3f, 2);
    auto run = [&](unsigned block) {
        auto analyzer = analyse(input, 44100, block);
        makeAll(*analyzer);
        std::vector<float> summary = {analyzer->peakDb, analyzer->averageDb, analyzer->loudPartsAverageDb,
                                      analyzer->bpm, analyzer->beatgridStartMs, float(analyzer->keyIndex)};
        for (Getter get : kPointWaveforms) {
            const unsigned char* bytes = ((*analyzer).*get)(false);
            summary.insert(summary.end(), bytes, bytes + analyzer->waveformSize);
        }
        const unsigned char* notes = analyzer->getNotes(false);
        summary.insert(summary.end(), notes, notes + analyzer->waveformSize);
        return summary;
    };
    const auto whole = run(5 * 44100);
    EXPECT_EQ(run(1), whole);
    EXPECT_EQ(run(293), whole);
    EXPECT_EQ(run(4096), whole);
}

TEST(Analyzer, SilenceGivesNoTempoNoKeyAndEmptyWaveforms) {
    Analyzer analyzer(44100, 4);
    const std::vector<float> silence(2 * 44100 * 4, 0.0f);
    analyzer.process(silence.data(), 44100 * 4);
    makeAll(analyzer);
    EXPECT_EQ(analyzer.bpm, 0.0f);
    EXPECT_EQ(analyzer.beatgridStartMs, 0.0f);
    EXPECT_EQ(analyzer.keyIndex, -1);
    EXPECT_EQ(analyzer.peakDb, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(analyzer.averageDb, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(analyzer.loudPartsAverageDb, -std::numeric_limits<float>::infinity());
    ASSERT_EQ(analyzer.waveformSize, 600);
    for (Getter get : kPointWaveforms) {
        const unsigned char* bytes = (analyzer.*get)(false);
        for (int p = 0; p < 600; ++p) ASSERT_EQ(bytes[p], 0);
    }
    const unsigned char* notes = analyzer.getNotes(false);
    for (int p = 0; p < 600; ++p) ASSERT_EQ(notes[p], 12 * 16 + 12);  // no note in either octave range
    const auto* overview = reinterpret_cast<const signed char*>(analyzer.getOverviewWaveform(false));
    for (int s = 0; s < analyzer.overviewSize; ++s) ASSERT_EQ(overview[s], -128);
}

TEST(Analyzer, EmptyInputGivesZeroLengthResults) {
    Analyzer analyzer(48000, 10);
    makeAll(analyzer);
    EXPECT_EQ(analyzer.waveformSize, 0);
    EXPECT_EQ(analyzer.overviewSize, 11);
    EXPECT_EQ(analyzer.bpm, 0.0f);
    EXPECT_EQ(analyzer.keyIndex, -1);
    EXPECT_NE(analyzer.getPeakWaveform(false), nullptr);
}

// Samples that are not finite count as silence; nothing that is not finite reaches a byte.
TEST(Analyzer, NonFiniteSamplesAreIgnored) {
    std::vector<float> input = whiteNoise(3 * 44100, 0.5f, 5);
    for (std::size_t i = 0; i < input.size(); i += 97) input[i] = std::numeric_limits<float>::quiet_NaN();
    for (std::size_t i = 50; i < input.size(); i += 1001) input[i] = std::numeric_limits<float>::infinity();
    auto analyzer = analyse(input, 44100);
    makeAll(*analyzer);
    EXPECT_TRUE(std::isfinite(analyzer->peakDb));
    EXPECT_TRUE(std::isfinite(analyzer->averageDb));
    EXPECT_TRUE(std::isfinite(analyzer->loudPartsAverageDb));
    EXPECT_LE(analyzer->peakDb, 0.0f);
    EXPECT_GT(analyzer->averageDb, -20.0f);
}

TEST(Analyzer, ResultsAreMadeOnceAndHandedOver) {
    const std::vector<float> input = whiteNoise(2 * 44100, 0.5f, 3);
    Analyzer analyzer(44100, 2);
    analyzer.process(input.data(), 2 * 44100);
    analyzer.makeResults(60, 200, 128, 0, false, 0, false, false, false);
    EXPECT_EQ(analyzer.bpm, 128.0f);  // fixed, whatever the audio
    EXPECT_EQ(analyzer.keyIndex, -1);  // key not asked for
    EXPECT_EQ(analyzer.overviewSize, 0);
    EXPECT_EQ(analyzer.getOverviewWaveform(false), nullptr);
    EXPECT_EQ(analyzer.getLowWaveform(false), nullptr);
    const float peakDb = analyzer.peakDb;
    unsigned char* peak = analyzer.getPeakWaveform(false);

    analyzer.makeResults(60, 200, 77, 0, true, 0, true, true, true);  // changes nothing
    EXPECT_EQ(analyzer.bpm, 128.0f);
    EXPECT_EQ(analyzer.keyIndex, -1);
    EXPECT_EQ(analyzer.peakDb, peakDb);
    EXPECT_EQ(analyzer.getOverviewWaveform(false), nullptr);
    EXPECT_EQ(analyzer.getPeakWaveform(false), peak);

    unsigned char* owned = analyzer.getPeakWaveform(true);
    EXPECT_EQ(owned, peak);
    EXPECT_EQ(analyzer.getPeakWaveform(false), nullptr);
    std::free(owned);
    std::free(analyzer.getNotes(true));
}

TEST(Analyzer, CapacityStopsAndGrows) {
    const std::vector<float> input = whiteNoise(3 * 44100, 0.5f, 6);
    Analyzer analyzer(44100, 1);
    analyzer.process(input.data(), 3 * 44100);     // capacity: 2 seconds
    analyzer.process(input.data(), 44100, 3);      // 4 seconds: one more second fits
    analyzer.process(input.data(), 44100 / 2, 0);  // capacity lowered: nothing more
    makeAll(analyzer);
    EXPECT_EQ(analyzer.waveformSize, 450);
    EXPECT_EQ(analyzer.overviewSize, 1);
}

// Low, mid and high share one scale: a 70 Hz tone fills the low waveform and leaves the high one
// near zero, a 4550 Hz tone the other way round.
TEST(Analyzer, LowMidHighFollowTheSpectrum) {
    std::vector<float> input = fulgortest::stereoSine(70.0, 44100, 44100, 0.5);
    const std::vector<float> high = fulgortest::stereoSine(4550.0, 44100, 44100, 0.5);
    input.insert(input.end(), high.begin(), high.end());
    auto analyzer = analyse(input, 44100);
    makeAll(*analyzer);
    ASSERT_EQ(analyzer->waveformSize, 300);
    const unsigned char *low = analyzer->getLowWaveform(false), *top = analyzer->getHighWaveform(false);
    int lowMax = 0, highMax = 0;
    for (int p = 20; p < 130; ++p) {  // settled parts of the first second
        lowMax = std::max<int>(lowMax, low[p]);
        EXPECT_LT(top[p], 16) << p;
    }
    for (int p = 170; p < 280; ++p) {
        highMax = std::max<int>(highMax, top[p]);
        EXPECT_LT(low[p], 16) << p;
    }
    EXPECT_GT(lowMax, 150);
    EXPECT_GT(highMax, 150);
    int loudest = 0;  // the shared scale puts the loudest of all three at 255
    for (Getter get : {&Analyzer::getLowWaveform, &Analyzer::getMidWaveform, &Analyzer::getHighWaveform})
        for (int p = 0; p < 300; ++p) loudest = std::max<int>(loudest, ((*analyzer).*get)(false)[p]);
    EXPECT_EQ(loudest, 255);
}

// Peak and average levels against sox: "Pk lev dB" of `stats`, and the mean absolute sample
// value ("Mean norm" of `stat`) for the average: the analyzer's point levels are the mean of
// |left| and |right| over equal points, so their mean is the same figure.
TEST(Analyzer, LevelsMatchSox) {
    FULGOR_REQUIRE_TOOLS("sox");
    FULGOR_REQUIRE(haveCorpusTools(), kCorpusTools);
    const std::string files[] = {drumLoop(120, 20, 300, "backbeat", "clean"), chordProgression(3, "major")};
    for (const std::string& file : files) {
        ASSERT_FALSE(file.empty());
        const std::vector<float> samples = readStereo(file);
        auto analyzer = analyse(samples);
        makeAll(*analyzer);
        const std::string text = corpusPath(file.substr(file.rfind('/') + 1) + ".stats");
        ASSERT_EQ(fulgortest::runCommand("sox '" + file + "' -n stats 2>'" + text + "'; sox '" + file +
                                         "' -n stat 2>>'" + text + "'"),
                  0);
        const std::string out = fulgortest::readFile(text);
        const double peakDb = std::atof(out.c_str() + out.find("Pk lev dB") + 9);
        const double meanNorm = std::atof(out.c_str() + out.find("Mean    norm:") + 13);
        EXPECT_NEAR(analyzer->peakDb, peakDb, 0.01) << file;
        EXPECT_NEAR(analyzer->averageDb, 20.0 * std::log10(meanNorm), 0.05) << file;
        EXPECT_GT(analyzer->loudPartsAverageDb, analyzer->averageDb) << file;
    }
}

// The dominant note of the upper octaves follows the chords of a progression: C, F, G, C.
TEST(Analyzer, NotesFollowTheChords) {
    FULGOR_REQUIRE(haveCorpusTools(), kCorpusTools);
    const std::vector<float> samples = readStereo(chordProgression(3, "major"));
    ASSERT_FALSE(samples.empty());
    auto analyzer = analyse(samples);
    makeAll(*analyzer);
    const unsigned char* notes = analyzer->getNotes(false);
    const int roots[4] = {0, 5, 7, 0};  // from C
    for (int chord = 0; chord < 12; ++chord) {
        std::map<int, int> votes;
        for (int p = chord * 300 + 50; p < chord * 300 + 250; ++p) ++votes[notes[p] & 15];
        int best = -1;
        for (const auto& [note, count] : votes)
            if (best < 0 || count > votes[best]) best = note;
        EXPECT_EQ(best, roots[chord % 4]) << "chord " << chord;
    }
}

}  // namespace
