// `tonweave-host analyze FILE`: the analyzer node built directly by a host program, over an MP3
// (lame) and an M4A (ffmpeg) made from the synthetic corpus, decoded by the engine's decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>
#include <string>

#include "AnalysisCorpus.h"
#include "analysis/Analyzer.h"
#include "decoder/Decoder.h"
#include "foundation/SampleOps.h"
#include "support/TestData.h"
#include "support/Requirements.h"

namespace {

using namespace analysistest;

// Runs the tool; its standard output and error together, and the exit status.
std::string analyze(const std::string& file, int& status) {
    const std::string out = corpusPath("analyze.out");
    status = fulgortest::runCommand(std::string(TONWEAVE_HOST_PATH) + " analyze '" + file + "' >'" + out + "' 2>&1");
    return fulgortest::readFile(out);
}

// The number after a label of the result text.
double field(const std::string& text, const std::string& label) {
    const std::size_t at = text.find(label + ": ");
    return at == std::string::npos ? -99999.0 : std::atof(text.c_str() + at + label.size() + 2);
}

// The same analysis in this process, over the engine decoder's output of the file: the tool must
// report exactly these results.
std::unique_ptr<Fulgor::Analyzer> analyseDecoded(const std::string& file) {
    Fulgor::Decoder decoder;
    if (decoder.open(file.c_str()) != 0) return nullptr;
    auto analyzer = std::make_unique<Fulgor::Analyzer>(decoder.getSamplerate(), int(std::ceil(decoder.getDurationSeconds())));
    std::vector<short> pcm(2 * (4096 + decoder.getFramesPerChunk()));
    std::vector<float> samples(pcm.size());
    for (int frames; (frames = decoder.decodeAudio(pcm.data(), 4096)) > 0;) {
        Fulgor::ShortIntToFloat(pcm.data(), samples.data(), unsigned(frames), 2);
        analyzer->process(samples.data(), unsigned(frames));
    }
    analyzer->makeResults(60, 200, 0, 0, true, 0, true, true, true);
    return analyzer;
}

void expectSameResults(const std::string& text, const Fulgor::Analyzer& analyzer) {
    // The text has six significant digits.
    EXPECT_NEAR(field(text, "Peak DB"), analyzer.peakDb, 1e-4 * std::fabs(analyzer.peakDb) + 1e-5) << text;
    EXPECT_NEAR(field(text, "Average DB"), analyzer.averageDb, 1e-4 * std::fabs(analyzer.averageDb)) << text;
    EXPECT_NEAR(field(text, "BPM"), analyzer.bpm, 1e-3) << text;
    EXPECT_NEAR(field(text, "Beatgrid Start (ms)"), analyzer.beatgridStartMs, 0.01) << text;
    EXPECT_EQ(field(text, "Waveform Size (bytes)"), analyzer.waveformSize) << text;
    EXPECT_EQ(field(text, "Overview Size (bytes)"), analyzer.overviewSize) << text;
}

TEST(HostAnalyze, Mp3DrumLoop) {
    FULGOR_REQUIRE(haveCorpusTools(), kCorpusTools);
    FULGOR_REQUIRE_TOOLS("lame");
    const std::string wav = drumLoop(128, 20, 469, "four", "dirty");
    const std::string mp3 = corpusPath("loop128.mp3");
    ASSERT_EQ(fulgortest::runCommand("lame --quiet -b 192 '" + wav + "' '" + mp3 + "'"), 0);
    int status = -1;
    const std::string text = analyze(mp3, status);
    ASSERT_EQ(status, 0) << text;
    EXPECT_NEAR(field(text, "BPM"), 128.0, 0.5) << text;
    // The decoded audio starts late by the codec's delay (lame's 576 + 529 samples, and the
    // decoder's output of the Info frame, 1152 more): the first downbeat moves by as much.
    const double delayMs = field(text, "Beatgrid Start (ms)") - 469.0;
    EXPECT_GE(delayMs, 1000.0 * 1105 / kRate - 10.0) << text;
    EXPECT_LE(delayMs, 1000.0 * 2257 / kRate + 10.0) << text;
    EXPECT_NEAR(field(text, "Peak DB"), -1.0, 0.5) << text;
    EXPECT_NEAR(field(text, "Waveform Size (bytes)"), 20 * 150, 20) << text;
    EXPECT_NE(text.find("Dominant Chord: "), std::string::npos);
    const auto analyzer = analyseDecoded(mp3);
    ASSERT_NE(analyzer, nullptr);
    expectSameResults(text, *analyzer);
}

TEST(HostAnalyze, M4aChordProgression) {
    FULGOR_REQUIRE(haveCorpusTools(), kCorpusTools);
    FULGOR_REQUIRE_TOOLS("ffmpeg");
    const std::string wav = chordProgression(0, "minor");
    const std::string m4a = corpusPath("chords-am.m4a");
    ASSERT_EQ(fulgortest::runCommand("ffmpeg -loglevel error -y -i '" + wav + "' -c:a aac -b:a 160k '" + m4a + "'"), 0);
    int status = -1;
    const std::string text = analyze(m4a, status);
    ASSERT_EQ(status, 0) << text;
    EXPECT_NE(text.find("Dominant Chord: Am,"), std::string::npos) << text;
    EXPECT_NEAR(field(text, "Waveform Size (bytes)"), 24 * 150, 20) << text;
    const auto analyzer = analyseDecoded(m4a);
    ASSERT_NE(analyzer, nullptr);
    expectSameResults(text, *analyzer);
}

TEST(HostAnalyze, ReportsFilesItCannotRead) {
    int status = -1;
    std::string text = analyze("/nonexistent/file.mp3", status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.find("cannot open '/nonexistent/file.mp3'"), std::string::npos) << text;
    const std::string junk = corpusPath("junk.mp3");
    ASSERT_EQ(fulgortest::runCommand("head -c 5000 /dev/zero > '" + junk + "'"), 0);
    text = analyze(junk, status);
    EXPECT_NE(status, 0);
    EXPECT_NE(text.find("tonweave-host: "), std::string::npos) << text;
}

}  // namespace
