// The player functions with the engine player behind the handle in reach.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capi/Fulgor.h"
#include "player/AdvancedAudioPlayer.h"
#include "support/Eventually.h"
#include "support/TestData.h"

namespace {

constexpr int kOpened = 10;

Fulgor::AdvancedAudioPlayer& engine(FGAdvancedAudioPlayer* player) {
    return *reinterpret_cast<Fulgor::AdvancedAudioPlayer*>(player);
}

TEST(CApiPlayer, NewBuildsThePlayerWithItsFixedSettings) {
    FGAdvancedAudioPlayer* player = FGAdvancedAudioPlayerNew(48000, 4);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(engine(player).outputSamplerate.load(), 48000u);
    FGAdvancedAudioPlayerSetSamplerate(player, 44100);
    EXPECT_EQ(engine(player).outputSamplerate.load(), 44100u);
    EXPECT_FALSE(FGAdvancedAudioPlayerGetPlaying(player));
    FGAdvancedAudioPlayerDelete(player);
}

TEST(CApiPlayer, ProcessStoresTheSyncValuesBeforeRendering) {
    FGAdvancedAudioPlayer* player = FGAdvancedAudioPlayerNew(44100, 0);
    std::vector<float> output(2 * 512, 0.5f);
    // Nothing is open: the block renders nothing, but the values are the player's.
    EXPECT_FALSE(FGAdvancedAudioPlayerProcess(player, output.data(), false, 512, 1.0f, 120.0, 250.0, 0.5, 4.0));
    EXPECT_EQ(engine(player).syncToBpm.load(), 120.0);
    EXPECT_EQ(engine(player).syncToMsElapsedSinceLastBeat.load(), 250.0);
    EXPECT_EQ(engine(player).syncToPhase.load(), 0.5);
    EXPECT_EQ(engine(player).syncToQuantum.load(), 4.0);
    EXPECT_EQ(output[0], 0.5f);
    EXPECT_FALSE(FGAdvancedAudioPlayerProcess(player, nullptr, false, 512, 1.0f, 0.0, -1.0, -1.0, -1.0));
    FGAdvancedAudioPlayerDelete(player);
}

// A block far longer than a host block renders whole, within the caller's buffer.
TEST(CApiPlayer, LongBlocksRenderWithinTheOutput) {
    const std::string folder = fulgortest::makeTempDir("capi-player");
    const std::string wav = folder + "/tone.wav";
    ASSERT_EQ(fulgortest::runCommand("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 4 sine 440 vol 0.5"), 0);
    FGAdvancedAudioPlayer* player = FGAdvancedAudioPlayerNew(44100, 0);
    FGAdvancedAudioPlayerOpen(player, wav.c_str());
    std::vector<float> block(2 * 512);
    ASSERT_TRUE(fulgortest::eventually([&] {
        FGAdvancedAudioPlayerProcess(player, block.data(), false, 512, 1.0f, 0.0, -1.0, -1.0, -1.0);
        return FGAdvancedAudioPlayerGetLastEvent(player) == kOpened;
    }));
    EXPECT_EQ(FGAdvancedAudioPlayerGetDurationMs(player), 4000);
    FGAdvancedAudioPlayerPlay(player, false);
    // Blocks render nothing until the reading thread's first answer; then it fills ahead.
    ASSERT_TRUE(fulgortest::eventually([&] {
        return FGAdvancedAudioPlayerProcess(player, block.data(), false, 512, 1.0f, 0.0, -1.0, -1.0, -1.0);
    }));
    // Whatever the read-ahead holds by now, the block is written to its last frame and no further
    // (frames it has not read yet are silence).
    const unsigned frames = 60000;
    std::vector<float> output(2 * frames + 2, 7.0f);
    EXPECT_TRUE(FGAdvancedAudioPlayerProcess(player, output.data(), false, frames, 1.0f, 0.0, -1.0, -1.0, -1.0));
    EXPECT_NE(output[2 * frames - 1], 7.0f);
    EXPECT_EQ(output[2 * frames], 7.0f);
    EXPECT_EQ(output[2 * frames + 1], 7.0f);
    FGAdvancedAudioPlayerDelete(player);
}

}  // namespace
