// The player's reading threads sleep until they are needed: how long a reading thread sleeps for
// the pace the audio thread publishes, and the threads' wake-ups counted from /proc for a player
// that is idle, one paused and one playing a file while a stand-in audio thread renders blocks at
// real-time pace; a command from a control thread wakes both at once; the playing one must never
// wait for its audio, and its shadow thread (which fetches jump targets) looks once a block: no
// more, and no less but for what the machine measurably kept it from (the part of its waits for a
// processor that other programs took). In every phase the engine's threads use a small share of
// the processors (a reading thread that spins is caught by its running time, not its wake-ups).
// The stand-in audio thread watches its own pace; the run is judged by the threads' measured
// delays (TimingJudge.h).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "PlayerTestSupport.h"
#include "player/AdvancedAudioPlayer.h"
#include "player/readingPace.h"
#include "support/EngineThreads.h"
#include "support/Eventually.h"
#include "support/HostPace.h"
#include "support/ProcessorShare.h"
#include "support/ProcessorStalls.h"
#include "support/TestData.h"
#include "support/ThreadDelays.h"
#include "support/ThreadInfo.h"
#include "support/TimingJudge.h"

using namespace Fulgor;
using namespace std::chrono_literals;

namespace {

using clock = paceFollower::clock;

double milliseconds(clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One block of `frames` at 44.1 kHz, the position moving at `speed`, published with the read
// request due `dueIn` output frames after it.
void publishBlock(readingPace& pace, uint32_t frames, uint64_t dueIn, float speed = 1.0f) {
    publishPaceAUTHREAD(&pace, frames, 44100, speed, dueIn, readingPace::noForecast);
}

// Renders 512-frame blocks at real-time pace for `seconds` (the test thread stands in for the
// audio thread); counts the blocks after the first `settle` that did not move a playing position:
// judged, or counted apart when the host's block was late by the machine's doing.
struct realTimeHost {
    std::vector<float> output = std::vector<float>(2 * 512);
    int stalledBlocks = 0;
    int stalledApart = 0;
    fulgortest::hostPace pace;
    const fulgortest::processorStalls witnesses;

    void run(AdvancedAudioPlayer& player, double seconds, int settle = 0) {
        fulgortest::realTimePace blocks(512.0 / 44100.0, &witnesses);
        for (int block = 0; block * 512.0 / 44100.0 < seconds; block++) {
            const bool judged = blocks.nextBlock();
            const double before = player.getPositionMs();
            (void)player.processStereo(output.data(), false, 512, 1.0f);
            if (block >= settle && player.isPlaying() && player.getPositionMs() == before)
                (judged ? stalledBlocks : stalledApart)++;
        }
        pace.add(blocks);
    }
};

// Wake-ups a second of each thread while `activity` runs.
template <typename Activity>
std::vector<double> wakeUpRates(const std::vector<int>& threads, Activity activity) {
    std::vector<long> before;
    for (int tid : threads) before.push_back(fulgortest::voluntarySwitches(tid));
    const auto start = clock::now();
    activity();
    const double seconds = std::chrono::duration<double>(clock::now() - start).count();
    std::vector<double> rates;
    for (size_t i = 0; i < threads.size(); i++)
        rates.push_back(double(fulgortest::voluntarySwitches(threads[i]) - before[i]) / seconds);
    return rates;
}

}  // namespace

// Each case looks at the pace a host publishes and checks how long a reading thread sleeps.
TEST(ReadingPace, SleepsUntilTheForecastRequestWithinBounds) {
    const clock::time_point t0 = clock::time_point{} + 1h;
    const double cap = milliseconds(maximumSleep), block = 512 / 44.1;  // ms at 44.1 kHz
    struct Look {
        readingPace pace;
        paceFollower follower;
        double at(clock::time_point now, int64_t answeredFrames = paceFollower::noAnswer) {
            return milliseconds(follower.nextSleep(pace, pace.readDue, now, answeredFrames));
        }
    };

    // Real time at 44.1 kHz: the request goes out at the end of the block that reaches the mark.
    struct Case {
        const char* what;
        uint64_t dueIn;
        float speed;
        int64_t answeredFrames;
        double expected;
    } cases[] = {
        {"a mark 10 ms ahead", 441, 1.0f, paceFollower::noAnswer, (441 + 512) / 44.1},
        {"a request due now: the next block", 0, 1.0f, paceFollower::noAnswer, block},
        {"a mark a second ahead: the bound", 44100, 1.0f, paceFollower::noAnswer, cap},
        {"nothing foreseen (paused)", readingPace::noForecast, 0.0f, paceFollower::noAnswer, cap},
        {"an answer of 5 ms not taken yet moves the mark on", 0, 1.0f, 220, (220 + 512) / 44.1},
        {"the same at double speed", 0, 2.0f, 220, (110 + 512) / 44.1},
        {"an answer without audio leaves the mark", 0, 1.0f, 0, block},
        {"an answer to a position that stands still, waiting for it", 0, 0.0f, 5512, block},
    };
    for (const Case& c : cases) {
        Look look;
        publishBlock(look.pace, 512, c.dueIn, c.speed);
        EXPECT_NEAR(look.at(t0, c.answeredFrames), c.expected, 0.01) << c.what;
    }

    // A host that renders ten times faster than real time: 86 blocks in 100 ms.
    Look fast;
    EXPECT_EQ(fast.at(t0), cap) << "nothing rendered yet";
    for (int i = 0; i < 86; i++) publishBlock(fast.pace, 512, 441);
    const double rate = 86 * 512 / 100.0;  // frames a millisecond
    EXPECT_NEAR(fast.at(t0 + rateWindow), (441 + 512) / rate, 0.01) << "at the measured rate";
    EXPECT_NEAR(fast.at(t0 + rateWindow, 441), 2 * (441 + 441 + 512) / rate, 0.01)
        << "answer waiting, no new block since: backed off once";
    EXPECT_NEAR(fast.at(t0 + rateWindow + 1ms), 4 * (441 + 512) / rate, 0.01) << "still no new block: backed off again";
    EXPECT_EQ(fast.at(t0 + rateWindow + maximumSleep + 1ms), cap) << "nothing rendered for the bound: host stopped";

    // A command: a look every block (at most eagerLookInterval) until two blocks have passed, or
    // until eagerLimit for a host that does not render.
    Look eager;
    publishBlock(eager.pace, 512, readingPace::noForecast);
    EXPECT_EQ(eager.at(t0), cap);
    eager.follower.beEager(eager.pace, t0);
    publishBlock(eager.pace, 512, readingPace::noForecast);
    EXPECT_LE(eager.at(t0 + 1ms), milliseconds(eagerLookInterval)) << "first block after the command";
    publishBlock(eager.pace, 512, readingPace::noForecast);
    EXPECT_EQ(eager.at(t0 + 2ms), cap) << "two blocks later: the forecast again";
    eager.follower.beEager(eager.pace, t0 + 1s);
    EXPECT_LE(eager.at(t0 + 1s + 1ms), milliseconds(eagerLookInterval)) << "waiting for the host";
    EXPECT_EQ(eager.at(t0 + 1s + eagerLimit + 1ms), cap) << "a host that does not render";

    // While the position moves, the watcher looks once a block and the thread it watches sleeps
    // until its forecast, at most watchedMaximumSleep; while it stands still, both as before.
    using watch = paceFollower::watch;
    const double watchedCap = milliseconds(watchedMaximumSleep);
    struct WatchCase {
        const char* what;
        watch role;
        uint64_t dueIn;
        float speed;
        double expected;
    } watches[] = {
        {"watcher, a mark a second ahead, playing", watch::watcher, 44100, 1.0f, block},
        {"watcher, nothing foreseen, playing", watch::watcher, readingPace::noForecast, 1.0f, block},
        {"watcher, a mark 5 ms ahead, playing", watch::watcher, 220, 1.0f, block},
        {"watcher, paused", watch::watcher, readingPace::noForecast, 0.0f, cap},
        {"watched, a mark a second ahead, playing", watch::watched, 44100, 1.0f, watchedCap},
        {"watched, a mark 50 ms ahead, playing", watch::watched, 2205, 1.0f, (2205 + 512) / 44.1},
        {"watched, nothing foreseen, playing", watch::watched, readingPace::noForecast, 1.0f, watchedCap},
        {"watched, paused", watch::watched, readingPace::noForecast, 0.0f, cap},
    };
    for (const WatchCase& c : watches) {
        Look look;
        look.follower.role = c.role;
        publishBlock(look.pace, 512, c.dueIn, c.speed);
        EXPECT_NEAR(look.at(t0), c.expected, 0.01) << c.what;
    }
}

namespace {

// The most wake-ups a second of a reading thread whose player stands still (a fixed 4 ms poll woke
// them 250 times).
constexpr double kRestingWakeUps = 50.0;
constexpr double kBlocksASecond = 44100.0 / 512.0;
// Seconds of play after which the looks a command asks for are over (two blocks, with room).
constexpr double kEagerLooksOverSeconds = 0.1;

void show(const char* what, const std::vector<double>& rates) {
    std::printf("%-12s wake-ups a second: read %.1f, shadow %.1f\n", what, rates[0], rates[1]);
}

// A command from a control thread (a pause of the paused player, from a thread that never rendered:
// the test's thread is an audio thread once it has) wakes both reading threads at once: right
// after it each is runnable or has run and slept again. A thread that only looks on its own timer
// sleeps on for up to maximumSleep. A woken thread that has already taken the command up is marked
// asleep a little before the kernel counts its switch (one was seen so, and counted it within the
// next millisecond), so each has kWakeShows to show that it woke, a tenth of its own timer's sleep.
// Each trial starts from both threads asleep and the last command's eager looks over (a few blocks
// rendered). Nothing here depends on the pace.
constexpr std::chrono::milliseconds kWakeShows{2};
static_assert(kWakeShows * 10 <= maximumSleep);

void expectCommandsWakeThem(AdvancedAudioPlayer& player, realTimeHost& host, const std::vector<int>& threads) {
    const fulgortest::threadGroup reading(threads);
    std::vector<fulgortest::threadFigures> each;
    for (int tid : threads) each.emplace_back(tid);
    const auto asleep = [&] { return !each[0].runnable() && !each[1].runnable(); };
    int slept = 0;
    for (int trial = 0; trial < 10; trial++) {
        host.run(player, 0.05);
        if (!fulgortest::eventually(asleep)) continue;
        const std::vector<fulgortest::schedulerFigures> before = reading.read();
        fulgortest::startTestThread([&] { player.pause(0.0f, 0); }).join();
        for (size_t i = 0; i < each.size(); i++) {
            const bool woken = fulgortest::eventually(
                [&] { return each[i].runnable() || each[i].read().since(before[i]).voluntarySwitches > 0; },
                kWakeShows);
            EXPECT_TRUE(woken) << (i == 0 ? "the read" : "the shadow") << " thread slept through a control thread's command";
        }
        slept++;
    }
    EXPECT_EQ(slept, 10) << "the reading threads did not fall asleep while paused";
}

// Playing at real-time pace: no block waits for its audio, the read thread wakes only as its
// reads need, and the shadow thread looks once a block of the time the machine left it (the part
// of its waits for a processor that other programs and stalls took is taken off). The rates are
// those of steady play: the command to play makes both threads look every eagerLookInterval until
// two blocks have passed, and how many looks that is hangs on where the host's first block falls
// (5 to 12 looks of the read thread, measured: up to 5 a second of this window), so the window
// opens once those blocks are rendered.
void expectPlayingFed(AdvancedAudioPlayer& player, realTimeHost& host, const std::vector<int>& threads) {
    player.play();
    host.run(player, kEagerLooksOverSeconds, 2);
    const fulgortest::threadFigures shadow(threads[1]);
    const fulgortest::processorUse processors;
    const fulgortest::engineUse engine(&host.witnesses);
    const fulgortest::schedulerFigures shadowBefore = shadow.read();
    const fulgortest::processorReading from = processors.read();
    const int64_t blocksBefore = host.pace.blocks;
    const std::vector<double> playing = wakeUpRates(threads, [&] { host.run(player, 2.5); });
    const fulgortest::processorReading to = processors.read();
    const double wallMs = std::chrono::duration<double, std::milli>(to.at - from.at).count();
    const fulgortest::schedulerFigures shadowWent = shadow.read().since(shadowBefore);
    const fulgortest::machineTime machine = fulgortest::machineBetween(from, to, &host.witnesses);
    const double heldBackMs = fulgortest::machineShare(
        shadowWent, wallMs, machine,
        host.witnesses.stalledOnEither(shadowBefore.processor, shadowWent.processor, from.at, to.at));
    show("playing", playing);
    engine.expectAtEase("playing");
    EXPECT_LE(playing[0], 20.0) << "playing: the read thread";
    EXPECT_LE(playing[1], 1.1 * kBlocksASecond) << "playing: the shadow thread";
    EXPECT_GT(player.getPositionMs(), 2000.0);
    const double fewest = fulgortest::fewestLooks(host.pace.blocks - blocksBefore, wallMs, heldBackMs) * 1000.0 / wallMs;
    std::printf("playing      the shadow thread waited %.1f ms for a processor in %.2f s, %.1f ms of it held back by "
                "the machine (other programs %.1f ms, stalls %.1f ms, the process's own threads %.1f ms): at least "
                "%.1f looks a second asked; %d blocks waited for audio (%d more in blocks the machine made late)\n",
                shadowWent.waitingMs(), wallMs / 1000.0, heldBackMs, machine.othersMs, machine.stalledMs,
                machine.ownMs, fewest, host.stalledBlocks, host.stalledApart);
    const fulgortest::heldUntilJudged paceChecks;
    EXPECT_EQ(host.stalledBlocks, 0) << "blocks that waited for audio";
    EXPECT_GE(playing[1], fewest) << "playing: the shadow thread looks once a block";
}

// The open leaves work behind it: the reading thread's first buffers took pages of the pool, and
// its Block Handler maps a fresh chunk to keep its reserve (each page written: 60 to 150 ms of a
// processor, the most under ThreadSanitizer on a busy machine; it may start a few tenths after the
// open, once the reading thread's first buffers are taken). Rest is measured at rest: once three
// tenths of a second in a row pass in which the engine's threads run and wait for a processor less
// than the resting share (a thread that waits has work: the Block Handler at nice 18 may wait a
// while beside other programs before it maps), or after three seconds, whatever they do (threads
// that never settle then fail the check).
void settle(AdvancedAudioPlayer& player, realTimeHost& host) {
    int quiet = 0;
    for (int step = 0; step < 30 && quiet < 3; ++step) {
        const fulgortest::engineUse engine(&host.witnesses);
        host.run(player, 0.1);
        const fulgortest::engineUse::share s = engine.sinceStart();
        const bool atRest = s.processors + s.waitedMs / (1000.0 * s.seconds) < fulgortest::engineUse::mostAtRest;
        quiet = atRest ? quiet + 1 : 0;
        std::printf("settling: the engine's threads ran %.1f ms and waited %.1f ms in a tenth (busiest: %s)%s\n",
                    s.ranMs, s.waitedMs, s.busiestName.c_str(), atRest ? ": at rest" : "");
    }
}

// A player that was never opened, and one paused on a file while blocks come at real-time pace:
// neither reading thread wakes more than kRestingWakeUps times a second; a command wakes both.
// Then the file plays (expectPlayingFed).
fulgortest::runAccount sleepUntilNeeded(const std::string& wav) {
    fulgortest::runAccount account;
    const fulgortest::newReadingThreads reading;
    AdvancedAudioPlayer player(44100, 0, 2, 0, 0.501f, 2.0f, false);
    realTimeHost host;
    const std::vector<int> threads = reading.waitFor(2);
    if (threads.size() != 2) {
        ADD_FAILURE() << "the reading threads did not start";
        return account;
    }
    {
        const fulgortest::engineUse engine(&host.witnesses);
        const std::vector<double> idle = wakeUpRates(threads, [] { std::this_thread::sleep_for(1500ms); });
        show("never opened", idle);
        for (const double rate : idle) EXPECT_LE(rate, kRestingWakeUps) << "never opened";
        engine.expectAtRest("never opened");
    }
    player.open(wav.c_str());
    if (!fulgortest::eventually([&] {
            host.run(player, 0.05);
            return player.getDurationMs() > 0 && !player.isWaitingForBuffering();
        })) {
        ADD_FAILURE() << "the file did not open";
        account.host = host.pace;
        return account;
    }
    settle(player, host);
    {
        const fulgortest::engineUse engine(&host.witnesses);
        const std::vector<double> paused = wakeUpRates(threads, [&] { host.run(player, 1.5); });
        show("paused", paused);
        for (const double rate : paused) EXPECT_LE(rate, kRestingWakeUps) << "paused";
        engine.expectAtRest("paused");
    }
    expectCommandsWakeThem(player, host, threads);
    expectPlayingFed(player, host, threads);
    account.host = host.pace;
    account.judged = host.pace.blocks - host.pace.lateBlocks;
    account.countedApart = host.pace.lateBlocks;
    return account;
}

}  // namespace

TEST(ReadingThreads, SleepUntilNeededAndKeepAPlayingFileFed) {
    const std::string dir = fulgortest::makeTempDir("pace");
    const std::string wav = playertest::writeWav(dir, "fixture.wav", playertest::positionPcm(44100 * 20));
    fulgortest::judgeByMeasuredDelays("reading threads", [&] { return sleepUntilNeeded(wav); });
}
