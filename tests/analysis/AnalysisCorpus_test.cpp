// The offline analyzer on the synthetic corpus: drum loops of known tempo and first downbeat,
// clean and with noise and reverb, and chord progressions in known keys (see AnalysisCorpus.h);
// and on the shared songs of testdata/analysis-songs, read in place.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <string>

#include "AnalysisCorpus.h"
#include "analysis/KeyDetection.h"
#include "support/Requirements.h"
#include "support/TestData.h"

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

// The shared songs (see the folder's README). slow-four: 16 bars over chords held a bar, with a bass
// note on every beat, a plucked note on every eighth and four-on-the-floor drums (a kick on every
// beat, a snare on 2 and 4, an open hat on every off-beat and soft closed sixteenths): a musician
// counts them at the kick's tempo, which the plucks and open hats on the eighths double.
// kick-hat: a sine kick on every beat and a hat high-passed at 5 kHz on every "and", nothing else:
// the hat is a subdivision (twice the tempo is wrong). halftime-lead: a half-time groove after 0.6 s
// of silence, which must read as it does without the silence. hats-clap: closed hats on every
// eighth and a clap on 2 and 4 after 0.8 s of silence: the bars start where the music does, not a
// beat before it in the silence (the claps on 1 and 3).
struct SharedSong {
    const char* file;
    double bpm;
    double firstDownbeatMs;
};

const SharedSong kSharedSongs[] = {
    {"slow-four-82.flac", 82.0, 500.0},
    {"slow-four-76.flac", 76.0, 0.0},
    {"kick-hat-84.flac", 84.0, 0.0},
    {"halftime-133-lead.flac", 133.0, 600.0},
    {"hats-clap-121.flac", 121.0, 800.0},
};

class SharedSongs : public testing::TestWithParam<SharedSong> {};

// The tempo within 0.5 % (twice it is wrong), the grid on the first downbeat within 25 ms, modulo
// a bar, as the range `tonweave-host analyze` asks for reads them.
TEST_P(SharedSongs, TempoAndFirstDownbeat) {
    const SharedSong& song = GetParam();
    const std::string path = fulgortest::testDataPath(std::string("analysis-songs/") + song.file);
    struct stat info {};
    FULGOR_REQUIRE(stat(path.c_str(), &info) == 0, "the shared song " + path);
    FULGOR_REQUIRE_TOOLS("sox");
    const std::vector<float> samples = readStereo(path);
    ASSERT_FALSE(samples.empty()) << path;
    auto analyzer = analyse(samples);
    analyzer->makeResults(60, 200, 0, 0, true, 0, false, false, false);
    EXPECT_NEAR(analyzer->bpm, song.bpm, 0.005 * song.bpm);
    const double bar = 240000.0 / song.bpm;
    const double off = std::fmod(std::fabs(double(analyzer->beatgridStartMs) - song.firstDownbeatMs), bar);
    EXPECT_LE(std::fmin(off, bar - off), 25.0) << "grid " << analyzer->beatgridStartMs << " ms";
}

std::string sharedSongName(const testing::TestParamInfo<SharedSong>& info) {
    std::string name = info.param.file;
    name = name.substr(0, name.find('.'));
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Shared, SharedSongs, testing::ValuesIn(kSharedSongs), sharedSongName);

}  // namespace
