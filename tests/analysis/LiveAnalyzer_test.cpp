// The live analyzer with its worker thread: estimates of live input, resets by silence and by
// rate changes, and rate changes and destruction while the worker is busy (also under
// ThreadSanitizer). Audio is fed faster than real time; waits are for conditions, bounded.
#include "analysis/LiveAnalyzer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "AnalysisCorpus.h"
#include "analysis/KeyDetection.h"
#include "support/ThreadInfo.h"
#include "support/Requirements.h"

namespace {

using Fulgor::LiveAnalyzer;
using namespace analysistest;
using Clock = std::chrono::steady_clock;

constexpr unsigned kBlock = 512;

// Polls the condition every 5 ms until it holds or the limit passes.
bool waitFor(const std::function<bool()>& condition, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Plays a signal into the analyzer in a loop, as an audio thread would, at `speed` times real
// time, until the condition holds or `seconds` of wall time pass.
class Player {
public:
    Player(LiveAnalyzer& target, const std::vector<float>& audio, unsigned samplerate)
        : analyzer(target), signal(audio), rate(samplerate) {}

    void play(double audioSeconds, double speed = 16.0) {
        const auto frames = std::size_t(audioSeconds * rate);
        for (std::size_t done = 0; done < frames; done += kBlock) next(speed);
    }
    bool playUntil(const std::function<bool()>& condition, double seconds, double speed = 16.0) {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (!condition()) {
            if (Clock::now() > deadline) return false;
            next(speed);
        }
        return true;
    }

private:
    void next(double speed) {
        if (position + kBlock > signal.size() / 2) position = 0;
        analyzer.process(signal.data() + 2 * position, kBlock);
        position += kBlock;
        std::this_thread::sleep_for(std::chrono::duration<double>(kBlock / (rate * speed)));
    }

    LiveAnalyzer& analyzer;
    const std::vector<float>& signal;
    unsigned rate;
    std::size_t position = 0;
};

bool workerGone() { return fulgortest::threadsNamed("liveAnalyzer").empty(); }

class LiveAnalyzerTest : public testing::Test {
protected:
    void SetUp() override {
        FULGOR_REQUIRE(haveCorpusTools(), kCorpusTools);
        ASSERT_TRUE(waitFor(workerGone, 60.0)) << "a worker of an earlier test is still running";
        loop = readStereo(drumLoop(120, 30, 300, "four", "clean"));
        ASSERT_FALSE(loop.empty());
    }
    void TearDown() override { EXPECT_TRUE(waitFor(workerGone, 30.0)) << "the worker did not end"; }

    std::vector<float> loop;
};

TEST_F(LiveAnalyzerTest, PublishesTempoAndKeyOfLoudInput) {
    LiveAnalyzer analyzer(kRate);
    EXPECT_EQ(analyzer.bpm.load(), 0.0f);
    EXPECT_EQ(analyzer.keyIndex.load(), -1);
    EXPECT_TRUE(analyzer.silence.load());
    Player player(analyzer, loop, kRate);
    player.play(1.5);  // less than one buffer: nothing to publish yet
    EXPECT_EQ(analyzer.bpm.load(), 0.0f);
    EXPECT_FALSE(analyzer.silence.load());
    EXPECT_TRUE(player.playUntil([&] { return std::fabs(analyzer.bpm.load() - 120.0f) <= 0.5f; }, 60.0))
        << "bpm " << analyzer.bpm.load();
    // Published in steps of 0.1 BPM.
    const float bpm = analyzer.bpm.load();
    EXPECT_FLOAT_EQ(bpm, std::round(bpm * 10.0f) / 10.0f);

    const std::vector<float> chords = readStereo(chordProgression(10, "major"));  // G major
    ASSERT_FALSE(chords.empty());
    Player chordPlayer(analyzer, chords, kRate);
    EXPECT_TRUE(chordPlayer.playUntil([&] { return analyzer.keyIndex.load() == 10; }, 60.0))
        << "key " << analyzer.keyIndex.load();
}

// One second below -96 dB, or 8 seconds below -48 dB, resets the estimate at once.
TEST_F(LiveAnalyzerTest, SilenceResetsTheEstimate) {
    LiveAnalyzer analyzer(kRate);
    Player player(analyzer, loop, kRate);
    ASSERT_TRUE(player.playUntil([&] { return analyzer.bpm.load() > 0.0f; }, 60.0));

    const std::vector<float> silence(2 * kRate, 0.0f);
    Player quiet(analyzer, silence, kRate);
    // Not yet a second: no reset. The flag, not the tempo, shows it: an analysis still running
    // may publish a new estimate of the ring (even 0 when the worker fell behind and the ring was
    // lapped, as it can at sixteen times real time on a loaded machine).
    quiet.play(0.9);
    EXPECT_FALSE(analyzer.silence.load());
    quiet.play(0.2);
    EXPECT_EQ(analyzer.bpm.load(), 0.0f);
    EXPECT_EQ(analyzer.keyIndex.load(), -1);
    EXPECT_TRUE(analyzer.silence.load());
    quiet.play(3.0);  // silence stays silent: nothing is published
    EXPECT_EQ(analyzer.bpm.load(), 0.0f);

    ASSERT_TRUE(player.playUntil([&] { return analyzer.bpm.load() > 0.0f; }, 60.0));
    const std::vector<float> hiss = whiteNoise(kRate, 0.001f, 11);  // -60 dB
    Player low(analyzer, hiss, kRate);
    low.play(7.5);
    EXPECT_FALSE(analyzer.silence.load());
    low.play(0.6);
    EXPECT_EQ(analyzer.bpm.load(), 0.0f);
    EXPECT_TRUE(analyzer.silence.load());
}

// A new rate clears the estimate at once; nothing is published for at least a second of input,
// then estimates come at the new rate.
TEST_F(LiveAnalyzerTest, RateChangeRestartsTheAnalysis) {
    LiveAnalyzer analyzer(kRate);
    Player player(analyzer, loop, kRate);
    ASSERT_TRUE(player.playUntil([&] { return analyzer.bpm.load() > 0.0f; }, 60.0));

    analyzer.samplerate = 48000;
    std::vector<float> faster;  // the loop resampled by sox to 48 kHz
    {
        FULGOR_REQUIRE_TOOLS("sox");
        const std::string path = corpusPath("loop48k.wav");
        ASSERT_EQ(std::system(("sox '" + drumLoop(120, 30, 300, "four", "clean") + "' -r 48000 '" + path + "'").c_str()), 0);
        faster = readStereo(path);
    }
    Player player48(analyzer, faster, 48000);
    player48.play(0.05);
    EXPECT_EQ(analyzer.bpm.load(), 0.0f);
    EXPECT_EQ(analyzer.keyIndex.load(), -1);
    player48.play(0.9);
    EXPECT_EQ(analyzer.bpm.load(), 0.0f);
    EXPECT_TRUE(player48.playUntil([&] { return std::fabs(analyzer.bpm.load() - 120.0f) <= 0.5f; }, 60.0))
        << "bpm " << analyzer.bpm.load();
}

// Rate changes and destruction while the worker is inside an analysis: the worker never writes
// into a destroyed owner, frees the ring itself and ends.
TEST_F(LiveAnalyzerTest, RateChangeAndDestroyWhileBusy) {
    // Rounds 1 and 3 change the rate to each value; the sanitizer builds, whose worker analyses
    // ten times slower, stop there.
    const int rounds = fulgortest::sanitizedBuild() ? 4 : 6;
    for (int round = 0; round < rounds; ++round) {
        auto analyzer = std::make_unique<LiveAnalyzer>(kRate);
        Player player(*analyzer, loop, kRate);
        player.play(4.5, 400.0);  // two buffers filled: the worker is analysing
        if (round % 2 == 1) {
            analyzer->samplerate = round % 4 == 1 ? 48000 : 22050;
            player.play(1.5, 400.0);
            analyzer->samplerate = kRate;
            player.play(2.5, 400.0);
        }
        analyzer.reset();
    }
}

TEST_F(LiveAnalyzerTest, OwnerCanAskForAFreshStart) {
    LiveAnalyzer analyzer(kRate);
    Player player(analyzer, loop, kRate);
    ASSERT_TRUE(player.playUntil([&] { return analyzer.bpm.load() > 0.0f; }, 60.0));
    analyzer.bpm = -1.0f;
    EXPECT_TRUE(waitFor([&] { return analyzer.bpm.load() == 0.0f && analyzer.silence.load(); }, 60.0));
    EXPECT_EQ(analyzer.keyIndex.load(), -1);
}

TEST_F(LiveAnalyzerTest, WorkerThreadIsNamedAndLowPriority) {
    {
        LiveAnalyzer analyzer(kRate);
        ASSERT_TRUE(waitFor([] { return !fulgortest::threadsNamed("liveAnalyzer").empty(); }, 60.0));
        ASSERT_TRUE(waitFor([] {
            const auto threads = fulgortest::threadsNamed("liveAnalyzer");
            return threads.size() == 1 && threads[0].niceValue == 18;
        }, 60.0));
        // A block longer than a buffer keeps its last 2 seconds and breaks nothing.
        std::vector<float> longBlock(2 * 3 * kRate);
        std::copy(loop.begin(), loop.begin() + long(longBlock.size()), longBlock.begin());
        analyzer.process(longBlock.data(), 3 * kRate);
        analyzer.process(longBlock.data(), 3 * kRate);
    }
    EXPECT_THROW(LiveAnalyzer(100), std::invalid_argument);
}

}  // namespace
