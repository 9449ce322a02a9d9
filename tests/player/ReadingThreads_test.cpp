// The player's reading threads sleep until they are needed: how long a reading thread sleeps for
// the pace the audio thread publishes, and the threads' wake-ups counted from /proc for a player
// that is idle, one paused and one playing a file while a stand-in audio thread renders blocks at
// real-time pace; the playing one must never wait for its audio.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PlayerTestSupport.h"
#include "player/AdvancedAudioPlayer.h"
#include "player/readingPace.h"
#include "support/Eventually.h"
#include "support/TestData.h"
#include "support/ThreadInfo.h"

using namespace Fulgor;
using namespace std::chrono_literals;

namespace {

using clock = paceFollower::clock;

double milliseconds(clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One block of `frames` published with the read request due `dueIn` output frames after it.
void publishBlock(readingPace& pace, uint32_t frames, uint64_t dueIn) {
    publishPaceAUTHREAD(&pace, frames, 44100, dueIn, readingPace::noForecast);
}

// The reading threads of players made after this call.
struct newReadingThreads {
    std::set<int> before = tids();
    static std::set<int> tids() {
        std::set<int> found;
        for (const char* name : {"AudioPlayer Rea", "AudioPlayer Sha"})
            for (const fulgortest::ThreadInfo& t : fulgortest::threadsNamed(name)) found.insert(t.tid);
        return found;
    }
    std::vector<int> now() const {
        std::vector<int> found;
        for (int tid : tids())
            if (before.count(tid) == 0) found.push_back(tid);
        return found;
    }
};

// How often the thread went to sleep (and so woke up) so far.
long wakeUps(int tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string key;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
}

// Renders 512-frame blocks at real-time pace for `seconds` (the test thread stands in for the
// audio thread); counts the blocks after the first `settle` that did not move a playing position.
struct realTimeHost {
    std::vector<float> output = std::vector<float>(2 * 512);
    int stalledBlocks = 0;

    void run(AdvancedAudioPlayer& player, double seconds, int settle = 0) {
        const auto start = clock::now();
        const auto period = std::chrono::duration<double>(512.0 / 44100.0);
        for (int block = 0; block * 512.0 / 44100.0 < seconds; block++) {
            std::this_thread::sleep_until(start + std::chrono::duration_cast<clock::duration>(period * block));
            const double before = player.getPositionMs();
            (void)player.processStereo(output.data(), false, 512, 1.0f);
            if (block >= settle && player.isPlaying() && player.getPositionMs() == before) stalledBlocks++;
        }
    }
};

// Wake-ups a second of each thread while `activity` runs.
template <typename Activity>
std::vector<double> wakeUpRates(const std::vector<int>& threads, Activity activity) {
    std::vector<long> before;
    for (int tid : threads) before.push_back(wakeUps(tid));
    const auto start = clock::now();
    activity();
    const double seconds = std::chrono::duration<double>(clock::now() - start).count();
    std::vector<double> rates;
    for (size_t i = 0; i < threads.size(); i++) rates.push_back(double(wakeUps(threads[i]) - before[i]) / seconds);
    return rates;
}

}  // namespace

// Each step looks at the pace a host publishes and checks how long the follower sleeps.
TEST(ReadingPace, SleepsUntilTheForecastRequestWithinBounds) {
    readingPace pace;
    paceFollower follower;
    const clock::time_point t0 = clock::time_point{} + 1h;
    const auto sleepAt = [&](clock::time_point now) { return milliseconds(follower.nextSleep(pace, pace.readDue, now)); };

    // Real time at 44.1 kHz: the request goes out at the end of the block that reaches the mark.
    publishBlock(pace, 512, 441);
    EXPECT_NEAR(sleepAt(t0), (441 + 512) / 44.1, 0.01) << "a mark 10 ms ahead";
    publishBlock(pace, 512, 0);
    EXPECT_NEAR(sleepAt(t0 + 11610us), 512 / 44.1, 0.01) << "a request due now: the next block";
    publishBlock(pace, 512, 44100);
    EXPECT_EQ(sleepAt(t0 + 23220us), milliseconds(maximumSleep)) << "a mark a second ahead: the bound";
    publishBlock(pace, 512, readingPace::noForecast);
    EXPECT_EQ(sleepAt(t0 + 34830us), milliseconds(maximumSleep)) << "nothing foreseen (paused)";
    // An answer not taken yet: the forecast predates it, and at real-time pace its audio lasts.
    publishBlock(pace, 512, 0);
    EXPECT_EQ(milliseconds(follower.nextSleep(pace, pace.readDue, t0 + 34830us, true)), milliseconds(maximumSleep))
        << "answer waiting";

    // A host that renders ten times faster than real time: 441000 frames in the next second.
    for (int i = 0; i < 860; i++) publishBlock(pace, 512, 4410);
    EXPECT_NEAR(sleepAt(t0 + 1034830us), (4410 + 512) / 441.0, 0.2) << "at the measured rate";
    EXPECT_NEAR(milliseconds(follower.nextSleep(pace, pace.readDue, t0 + 1034830us, true)), 512 / 441.0, 0.05)
        << "answer waiting: the next block";

    // The host stops rendering: after the bound has passed without a block, even a request due
    // now is looked for only at the bound.
    publishBlock(pace, 512, 0);
    EXPECT_LT(sleepAt(t0 + 1040ms), milliseconds(maximumSleep)) << "rendering: the forecast";
    EXPECT_EQ(sleepAt(t0 + 1040ms + maximumSleep + 1ms), milliseconds(maximumSleep)) << "host stopped";

    // A command: a look every block (at most eagerLookInterval) until two blocks have passed.
    follower.beEager(pace, t0 + 2s);
    publishBlock(pace, 512, readingPace::noForecast);
    EXPECT_LE(sleepAt(t0 + 2s + 1ms), milliseconds(eagerLookInterval)) << "first block after the command";
    publishBlock(pace, 512, readingPace::noForecast);
    EXPECT_EQ(sleepAt(t0 + 2s + 2ms), milliseconds(maximumSleep)) << "two blocks later: the forecast again";
    follower.beEager(pace, t0 + 3s);
    EXPECT_EQ(sleepAt(t0 + 3s + eagerLimit + 1ms), milliseconds(maximumSleep)) << "a host that does not render";
}

// A player that was never opened, and one paused on a file while blocks come at real-time pace:
// neither reading thread wakes more than 50 times a second (a fixed 4 ms poll woke them 250
// times). Then the file plays at rate 1 without one block waiting for audio.
TEST(ReadingThreads, SleepUntilNeededAndKeepAPlayingFileFed) {
    const std::string dir = fulgortest::makeTempDir("pace");
    const std::string wav = playertest::writeWav(dir, "fixture.wav", playertest::positionPcm(44100 * 20));
    const newReadingThreads reading;
    AdvancedAudioPlayer player(44100, 0, 2, 0, 0.501f, 2.0f, false);
    std::vector<int> threads;
    ASSERT_TRUE(fulgortest::eventually([&] { return (threads = reading.now()).size() == 2; }));
    constexpr double limit = 50.0;

    for (const double rate : wakeUpRates(threads, [] { std::this_thread::sleep_for(1500ms); }))
        EXPECT_LE(rate, limit) << "never opened";

    player.open(wav.c_str());
    realTimeHost host;
    ASSERT_TRUE(fulgortest::eventually([&] {
        host.run(player, 0.05);
        return player.getDurationMs() > 0 && !player.isWaitingForBuffering();
    }));
    for (const double rate : wakeUpRates(threads, [&] { host.run(player, 1.5); })) EXPECT_LE(rate, limit) << "paused";

    player.play();
    const std::vector<double> playing = wakeUpRates(threads, [&] { host.run(player, 2.5, 2); });
    EXPECT_EQ(host.stalledBlocks, 0) << "blocks that waited for audio";
    for (const double rate : playing) EXPECT_LE(rate, limit) << "playing";
    EXPECT_GT(player.getPositionMs(), 2000.0);
}
