// A stems file (four stereo pairs) through the processing core: process8Channels renders each
// stem to its own output, processStereo refuses the source, and the stems master chain runs
// over their mix. The file is an MP4 made with sox and ffmpeg, tagged by tests/aac/make_stems.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "player/AdvancedAudioPlayer.h"
#include "support/Eventually.h"
#include "support/FloatSignals.h"
#include "support/TestData.h"
#include "support/Requirements.h"

using namespace Fulgor;

namespace {

constexpr double kStemFrequencies[4] = {500.0, 700.0, 900.0, 1100.0};

// Track 0 is the mix the file plays without stems; tracks 1 to 4 are the stems.
std::string makeStemsFile(const std::string& dir) {
    // Returns an empty path when a tool fails or the JSON file cannot be opened, so the caller
    // must check for it. The order of the maps fixes the track order that the stem names in the
    // JSON follow.
    std::string inputs, maps;
    for (int t = 0; t < 5; t++) {
        const std::string wav = dir + "/t" + std::to_string(t) + ".wav";
        const double frequency = t == 0 ? 300.0 : kStemFrequencies[t - 1];
        // A sine at -8 dB peaks near 0.4, which leaves room above the 0.3 the test asks of each
        // stem.
        if (fulgortest::runCommand("sox -D -n -r 44100 -c 2 " + wav + " synth 4 sine " + std::to_string(frequency) +
                                   " gain -8") != 0)
            return "";
        inputs += " -i " + wav;
        maps += " -map " + std::to_string(t) + ":a";
    }
    const std::string plain = dir + "/plain.m4a", json = dir + "/stems.json", stems = dir + "/stems.m4a";
    if (fulgortest::runCommand("ffmpeg -v error -y" + inputs + maps + " -c:a aac -b:a 128k " + plain) != 0) return "";
    const std::string text = R"({"mastering_dsp":{"compressor":{"enabled":true,"threshold":-12},"limiter":{"enabled":true,)"
                             R"("ceiling":-1,"threshold":-3}},"stems":[{"name":"drums"},{"name":"bass"},{"name":"synth"},)"
                             R"({"name":"vocals"}]})";
    FILE* f = std::fopen(json.c_str(), "wb");
    if (f == nullptr) return "";
    std::fwrite(text.data(), 1, text.size(), f);
    // Closing flushes the JSON to disk before the script reads it.
    std::fclose(f);
    if (fulgortest::runCommand("/usr/bin/python3 " + fulgortest::sourceDir() + "/tests/aac/make_stems.py " + plain +
                               " " + json + " " + stems) != 0)
        return "";
    return stems;
}

}  // namespace

// Renders blocks until the source is open, checks that the stereo call is refused, then plays 200
// blocks and collects each stem and the mastered mix. Those are 102400 frames, about 2.3 s, well
// inside the 4 s tones.
TEST(PlayerStems, EachStemRendersToItsOwnOutput) {
    FULGOR_REQUIRE_TOOLS("ffmpeg", "sox");
    const std::string dir = fulgortest::makeTempDir("player-stems");
    const std::string path = makeStemsFile(dir);
    ASSERT_FALSE(path.empty());
    AdvancedAudioPlayer player(44100, 0, 2, 0, 0.501f, 2.0f, true);
    player.open(path.c_str());
    std::vector<std::vector<float>> out(4, std::vector<float>(1024));
    auto block = [&] {
        return player.process8Channels(out[0].data(), out[1].data(), out[2].data(), out[3].data(), false, 512, 1, 1, 1, 1);
    };
    (void)fulgortest::eventually(
        [&] {
            (void)block();
            // Rendering goes on for up to 5 s, until a duration above zero shows that the source
            // has loaded.
            return player.getDurationMs() > 0;
        },
        std::chrono::seconds(5));
    ASSERT_TRUE(player.isStems());
    EXPECT_STREQ(player.getStemName(3), "vocals");
    // Finding the fill value afterwards shows that the refused call did not write over the sample
    // checked.
    std::vector<float> stereo(1024, 7.0f);
    EXPECT_FALSE(player.processStereo(stereo.data(), false, 512, 1.0f)) << "a stems source renders only as stems";
    EXPECT_EQ(stereo[5], 7.0f);

    player.play();
    std::vector<std::vector<float>> rendered(4);
    std::vector<float> mix(1024), mastered(1024), masteredAll;
    for (int b = 0; b < 200; b++) {
        (void)block();
        for (int p = 0; p < 4; p++) rendered[size_t(p)].insert(rendered[size_t(p)].end(), out[size_t(p)].begin(), out[size_t(p)].end());
        // Four tones peaking near 0.4 can add up to about 1.6, over full scale, which gives the
        // compressor and limiter real work.
        for (size_t i = 0; i < mix.size(); i++) mix[i] = out[0][i] + out[1][i] + out[2][i] + out[3][i];
        player.processSTEMSMaster(mix.data(), mastered.data(), 512, 1.0f);
        masteredAll.insert(masteredAll.end(), mastered.begin(), mastered.end());
        // The loop runs faster than real time; the pause gives other threads a chance to supply
        // audio.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // Each output holds its own stem's tone and hardly any of the others'.
    const size_t first = 512 * 100, count = 512 * 80;
    for (int p = 0; p < 4; p++) {
        SCOPED_TRACE(p);
        // The window skips the first 100 blocks, about 1.2 s, and measures the next 80.
        const double own = fulgortest::goertzelAmplitude(rendered[size_t(p)], 2, 0, kStemFrequencies[p], 44100, first, count);
        EXPECT_GT(own, 0.3);
        for (int q = 0; q < 4; q++) {
            if (q == p) continue;
            EXPECT_LT(fulgortest::goertzelAmplitude(rendered[size_t(p)], 2, 0, kStemFrequencies[q], 44100, first, count), 0.01);
        }
    }
    // The master chain keeps the mix below its ceiling (-1 dB).
    float peak = 0;
    // The samples are interleaved, so the frame offset is doubled to skip the same 100 blocks.
    for (size_t i = 2 * first; i < masteredAll.size(); i++) peak = std::max(peak, std::fabs(masteredAll[i]));
    EXPECT_GT(peak, 0.3f);
    // -1 dB is about 0.891, so 0.9 leaves a small margin; the lower bound before it rules out
    // silence.
    EXPECT_LT(peak, 0.9f);
}
