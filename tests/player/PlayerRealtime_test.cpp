// The player's audio thread neither allocates nor locks nor sleeps: every block below runs with
// the real-time guard on (RealtimeGuard.h), through play, seeks, loops, scratching, jog, braking,
// reverse and slip, rate and pitch changes, an open completing, and two players in sync; over an
// in-memory source and over a file read by the reading threads.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "PlayerRenderHarness.h"
#include "PlayerTestSupport.h"
#include "RealtimeGuard.h"
#include "player/AudiobufferPool.h"
#include "player/AudiopointerList.h"
#include "player/playerScratch.h"
#include "player/playerState.h"
#include "stretch/StretchInternals.h"
#include "stretch/TimeStretching.h"
#include "support/TestData.h"

using namespace Fulgor;
using playertest::renderHarness;

namespace {

constexpr uint32_t rate = 44100;

const std::vector<int16_t>& fixture() {
    static const std::vector<int16_t> pcm = playertest::positionPcm(rate * 30);
    return pcm;
}

// Blocks of a player (and of the players it is given, in order) with the guard on; the test
// thread sleeps between blocks so that reading threads keep up.
struct guardedRun {
    std::vector<float> output = std::vector<float>(2048 * 2);

    void blocks(std::initializer_list<renderHarness*> players, int count, bool pause = false) {
        for (int i = 0; i < count; i++) {
            for (renderHarness* h : players) {
                const realtimeguard::audioThreadScope audio;
                (void)h->player.processStereo(output.data(), false, 512, 1.0f);
            }
            if (pause) std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }
};

void playThroughEverything(renderHarness& h, bool threaded) {
    guardedRun g;
    AdvancedAudioPlayer& p = h.player;
    p.play();
    g.blocks({&h}, 40, threaded);
    p.setPosition(12000.0, false, false);  // held nowhere: waits for the shadow reader
    g.blocks({&h}, 40, threaded);
    p.setPosition(12100.0, false, false);  // in the read list
    p.cachePosition(2000.0, 1);
    g.blocks({&h}, 20, threaded);
    p.loopBetween(12500.0, 12800.0, true, 2, false, 0);
    g.blocks({&h}, 80, threaded);
    p.exitLoop();
    p.playbackRate = 1.3;
    p.pitchShiftCents = -200;
    p.formantCorrection = 0.5f;
    g.blocks({&h}, 40, threaded);
    p.pitchBend(0.1f, false, true, 200);
    g.blocks({&h}, 10, threaded);
    p.playbackRate = 1.0;
    p.pitchShiftCents = 0;
    g.blocks({&h}, 20, threaded);
    p.startScratch(300, false);
    p.scratch(-1.5, 0.5f);
    g.blocks({&h}, 20, threaded);
    p.scratch(0.0, 1.0f);
    g.blocks({&h}, 5, threaded);
    p.scratch(3.0, 0.5f);
    g.blocks({&h}, 10, threaded);
    p.endScratch(true);
    g.blocks({&h}, 20, threaded);
    p.jogTouchBegin(400, JogMode_Scratch, 0);
    for (int i = 0; i < 20; i++) {
        p.jogTick(i < 10 ? 3 : -3, false, 0.1f, 0, false);
        g.blocks({&h}, 1, threaded);
    }
    p.jogTouchEnd(0.0f, false);
    g.blocks({&h}, 60, threaded);
    p.setReverse(true, 4294967295u);
    g.blocks({&h}, 30, threaded);
    p.setReverse(false, 0);
    g.blocks({&h}, 20, threaded);
    p.pause(0.3f, 0);
    g.blocks({&h}, 40, threaded);
    p.play();
    p.outputSamplerate = 48000;
    g.blocks({&h}, 20, threaded);
    p.setPosition(29900.0, false, false);  // to the end: stops
    g.blocks({&h}, 60, threaded);
}

}  // namespace

TEST(PlayerRealtime, RenderingNeitherAllocatesNorLocksOverMemory) {
    renderHarness h;
    ASSERT_TRUE(h.openPcm(fixture(), rate));
    realtimeguard::reset();
    playThroughEverything(h, false);
    EXPECT_EQ(realtimeguard::violations(), 0) << "first: " << realtimeguard::firstViolation();
    EXPECT_FALSE(h.player.isPlaying()) << "the run ends at the end of the source";
}

TEST(PlayerRealtime, RenderingNeitherAllocatesNorLocksOverAFile) {
    const std::string dir = fulgortest::makeTempDir("realtime");
    const std::string wav = playertest::writeWav(dir, "fixture.wav", fixture());
    renderHarness h;
    ASSERT_TRUE(h.openPath(wav));
    realtimeguard::reset();
    playThroughEverything(h, true);
    EXPECT_EQ(realtimeguard::violations(), 0) << "first: " << realtimeguard::firstViolation();

    // An open completes on the audio thread too.
    h.player.open(wav.c_str());
    guardedRun g;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (h.player.getDurationMs() <= 0 && std::chrono::steady_clock::now() < deadline) g.blocks({&h}, 1, true);
    EXPECT_GT(h.player.getDurationMs(), 0.0);
    EXPECT_EQ(realtimeguard::violations(), 0) << "first: " << realtimeguard::firstViolation();
}

namespace {

// Both players over the fixture at their tempos, the follower following the leader's tempo and
// beat (syncMode 2), the leader playing.
::testing::AssertionResult leaderAndFollower(renderHarness& leader, double leaderBpm, renderHarness& follower,
                                             double followerBpm) {
    if (!leader.openPcm(fixture(), rate) || !follower.openPcm(fixture(), rate)) return ::testing::AssertionFailure() << "open";
    leader.player.originalBPM = leaderBpm;
    follower.player.originalBPM = followerBpm;
    follower.player.syncMode = 2;
    leader.player.play();
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(PlayerRealtime, TwoPlayersInSyncNeitherAllocateNorLock) {
    renderHarness leader, follower;
    ASSERT_TRUE(leaderAndFollower(leader, 128.0, follower, 120.0));
    realtimeguard::reset();
    guardedRun g;
    for (int i = 0; i < 300; i++) {
        follower.player.syncToBpm = leader.player.getCurrentBpm();
        follower.player.syncToMsElapsedSinceLastBeat = leader.player.getMsElapsedSinceLastBeat();
        follower.player.syncToPhase = leader.player.getPhase();
        follower.player.syncToQuantum = leader.player.getQuantum();
        if (i == 20) follower.player.playSynchronized();
        if (i == 100) follower.player.setPosition(5000.0, false, true, false, true);  // waits for the boundary
        if (i == 180) follower.player.loop(8000.0, 2000.0, true, 255, true, 2, false, true);
        g.blocks({&follower, &leader}, 1);
    }
    EXPECT_EQ(realtimeguard::violations(), 0) << "first: " << realtimeguard::firstViolation();
    EXPECT_TRUE(follower.player.isPlaying());
}

// A follower with key lock at its leader's tempo, started a little off the beat: the pull nudges
// its stretcher from rate 1 and back, and the stretcher then glides back to the dry input, outputs
// frames made from its input slices and crosses over into pass-through. Every block of that way
// runs with the guard on.
TEST(PlayerRealtime, ThePullIntoTheStretchersStopNeitherAllocatesNorLocks) {
    renderHarness leader, follower;
    ASSERT_TRUE(leaderAndFollower(leader, 120.0, follower, 120.0));
    follower.player.timeStretching = true;
    guardedRun g;
    g.blocks({&leader}, 20);
    follower.player.setPosition(leader.player.getPositionMs() - 10.0, false, false);  // its beat 10 ms late
    follower.player.play();
    const stretchInternals& stretch = *follower.internals()->stretcher->internals;
    bool pulled = false, stopping = false, fromInputSlices = false, backToDry = false;
    realtimeguard::reset();
    for (int i = 0; i < 800 && !backToDry; i++) {
        follower.player.syncToBpm = leader.player.getCurrentBpm();
        follower.player.syncToMsElapsedSinceLastBeat = leader.player.getMsElapsedSinceLastBeat();
        follower.player.syncKeepOnBeat = true;
        g.blocks({&follower, &leader}, 1);
        pulled = pulled || follower.internals()->pullingBeat;
        stopping = stopping || stretch.state == StretchState::Stopping;
        fromInputSlices = fromInputSlices || (stretch.state == StretchState::Stopping && stretch.exactFrames > 0);
        backToDry = stopping && stretch.state == StretchState::PassThrough;
    }
    EXPECT_EQ(realtimeguard::violations(), 0) << "first: " << realtimeguard::firstViolation();
    EXPECT_TRUE(pulled) << "no pull";
    EXPECT_TRUE(stopping) << "the stretcher never stopped";
    EXPECT_TRUE(fromInputSlices) << "no frame made from its input slice";
    EXPECT_TRUE(backToDry) << "the stretcher never came back to pass-through";
}

// A slip starts by copying the read list into the slip list on the audio thread: a read list
// filled to the room the player reserves for it (1024 elements) is copied without allocating.
TEST(PlayerRealtime, StartingASlipOverAFullReadListDoesNotAllocate) {
    renderHarness h;
    ASSERT_TRUE(h.openPcm(fixture(), rate));
    processorInternals* in = h.internals();
    in->readList->clear();
    void* buffer = AudiobufferPool::getBuffer(64 * 4);
    ASSERT_NE(buffer, nullptr);
    constexpr int32_t readListRoom = 1024;
    for (int32_t i = 0; i < readListRoom; i++) {
        AudiopointerlistElement e{{buffer, nullptr, nullptr, nullptr}, 0, 64, i * 64, 0.0f};
        in->readList->append(&e);
    }
    AudiobufferPool::releaseBuffer(buffer);
    realtimeguard::reset();
    {
        const realtimeguard::audioThreadScope audio;
        startSlipAUTHREADLCK(UINT32_MAX, in);
    }
    EXPECT_EQ(realtimeguard::violations(), 0) << "first: " << realtimeguard::firstViolation();
    EXPECT_EQ(in->slipList->getLengthFrames(), readListRoom * 64);
    dropSlipAUTHREADLCK(in);
}

// The guard itself catches what it should.
TEST(PlayerRealtime, TheGuardCatchesAllocationAndLocks) {
    realtimeguard::reset();
    {
        const realtimeguard::audioThreadScope audio;
        std::vector<int>* grown = new std::vector<int>(100);
        delete grown;
    }
    EXPECT_GE(realtimeguard::violations(), 2);
    EXPECT_EQ(realtimeguard::firstViolation(), "_Znwm");
    // The engine's own calls go through the wrappers as well.
    realtimeguard::reset();
    {
        const realtimeguard::audioThreadScope audio;
        AudiopointerList list(4, 8);
    }
    EXPECT_GE(realtimeguard::violations(), 2);
    EXPECT_EQ(realtimeguard::firstViolation(), "calloc");
    realtimeguard::reset();
    std::vector<int> outside(100);
    EXPECT_EQ(realtimeguard::violations(), 0);
}

// Each call the guard watches beyond allocation, made once on a marked thread: counted, named, and
// counted as a lock or a signal where it is one.
namespace {

struct watchedCallState {
    int eventDescriptor = eventfd(0, EFD_NONBLOCK);
    long pageBytes = sysconf(_SC_PAGESIZE);
    void* page = mmap(nullptr, size_t(pageBytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    void* mapped = nullptr;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
    std::mutex waitMutex;
    std::condition_variable waitCondition;
    bool woken = false;
    ~watchedCallState() {
        for (void* p : {page, mapped})
            if (p != nullptr && p != MAP_FAILED) munmap(p, size_t(pageBytes));
        close(eventDescriptor);
    }
};

struct watchedCallRow {
    const char* name;
    enum { other, lock, signal } kind;
    void (*call)(watchedCallState&);
};

const watchedCallRow watchedCalls[] = {
    {"mmap", watchedCallRow::other,
     [](watchedCallState& s) {
         s.mapped = mmap(nullptr, size_t(s.pageBytes), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
     }},
    {"munmap", watchedCallRow::other,
     [](watchedCallState& s) {
         munmap(s.page, size_t(s.pageBytes));
         s.page = nullptr;
     }},
    {"madvise", watchedCallRow::other, [](watchedCallState& s) { madvise(s.page, size_t(s.pageBytes), MADV_NORMAL); }},
    {"syscall", watchedCallRow::other, [](watchedCallState&) { (void)syscall(SYS_getpid); }},
    {"eventfd_write", watchedCallRow::signal, [](watchedCallState& s) { eventfd_write(s.eventDescriptor, 1); }},
    {"pthread_cond_clockwait", watchedCallRow::lock,
     [](watchedCallState& s) {
         const timespec past{0, 0};  // a deadline gone: returns at once
         pthread_cond_clockwait(&s.condition, &s.mutex, CLOCK_MONOTONIC, &past);
     }},
    {"_ZNSt18condition_variable4waitERSt11unique_lockISt5mutexE", watchedCallRow::lock,
     [](watchedCallState& s) {
         std::unique_lock<std::mutex> held(s.waitMutex, std::adopt_lock);
         s.waitCondition.wait(held, [&] { return s.woken; });
         held.release();
     }},
};

}  // namespace

TEST(PlayerRealtime, TheGuardCatchesEachWatchedCall) {
    for (const watchedCallRow& row : watchedCalls) {
        SCOPED_TRACE(row.name);
        watchedCallState state;
        ASSERT_NE(state.page, MAP_FAILED);
        ASSERT_GE(state.eventDescriptor, 0);
        pthread_mutex_lock(&state.mutex);
        state.waitMutex.lock();
        // Wakes the condition-variable row: it takes the mutex only once the row waits.
        std::thread waker([&] {
            const std::lock_guard<std::mutex> held(state.waitMutex);
            state.woken = true;
            state.waitCondition.notify_one();
        });
        realtimeguard::reset();
        {
            const realtimeguard::audioThreadScope audio;
            row.call(state);
        }
        const int caught = realtimeguard::violations(), locks = realtimeguard::locks(), signals = realtimeguard::signals();
        const std::string first = realtimeguard::firstViolation();
        state.waitMutex.unlock();  // a row that did not wait lets the waker in only now
        waker.join();
        pthread_mutex_unlock(&state.mutex);
        EXPECT_GE(caught, 1);
        EXPECT_EQ(first, row.name);
        EXPECT_EQ(locks, row.kind == watchedCallRow::lock ? caught : 0);
        EXPECT_EQ(signals, row.kind == watchedCallRow::signal ? caught : 0);
        std::printf("%-58s caught %d (locks %d, signals %d)\n", row.name, caught, locks, signals);
    }
}
