// The player's read list, cache points and jumps, driven through the public interface with
// service blocks standing in for the audio thread: the audio around the position is
// sample-exact (the position-encoding fixture), for in-memory PCM and for a file through the
// threaded reading side, with and without reading threads.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "PlayerTestSupport.h"
#include "player/AudiobufferPool.h"
#include "player/AudiopointerList.h"
#include "player/playerProcess.h"
#include "player/playerReadList.h"
#include "support/TestData.h"

using namespace Fulgor;

namespace {

constexpr int32_t rate = 44100;
constexpr int32_t sourceFrames = rate * 10;

// Every frame of the list holds its own source position (negative positions hold silence).
::testing::AssertionResult listIsExact(AudiopointerList* list) {
    const int32_t length = list->getLengthFrames();
    if (length <= 0) return ::testing::AssertionFailure() << "empty list";
    if (!list->makeSlice(0, length)) return ::testing::AssertionFailure() << "no slice";
    int32_t position = list->getPositionFrames();
    int frames = 0;
    while (const auto* samples = static_cast<const int16_t*>(list->nextSliceItem(&frames))) {
        for (int i = 0; i < frames; i++, position++) {
            const int16_t* frame = samples + size_t(i) * 2;
            const bool ok = position < 0 ? frame[0] == 0 && frame[1] == 0 : playertest::encodedFrame(frame) == position;
            if (!ok)
                return ::testing::AssertionFailure() << "frame at " << position << " holds "
                                                     << playertest::encodedFrame(frame);
        }
    }
    return ::testing::AssertionSuccess();
}

struct playerUnderTest {
    std::unique_ptr<AdvancedAudioPlayer> player;
    std::vector<int16_t> pcm = playertest::positionPcm(sourceFrames);
    processorInternals* in = nullptr;

    playerUnderTest(uint32_t bufferSeconds, const std::string& wavPath) {
        player = std::make_unique<AdvancedAudioPlayer>(48000, 2, bufferSeconds, 0, 0.501f, 2.0f, false);
        in = player->shared->status.process->internals;
        if (wavPath.empty()) player->openPCM16AudioInMemory(pcm.data(), rate, sourceFrames);
        else player->open(wavPath.c_str());
    }
    bool opened() {
        int32_t event = 0;
        return playertest::serviceUntil(*player, [&] {
            event = player->getLatestEvent() != 0 ? player->shared->status.latestEvent.load() : event;
            return event == 10 || event == 2;
        }) && event == 10;
    }
    bool bufferedAt(int32_t frame) {
        return playertest::serviceUntil(*player, [&] { return positionBufferedAUTHREAD(in, frame) == in->readList; });
    }
};

struct source {
    const char* name;
    uint32_t bufferSeconds;
    bool file;
};

class PlayerReadList : public ::testing::TestWithParam<source> {};

}  // namespace

TEST_P(PlayerReadList, ReadsCachesAndJumpsSampleExact) {
    const source s = GetParam();
    const std::string dir = fulgortest::makeTempDir("readlist");
    const std::string wav = s.file ? playertest::writeWav(dir, "fixture.wav", playertest::positionPcm(sourceFrames)) : "";
    playerUnderTest t(s.bufferSeconds, wav);
    ASSERT_TRUE(t.opened());
    processorInternals* in = t.in;
    EXPECT_EQ(t.player->getDurationMs(), 10000.0);
    EXPECT_EQ(in->sourceSamplerate, rate);
    // Without reading threads a player keeps one second around the position, else two.
    EXPECT_EQ(in->readWindowFrames, s.bufferSeconds == 0 ? 44100 : 88200);
    EXPECT_EQ(in->minimumReadFrames, 5512);
    EXPECT_EQ(in->lookAheadFrames, 22050);
    EXPECT_EQ(in->shadowSlackFrames, 11025);

    // The read list fills around the start.
    ASSERT_TRUE(t.bufferedAt(0));
    EXPECT_TRUE(listIsExact(in->readList));
    EXPECT_LE(in->readList->getPositionFrames(), 0);

    // Moving on: the list follows the position and keeps to the read window.
    in->readPositionFrame = 60000;
    trimReadListAUTHREAD(in);
    ASSERT_TRUE(t.bufferedAt(60000));
    EXPECT_TRUE(listIsExact(in->readList));
    EXPECT_GE(in->readList->getPositionFrames(), 60000 - in->readWindowFrames / 2 - 1);

    // A cache point far away is read by the shadow side into its slot.
    t.player->cachePosition(5000.0, 1);
    ASSERT_TRUE(playertest::serviceUntil(*t.player, [&] {
        for (uint32_t i = 0; i < in->cacheSlotCount; i++)
            if (in->cachePointIds[i] == 1 && in->cacheLists[i]->getLengthFrames() > 0) return true;
        return false;
    }));
    uint32_t slot = 0;
    while (in->cachePointIds[slot] != 1) slot++;
    EXPECT_TRUE(listIsExact(in->cacheLists[slot]));
    EXPECT_LE(in->cacheLists[slot]->getPositionFrames(), 220500);

    // A jump there continues from the cache at once.
    t.player->setPosition(5000.0, false, false);
    playertest::serviceBlock(*t.player);
    EXPECT_EQ(positionBufferedAUTHREAD(in, 220500), in->readList);
    EXPECT_EQ(in->readPositionFrame, 220500);
    EXPECT_DOUBLE_EQ(t.player->getPositionMs(), 5000.0);
    EXPECT_TRUE(listIsExact(in->readList));

    // A jump to audio held nowhere empties the list and waits for it.
    t.player->setPosition(8000.0, false, false);
    playertest::serviceBlock(*t.player);
    EXPECT_EQ(in->readPositionFrame, 352800);
    EXPECT_TRUE(t.player->isWaitingForBuffering());
    ASSERT_TRUE(t.bufferedAt(352800));
    EXPECT_TRUE(listIsExact(in->readList));

    // Playing, a jump to unbuffered audio waits for the shadow side, then lands.
    t.player->play();
    t.player->setPosition(1500.0, false, false);
    playertest::serviceBlock(*t.player);
    ASSERT_TRUE(playertest::serviceUntil(*t.player, [&] { return in->readPositionFrame == 66150; }));
    EXPECT_FALSE(in->pendingJumpActive);
    EXPECT_EQ(positionBufferedAUTHREAD(in, 66150), in->readList);
    EXPECT_TRUE(listIsExact(in->readList));

    // The end of the source is read to its last frame.
    t.player->pause();
    t.player->setPosition(9990.0, false, false);
    ASSERT_TRUE(t.bufferedAt(sourceFrames - 100));
    EXPECT_EQ(in->readList->getNextPositionFrames(), sourceFrames);
    EXPECT_TRUE(listIsExact(in->readList));
}

INSTANTIATE_TEST_SUITE_P(Sources, PlayerReadList,
                         ::testing::Values(source{"Memory", 2, false}, source{"FileThreads", 2, true},
                                           source{"FileInline", 0, true}),
                         [](const ::testing::TestParamInfo<source>& p) { return std::string(p.param.name); });

TEST(PlayerReadListSizes, FollowTheDurationAndRate) {
    AdvancedAudioPlayer player(48000, 0, 0, 0, 0.501f, 2.0f, false);
    processorInternals* in = player.shared->status.process->internals;
    struct sizeCase {
        int32_t rate, frames;
        uint32_t seconds;
        int32_t window, minimum, lookAhead, slack;
    };
    const sizeCase cases[] = {
        {44100, 441000, 2, 88200, 5512, 22050, 11025},
        {48000, 1000, 2, 6000, 1500, 1500, 1500},        // short source: a quarter of R/8 caps all
        {1000, 100000, 2, 4096, 125, 500, 250},          // very low rate: fixed window
        {192000, 192000 * 600, 60, 11520000, 24000, 96000, 48000},
    };
    for (const sizeCase& c : cases) {
        in->sourceSamplerate = c.rate;
        in->bufferSeconds = c.seconds;
        handleNewDurationAUTHREAD(in, c.frames, c.frames * 1000.0 / c.rate);
        EXPECT_EQ(in->readWindowFrames, c.window) << c.rate;
        EXPECT_EQ(in->minimumReadFrames, c.minimum) << c.rate;
        EXPECT_EQ(in->lookAheadFrames, c.lookAhead) << c.rate;
        EXPECT_EQ(in->shadowSlackFrames, c.slack) << c.rate;
    }
}

// At high rates with long buffers a request is capped to what the pool can grant, so the
// audio still arrives.
TEST(PlayerReadListSizes, HighRateLongBufferStillReads) {
    const int32_t highRate = 192000, frames = highRate * 40;
    std::vector<int16_t> pcm = playertest::positionPcm(frames);
    AdvancedAudioPlayer player(48000, 0, 60, 0, 0.501f, 2.0f, false);
    processorInternals* in = player.shared->status.process->internals;
    player.openPCM16AudioInMemory(pcm.data(), highRate, frames);
    ASSERT_TRUE(playertest::serviceUntil(player, [&] { return player.shared->status.latestEvent.load() == 10; }));
    EXPECT_GT(int64_t(in->readWindowFrames) * 4, int64_t(AudiobufferPool::largestPayloadBytes));
    in->readPositionFrame = frames / 2;
    ASSERT_TRUE(playertest::serviceUntil(player, [&] { return positionBufferedAUTHREAD(in, frames / 2) == in->readList; }));
    EXPECT_TRUE(listIsExact(in->readList));
}
