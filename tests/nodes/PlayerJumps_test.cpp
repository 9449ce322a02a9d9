// Jumps as a host asks for them: a player playing a file while an audio thread renders 512-frame
// blocks at real-time pace, told to jump far away (to a position nothing holds) from the thread
// that made it, from another control thread, or from the audio thread between two blocks;
// through the engine player (setPosition) and through a factory-made player node
// ("setBeatGridInformation", which moves the node to the new first beat), over WAV and MP3.
//
// The file is a tone, loud in its first minute and quiet in its second, and every jump crosses
// from one half to the other to a position of its own, so no read list or cache slot holds it.
// A jump is counted in blocks from the one that took the command up (the first block whose
// command drain reached it in the player's command ring) to the first block at the target's
// level: 1 is the next block, which is as soon as a reading thread can deliver the target. The
// audio thread watches its own pace: a run that failed while it fell behind runs again
// (HostPace.h). A jump that took longer while a processor stalled (ProcessorStalls.h: the machine
// ran nothing of the test there for more than half a block) is counted apart: the reading thread
// that fetches it may have been on that processor. The test's thread only makes, opens and
// commands the player; it never renders.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "NodeHarness.h"
#include "nodes/AdvancedAudioPlayerNode.h"
#include "player/AdvancedAudioPlayer.h"
#include "support/Eventually.h"
#include "support/HostPace.h"
#include "support/PcmCompare.h"
#include "support/ProcessorStalls.h"
#include "support/Requirements.h"
#include "support/TestData.h"
#include "support/TestDataCache.h"

using namespace nodetest;
using extensions::fulgor::AdvancedAudioPlayerNode;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlock = 512;
constexpr double kSeconds = 120.0;
constexpr double kHalfSeconds = kSeconds / 2;
constexpr double kLoud = 0.5, kQuiet = 0.1;
constexpr double kLevelBetween = 0.2;  // an RMS between the two halves' (0.35 and 0.07)

// ---- material ------------------------------------------------------------------------------------

enum class format { wav, mp3 };

std::string wavFile() {
    return fulgortest::cachedTestFile("jumps.wav", "440 Hz: 60 s at 0.5, 60 s at 0.1, mono 16-bit", [](const std::string& path) {
        const auto frames = static_cast<size_t>(kSeconds * kRate);
        std::vector<int16_t> samples(frames);
        for (size_t i = 0; i < frames; i++) {
            const double level = double(i) < kHalfSeconds * kRate ? kLoud : kQuiet;
            samples[i] = static_cast<int16_t>(std::lrint(32767.0 * level * std::sin(2.0 * M_PI * 440.0 * double(i) / kRate)));
        }
        return fulgortest::writeWav16(path, samples, 1, kRate);
    });
}

std::string fileOf(format f) {
    const std::string wav = wavFile();
    if (wav.empty() || f == format::wav) return wav;
    return fulgortest::cachedTestFile("jumps.mp3", "lame -b 128 -m m of " + wav, [&](const std::string& path) {
        return fulgortest::runCommand("lame --quiet -b 128 -m m '" + wav + "' '" + path + "'") == 0;
    });
}

// ---- the two interfaces ----------------------------------------------------------------------------

// A player as the test drives it: made, opened and asked to jump on the test's thread while the
// audio thread renders it; asked to jump from any thread.
class deck {
public:
    virtual ~deck() = default;
    // Returns once the source is open and playing from about startMs (the audio thread renders).
    virtual bool open(const std::string& path, double startMs) = 0;
    virtual void render(std::vector<float>& left) = 0;
    virtual void jump(double ms) = 0;
    virtual Fulgor::AdvancedAudioPlayer& engine() = 0;

    // The tickets of the player's command ring: commands queued so far, and taken up so far.
    uint32_t queuedCommands() { return engine().shared->readwrite.ring.commandWriteIndex.load(); }
    uint32_t takenCommands() { return engine().shared->readwrite.ring.commandReadIndex.load(); }
};

class enginePlayer final : public deck {
public:
    bool open(const std::string& path, double startMs) override {
        player.open(path.c_str());
        if (!fulgortest::eventually([&] { return player.getDurationMs() > 0; })) return false;
        player.setPosition(startMs, false, false);
        player.play();
        return fulgortest::eventually([&] { return player.getPositionMs() >= startMs; });
    }
    void render(std::vector<float>& left) override {
        if (!player.processStereo(output.data(), false, kBlock, 1.0f)) std::fill(output.begin(), output.end(), 0.0f);
        left.resize(kBlock);
        for (uint32_t i = 0; i < kBlock; i++) left[i] = output[2 * i];
    }
    void jump(double ms) override { player.setPosition(ms, false, false); }
    Fulgor::AdvancedAudioPlayer& engine() override { return player; }

private:
    Fulgor::AdvancedAudioPlayer player{kRate, 0, 2, 0, 0.501f, 2.0f, false};
    std::vector<float> output = std::vector<float>(2 * kBlock);
};

class playerNode final : public deck {
public:
    bool open(const std::string& path, double startMs) override {
        if (node->callAction("open", {{"path", TWAny(path)}}).isError()) return false;
        if (!fulgortest::eventually([&] { return player().getDurationMs() > 0; })) return false;
        jump(startMs);
        if (node->callAction("play", {}).isError()) return false;
        return fulgortest::eventually([&] { return player().getDisplayPositionMs() >= startMs; });
    }
    Fulgor::AdvancedAudioPlayer& engine() override { return player().getPlayer(); }
    void render(std::vector<float>& left) override {
        dynamic_cast<SingleBusAudioSourceNode&>(*node).produce(bus);
        const float* channel = bus.getBuffer().getReadPointer(0);
        left.assign(channel, channel + kBlock);
    }
    void jump(double ms) override {
        (void)node->callAction("setBeatGridInformation", {{"originalBPM", TWAny(120.0)}, {"firstBeatMs", TWAny(ms)}});
    }

private:
    AdvancedAudioPlayerNode& player() { return dynamic_cast<AdvancedAudioPlayerNode&>(*node); }

    std::shared_ptr<Node> node = create("AdvancedAudioPlayer");
    AudioBus bus{2, kBlock, kRate};
};

// ---- the host --------------------------------------------------------------------------------------

enum class asker { makingThread, controlThread, audioThread };

double rms(const std::vector<float>& x) {
    double sum = 0.0;
    for (float v : x) sum += double(v) * double(v);
    return x.empty() ? 0.0 : std::sqrt(sum / double(x.size()));
}

using clock = std::chrono::steady_clock;

// The audio thread: renders a block every 512 / 44100 s, watching its own pace, runs a jump handed
// to it before the next block, and counts the blocks from the one that took a jump up to the one
// that sounds its target.
class realTimeHost {
public:
    explicit realTimeHost(deck& d) : player(d) {}
    ~realTimeHost() { stop(); }

    void start() { thread = std::thread([this] { run(); }); }
    // Stops the thread; how it kept pace.
    fulgortest::hostPace stop() {
        running.store(false);
        if (thread.joinable()) thread.join();
        return pace;
    }

    // A jump to a half was queued on another thread (call right after asking it).
    void queued(bool toLoudHalf) {
        loudTarget.store(toLoudHalf);
        landedAfter.store(-1);
        jumpTicket.store(player.queuedCommands());
        askedJumps.fetch_add(1);
    }
    // Hands a jump to the audio thread, which asks it before its next block.
    void askOnAudioThread(double ms, bool toLoudHalf) {
        audioJumpMs.store(ms);
        loudTarget.store(toLoudHalf);
        landedAfter.store(-1);
        audioJumpWaiting.store(true);
    }
    // Blocks from the one that took the last jump up to the one that sounded its target, or -1 while
    // it has not sounded; and when that block began.
    int landed() const { return landedAfter.load(); }
    clock::time_point landedAt() const { return clock::time_point(clock::duration(landedTime.load())); }
    uint64_t blocks() const { return rendered.load(); }

private:
    // What the host kept of a block: the commands taken up by its end, and whether it sounded loud.
    struct blockRecord {
        int64_t block;
        uint32_t taken;
        bool loud;
        clock::time_point began;
    };
    static constexpr size_t kKeptBlocks = 512;

    void run() {
        sched_param priority{};
        priority.sched_priority = sched_get_priority_min(SCHED_FIFO);
        (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);  // a host's audio thread, where allowed
        fulgortest::realTimePace blockClock(double(kBlock) / kRate);
        std::vector<blockRecord> kept(kKeptBlocks);
        uint32_t seenAsked = askedJumps.load();
        bool waiting = false;
        uint32_t ticket = 0;
        std::vector<float> left;
        for (int64_t block = 0; running.load(); block++) {
            (void)blockClock.nextBlock();
            const clock::time_point began = clock::now();
            if (audioJumpWaiting.exchange(false)) {
                player.jump(audioJumpMs.load());
                jumpTicket.store(player.queuedCommands());
                askedJumps.fetch_add(1);
            }
            player.render(left);
            kept[size_t(block) % kKeptBlocks] = {block, player.takenCommands(), rms(left) > kLevelBetween, began};
            rendered.fetch_add(1);
            if (const uint32_t a = askedJumps.load(); a != seenAsked) {
                seenAsked = a;
                ticket = jumpTicket.load();
                waiting = true;
            }
            if (waiting && settle(kept, block, ticket)) waiting = false;
        }
        pace.add(blockClock);
    }

    // Looks through the kept blocks for the one that took the jump up (its commands reached the
    // ticket) and the first from there at the target's level; true once both are found.
    bool settle(const std::vector<blockRecord>& kept, int64_t last, uint32_t ticket) {
        int64_t takenAt = -1;
        for (int64_t b = std::max<int64_t>(0, last - int64_t(kKeptBlocks) + 1); b <= last; b++) {
            const blockRecord& r = kept[size_t(b) % kKeptBlocks];
            if (takenAt < 0 && int32_t(r.taken - ticket) >= 0) takenAt = b;
            if (takenAt >= 0 && r.loud == loudTarget.load()) {
                landedTime.store(r.began.time_since_epoch().count());
                landedAfter.store(int(b - takenAt));
                return true;
            }
        }
        return false;
    }

    deck& player;
    std::thread thread;
    fulgortest::hostPace pace;
    std::atomic<bool> running{true};
    std::atomic<uint32_t> askedJumps{0};
    std::atomic<uint32_t> jumpTicket{0};
    std::atomic<bool> audioJumpWaiting{false};
    std::atomic<double> audioJumpMs{0.0};
    std::atomic<bool> loudTarget{false};
    std::atomic<int> landedAfter{-1};
    std::atomic<clock::rep> landedTime{0};
    std::atomic<uint64_t> rendered{0};
};

struct jumpCase {
    const char* name;
    bool node;
    format fmt;
    asker who;
};
void PrintTo(const jumpCase& c, std::ostream* out) { *out << c.name; }

// Every jump crosses to the other half, to a position 2.9 s on from the last one there.
double target(int trial) {
    const bool toLoud = trial % 2 == 0;
    return 1000.0 * ((toLoud ? 2.0 : kHalfSeconds + 2.0) + 2.9 * (trial / 2));
}

// A jump: the blocks it took (-1: it never sounded), and from when it was asked until the block that
// sounded it began (or it was given up).
struct jump {
    int blocks;
    clock::time_point asked, landed;
};

// Asks `trials` jumps at random moments within a block, each once the previous one has sounded
// and a few blocks have passed.
std::vector<jump> jumps(realTimeHost& host, deck& player, asker who, int trials) {
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> withinBlock(0.0, 1e6 * kBlock / kRate);
    std::vector<jump> taken;
    for (int trial = 0; trial < trials; trial++) {
        const uint64_t settled = host.blocks() + 4;
        (void)fulgortest::eventually([&] { return host.blocks() >= settled; });
        std::this_thread::sleep_for(std::chrono::microseconds(int64_t(withinBlock(random))));
        const double ms = target(trial);
        const bool loud = ms < kHalfSeconds * 1000.0;
        const clock::time_point asked = clock::now();
        switch (who) {
            case asker::makingThread:
                player.jump(ms);
                host.queued(loud);
                break;
            case asker::controlThread:
                std::thread([&] {
                    player.jump(ms);
                    host.queued(loud);
                }).join();
                break;
            case asker::audioThread:
                host.askOnAudioThread(ms, loud);
                break;
        }
        const bool sounded = fulgortest::eventually([&] { return host.landed() >= 0; }, std::chrono::milliseconds(3000));
        taken.push_back(sounded ? jump{host.landed(), asked, host.landedAt()} : jump{-1, asked, clock::now()});
    }
    return taken;
}

// The blocks a jump may take. A control thread's jump wakes the reading threads: every one sounds
// in the next block. An audio thread's may not wake them; the shadow thread finds it at its next
// look, within a block, and the target may come a block later.
int allowedBlocks(asker who) { return who == asker::audioThread ? 2 : 1; }

// One run: the audio thread renders from before the open on; the jumps, checked. How the audio
// thread kept pace.
fulgortest::hostPace jumpRun(const jumpCase& c, const std::string& path) {
    std::unique_ptr<deck> player;
    if (c.node) player = std::make_unique<playerNode>();
    else player = std::make_unique<enginePlayer>();
    const fulgortest::processorStalls stalls(0.5 * kBlock / kRate);
    realTimeHost host(*player);
    host.start();
    if (!player->open(path, 1000.0 * (kHalfSeconds + 0.5))) {  // the quiet half, where every other jump goes
        ADD_FAILURE() << "the player did not open";
        return host.stop();
    }
    // The sanitizer builds decode several times slower: a few jumps there, checked for landing only.
    const bool excerpt = fulgortest::sanitizedBuild();
    const std::vector<jump> taken = jumps(host, *player, c.who, excerpt ? 4 : 20);
    const fulgortest::hostPace pace = host.stop();

    // A jump that took longer than allowed while a processor stalled is counted apart (marked *);
    // one that never sounded is the code's whatever the machine did.
    std::vector<int> judged;
    std::string all;
    double longestStall = 0;
    for (const jump& j : taken) {
        const bool late = j.blocks > allowedBlocks(c.who);
        const double stalled = late ? stalls.longestWithin(j.asked, j.landed) : 0.0;
        longestStall = std::max(longestStall, stalled);
        if (stalled == 0) judged.push_back(j.blocks);
        all += std::to_string(j.blocks) + (stalled > 0 ? "* " : " ");
    }
    const size_t apart = taken.size() - judged.size();
    std::printf("%-28s %zu jumps counted apart (processors stalled up to %.1f ms; %lld stalls in the run)\n", c.name,
                apart, longestStall, (long long)stalls.count());
    if (judged.empty()) {
        std::printf("%-28s every jump counted apart: %s\n", c.name, all.c_str());
        return pace;
    }
    std::sort(judged.begin(), judged.end());
    std::printf("%-28s blocks min/median/max %d/%d/%d: %s\n", c.name, judged.front(), judged[judged.size() / 2],
                judged.back(), all.c_str());
    EXPECT_GE(judged.front(), 0) << "a jump never sounded: " << all;
    if (excerpt) return pace;
    EXPECT_LE(judged.back(), allowedBlocks(c.who)) << all;
    EXPECT_EQ(judged[judged.size() / 2], 1) << all;
    return pace;
}

class PlayerJumps : public ::testing::TestWithParam<jumpCase> {};

}  // namespace

TEST_P(PlayerJumps, LandInTheNextBlockFromAnyThread) {
    const jumpCase c = GetParam();
    if (c.fmt == format::mp3) {
        FULGOR_REQUIRE_TOOLS("lame");
    }
    const std::string path = fileOf(c.fmt);
    ASSERT_FALSE(path.empty());
    fulgortest::judgeWhereTheHostKeptPace(c.name, [&] { return jumpRun(c, path); });
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, PlayerJumps,
    ::testing::Values(jumpCase{"engine_wav_making_thread", false, format::wav, asker::makingThread},
                      jumpCase{"engine_wav_control_thread", false, format::wav, asker::controlThread},
                      jumpCase{"engine_wav_audio_thread", false, format::wav, asker::audioThread},
                      jumpCase{"engine_mp3_making_thread", false, format::mp3, asker::makingThread},
                      jumpCase{"engine_mp3_control_thread", false, format::mp3, asker::controlThread},
                      jumpCase{"engine_mp3_audio_thread", false, format::mp3, asker::audioThread},
                      jumpCase{"node_wav_making_thread", true, format::wav, asker::makingThread},
                      jumpCase{"node_wav_control_thread", true, format::wav, asker::controlThread},
                      jumpCase{"node_wav_audio_thread", true, format::wav, asker::audioThread},
                      jumpCase{"node_mp3_making_thread", true, format::mp3, asker::makingThread},
                      jumpCase{"node_mp3_control_thread", true, format::mp3, asker::controlThread},
                      jumpCase{"node_mp3_audio_thread", true, format::mp3, asker::audioThread}),
    [](const ::testing::TestParamInfo<jumpCase>& p) { return std::string(p.param.name); });
