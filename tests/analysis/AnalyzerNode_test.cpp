// The analyzer node driven the way the stand-in host drives a sink: bus format, then planar blocks
// through the node's list form (consume over the input buses), results from a control thread.
#include "nodes/AnalyzerNode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>
#include <vector>

#include "AnalysisCorpus.h"
#include "tonweave/AudioBus.h"
#include "support/Requirements.h"

namespace {

using tonweave::AudioBus;
using tonweave::AudioBusFormat;
using tonweave::AudioBusFormatList;
using tonweave::AudioBusList;
using tonweave::extensions::fulgor::AnalyzerNode;
using namespace analysistest;

bool accepts(AnalyzerNode& node, uint32_t channels, uint32_t frames) {
    AudioBusFormatList inputs;
    inputs.add(AudioBusFormat{kRate, channels, frames});
    return static_cast<tonweave::SingleBusAudioSinkNode&>(node).setBusFormats(inputs);
}

// Interleaved stereo into the node in planar blocks, through the host's bus list.
void feed(AnalyzerNode& node, const std::vector<float>& stereo, uint32_t block) {
    AudioBus bus(2, block, kRate);
    AudioBusList buses({&bus});
    const std::size_t frames = stereo.size() / 2;
    for (std::size_t at = 0; at < frames; at += block) {
        const auto n = uint32_t(std::min<std::size_t>(block, frames - at));
        bus.setNumberOfFrames(n);
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < n; ++i) bus.getBuffer().getWritePointer(c)[i] = stereo[2 * (at + i) + c];
        ASSERT_TRUE(static_cast<tonweave::SingleBusAudioSinkNode&>(node).consume(buses));
    }
}

TEST(AnalyzerNode, TakesStereoBusesUpToItsScratch) {
    AnalyzerNode node(kRate, 10);
    EXPECT_TRUE(accepts(node, 2, 512));
    EXPECT_TRUE(accepts(node, 2, 48000));
    EXPECT_FALSE(accepts(node, 1, 512));
    EXPECT_FALSE(accepts(node, 6, 512));
    EXPECT_FALSE(accepts(node, 2, 48001));
    EXPECT_THROW(AnalyzerNode(100, 10), std::invalid_argument);
}

TEST(AnalyzerNode, ResultTextJoinsTheEightParts) {
    AnalyzerNode::Result result;
    result.peakDb = -3.5f;
    result.averageDb = -12.25f;
    result.loudPartsAverageDb = -9.123456f;
    result.bpm = 128.0f;
    result.beatgridStartMs = 1234.5678f;
    result.dominantChord = "Am";
    result.waveformSize = 4500;
    result.overviewSize = 31;
    EXPECT_EQ(result.toString(),
              "Peak DB: -3.5, Average DB: -12.25, Average DB of loud parts: -9.12346, BPM: 128, "
              "Beatgrid Start (ms): 1234.57, Dominant Chord: Am, Waveform Size (bytes): 4500, "
              "Overview Size (bytes): 31");
}

TEST(AnalyzerNode, AnalysesWhatItConsumes) {
    FULGOR_REQUIRE(haveCorpusTools(), kCorpusTools);
    const std::vector<float> loop = readStereo(drumLoop(120, 30, 303, "backbeat", "clean"));
    ASSERT_FALSE(loop.empty());
    AnalyzerNode node(kRate, 30);
    ASSERT_TRUE(accepts(node, 2, 1000));
    feed(node, loop, 1000);
    const AnalyzerNode::Result result = node.makeResults(60, 200, 0, 0, true, 0, true, true, false);
    EXPECT_NEAR(result.bpm, 120.0f, 0.5f);
    EXPECT_NEAR(result.beatgridStartMs, 303.0f, 10.0f);
    EXPECT_NEAR(result.peakDb, -1.0f, 0.05f);  // the loop is normalised to -1 dB
    EXPECT_LT(result.averageDb, result.loudPartsAverageDb);
    EXPECT_EQ(result.dominantChord, "");  // key not asked for
    EXPECT_EQ(result.waveformSize, 4500);
    EXPECT_EQ(result.overviewSize, 31);
}

// The key of an A minor progression is "Am"; a second call gives the same record, chord included,
// whatever it asks.
TEST(AnalyzerNode, NamesTheKeyAndComputesOnce) {
    FULGOR_REQUIRE(haveCorpusTools(), kCorpusTools);
    const std::vector<float> chords = readStereo(chordProgression(0, "minor"));
    ASSERT_FALSE(chords.empty());
    AnalyzerNode node(kRate, 24);
    feed(node, chords, 4096);
    const AnalyzerNode::Result first = node.makeResults(60, 200, 0, 0, false, 0, false, false, true);
    EXPECT_EQ(first.dominantChord, "Am");
    const AnalyzerNode::Result second = node.makeResults(100, 120, 110, 0, true, 0, true, true, false);
    EXPECT_EQ(second.toString(), first.toString());
}

// The audio thread keeps consuming while a control thread asks for the results: the request
// closes the node, and blocks that arrive later are ignored (also run under ThreadSanitizer).
TEST(AnalyzerNode, ResultsWhileTheAudioThreadConsumes) {
    std::vector<float> tone(2 * 512);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * float(std::sin(0.05 * double(i / 2)));
    AnalyzerNode node(kRate, 600);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        while (!stop.load()) {
            feed(node, tone, 512);
            ++blocks;
        }
    });
    // Bounded by time, not by spins: on a loaded machine the audio thread may barely run.
    auto waitForBlocks = [&](int count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (blocks.load() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    };
    waitForBlocks(50);
    const AnalyzerNode::Result result = node.makeResults(60, 200, 0, 0, true, 0, true, true, true);
    const int closedAt = blocks.load();
    waitForBlocks(closedAt + 50);
    stop = true;
    audio.join();
    EXPECT_GE(result.waveformSize, 50 * 512 / 294 - 1);
    EXPECT_EQ(node.makeResults(60, 200, 0, 0, true, 0, true, true, true).toString(), result.toString());
}

}  // namespace
