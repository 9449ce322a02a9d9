// The offline analyzer on the synthetic corpus: drum loops of known tempo and first downbeat,
// clean and with noise and reverb, and chord progressions in known keys (see AnalysisCorpus.h).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "AnalysisCorpus.h"
#include "analysis/KeyDetection.h"
#include "support/Requirements.h"

namespace {

using namespace analysistest;

struct Loop {
    int bpm;
    const char* style;
    const char* variant;
    int firstDownbeatMs;  // within the first bar
    float bpmLow, bpmHigh;
};

// Tempo ranges as a user sets them. Loops at 150..200 BPM are analysed with a range that starts
// above half their tempo: the tempo search runs both octaves of such a track and, on equal
// roundness, keeps the one in 75..150, so a range reaching down to half the tempo reports it.
const Loop kLoops[] = {
    {87, "backbeat", "clean", 137, 60, 200},  {87, "four", "dirty", 220, 60, 200},
    {120, "backbeat", "clean", 303, 60, 200}, {120, "four", "dirty", 386, 60, 200},
    {128, "four", "clean", 469, 60, 200},     {128, "backbeat", "dirty", 552, 60, 200},
    {140, "four", "clean", 635, 60, 200},     {140, "backbeat", "dirty", 718, 60, 200},
    {174, "backbeat", "clean", 801, 130, 200}, {174, "four", "dirty", 884, 130, 200},
};

class DrumLoops : public testing::TestWithParam<Loop> {};

// Tempo within 0.5 BPM (an octave off is wrong), the first downbeat within 10 ms.
TEST_P(DrumLoops, TempoAndFirstDownbeat) {
    FULGOR_REQUIRE(haveCorpusTools(), kCorpusTools);
    const Loop& loop = GetParam();
    const std::vector<float> samples = readStereo(drumLoop(loop.bpm, 30, loop.firstDownbeatMs, loop.style, loop.variant));
    ASSERT_FALSE(samples.empty());
    auto analyzer = analyse(samples);
    analyzer->makeResults(loop.bpmLow, loop.bpmHigh, 0, 0, true, 0, false, false, false);
    EXPECT_NEAR(analyzer->bpm, loop.bpm, 0.5);
    EXPECT_NEAR(analyzer->beatgridStartMs, loop.firstDownbeatMs, 10.0);
}

std::string loopName(const testing::TestParamInfo<Loop>& info) {
    return std::to_string(info.param.bpm) + "_" + info.param.style + "_" + info.param.variant;
}

// Under the sanitizers: 87 backbeat clean, 120 four dirty, 140 four clean and 174 four dirty.
INSTANTIATE_TEST_SUITE_P(Corpus, DrumLoops, testing::ValuesIn(fulgortest::rowsForThisBuild(kLoops, 3)), loopName);

struct Progression {
    int tonic;  // from A
    const char* mode;
    const char* key;
};

const Progression kProgressions[] = {
    {3, "major", "C"},  {10, "major", "G"},  {6, "major", "D#"},  {1, "major", "A#"},
    {0, "minor", "Am"}, {7, "minor", "Em"}, {8, "minor", "Fm"}, {4, "minor", "C#m"},
};

class ChordProgressions : public testing::TestWithParam<Progression> {};

TEST_P(ChordProgressions, Key) {
    FULGOR_REQUIRE(haveCorpusTools(), kCorpusTools);
    const Progression& progression = GetParam();
    const std::vector<float> samples = readStereo(chordProgression(progression.tonic, progression.mode));
    ASSERT_FALSE(samples.empty());
    auto analyzer = analyse(samples);
    analyzer->makeResults(60, 200, 0, 0, false, 0, false, false, true);
    ASSERT_GE(analyzer->keyIndex, 0);
    EXPECT_STREQ(Fulgor::musicalChordNames[analyzer->keyIndex], progression.key);
}

std::string progressionName(const testing::TestParamInfo<Progression>& info) {
    std::string name = info.param.key;
    for (char& c : name)
        if (c == '#') c = 's';
    return name;
}

// Under the sanitizers: C, A# and Fm.
INSTANTIATE_TEST_SUITE_P(Corpus, ChordProgressions, testing::ValuesIn(fulgortest::rowsForThisBuild(kProgressions, 3)),
                         progressionName);

}  // namespace
