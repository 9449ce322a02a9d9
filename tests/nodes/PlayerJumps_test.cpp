// Jumps as a host asks for them: a player playing a file while an audio thread renders 512-frame
// blocks at real-time pace, told to jump far away (to a position nothing holds) from the thread
// that made it, from another control thread, or from the audio thread between two blocks (also
// of a paused or stopped player, then told to play); through the engine player (setPosition) and
// through a factory-made player node ("setBeatGridInformation", which moves the node to the new
// first beat), over WAV and MP3.
//
// The file is a tone, loud in its first minute and quiet in its second, and every jump crosses
// from one half to the other to a position of its own, so no read list or cache slot holds it.
// A jump is counted in blocks from the one that took the command up (the first block whose
// command drain reached it in the player's command ring) to the first block at the target's
// level: 1 is the next block, which is as soon as a reading thread can deliver the target.
// A jump that took longer is judged by what the machine measurably took meanwhile from the threads
// that fetch it (TimingJudge.h, ProcessorShare.h): the part of their waits for a processor that
// other programs and stalled processors took, the stalls under their running, the storage their
// page faults waited for. When that covers the blocks it came late (see jumpExcuse) it is counted
// apart (marked *); any other late jump is the code's, and so is a jump that never sounded.
// While the player plays its shadow thread looks once a block, and the engine's threads use a
// small share of the processors (EngineThreads.h). The test's thread only makes, opens and
// commands the player; it never renders.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "NodeHarness.h"
#include "nodes/AdvancedAudioPlayerNode.h"
#include "player/AdvancedAudioPlayer.h"
#include "support/EngineThreads.h"
#include "support/Eventually.h"
#include "support/HostPace.h"
#include "support/PcmCompare.h"
#include "support/ProcessorShare.h"
#include "support/ProcessorStalls.h"
#include "support/Requirements.h"
#include "support/TestData.h"
#include "support/TestDataCache.h"
#include "support/ThreadDelays.h"
#include "support/ThreadInfo.h"
#include "support/TimingJudge.h"

using namespace nodetest;
using extensions::fulgor::AdvancedAudioPlayerNode;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlock = 512;
constexpr double kSeconds = 120.0;
constexpr double kHalfSeconds = kSeconds / 2;
constexpr double kLoud = 0.5, kQuiet = 0.1;
constexpr double kLevelBetween = 0.2;  // an RMS between the two halves' (0.35 and 0.07)
constexpr double kLevelAudible = 0.02;  // below the quiet half's: silence (a player at rest)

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
// audio thread renders it; asked to jump, play, pause or stop from any thread.
class deck {
public:
    virtual ~deck() = default;
    // Returns once the source is open and playing from about startMs (the audio thread renders).
    virtual bool open(const std::string& path, double startMs) = 0;
    virtual void render(std::vector<float>& left) = 0;
    virtual void jump(double ms) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Stops where it is (a jump there that stops), as a transport's stop does.
    void stop() { engine().setPosition(engine().getPositionMs(), true, false); }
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
    void play() override { player.play(); }
    void pause() override { player.pause(0.0f, 0); }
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
        play();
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
    void play() override { (void)node->callAction("play", {}); }
    void pause() override { (void)node->callAction("pause", {}); }

private:
    AdvancedAudioPlayerNode& player() { return dynamic_cast<AdvancedAudioPlayerNode&>(*node); }

    std::shared_ptr<Node> node = create("AdvancedAudioPlayer");
    AudioBus bus{2, kBlock, kRate};
};

// ---- the host --------------------------------------------------------------------------------------

// Who asks the jump. The player may also be at rest when it is asked: paused or stopped by the
// audio thread right after the last jump sounded, then asked to jump and play. Its reading threads
// then sleep as for a player that stands still: a control thread's command wakes them, and only
// their own looks find an audio thread's.
enum class asker {
    makingThread,
    controlThread,
    audioThread,
    controlThreadPaused,
    audioThreadPaused,
    audioThreadStopped,
};

bool atRest(asker who) {
    return who == asker::controlThreadPaused || who == asker::audioThreadPaused || who == asker::audioThreadStopped;
}

double rms(const std::vector<float>& x) {
    double sum = 0.0;
    for (float v : x) sum += double(v) * double(v);
    return x.empty() ? 0.0 : std::sqrt(sum / double(x.size()));
}

using clock = std::chrono::steady_clock;
using readingFigures = std::array<fulgortest::schedulerFigures, 2>;

double ms(clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// What the host noted at the start of a block: the reading threads' figures and the processors'.
struct blockMark {
    clock::time_point at;
    readingFigures reading;
    fulgortest::processorReading processors;
};

// The audio thread: renders a block every 512 / 44100 s, watching its own pace (and asking for
// real-time priority, HostPace.h), runs a jump handed to it before the next block, and counts the
// blocks from the one that took a jump up to the one that sounds its target.
class realTimeHost {
public:
    realTimeHost(deck& d, asker asking, const fulgortest::threadGroup& readers,
                 const fulgortest::processorStalls& stalls)
        : player(d), who(asking), reading(readers), witnesses(stalls) {}
    ~realTimeHost() { stop(); }

    void start() { thread = fulgortest::startTestThread([this] { run(); }); }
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
    // The last jump: blocks from the one that took it up to the one that sounded its target (-1
    // while it has not sounded), and the marks of the block before the one that took it up (the
    // ask and the command's way to the reading threads lie after it) and of the one that sounded it.
    struct landing {
        int blocks = -1;
        blockMark from, to;
        // The machine's share of the asking thread's time while it asked (a control thread, or the
        // test's own): queued but not yet told to the reading threads, it cannot wake them.
        double askerHeldBackMs = 0;
    };
    landing landed() const {
        const std::lock_guard<std::mutex> lock(landingLock);
        return lastLanding;
    }
    bool hasLanded() const { return landedAfter.load() >= 0; }
    uint64_t blocks() const { return rendered.load(); }

private:
    // What the host kept of a block.
    struct blockRecord {
        int64_t block;
        uint32_t taken;  // commands taken up by the end of the block
        bool loud, quiet;
        blockMark mark;
    };
    static constexpr size_t kKeptBlocks = 512;

    void run() {
        fulgortest::realTimePace blockClock(double(kBlock) / kRate, &witnesses);
        std::vector<blockRecord> kept(kKeptBlocks);
        uint32_t seenAsked = askedJumps.load();
        bool waiting = false, rest = false;
        uint32_t ticket = 0;
        std::vector<float> left;
        for (int64_t block = 0; running.load(); block++) {
            (void)blockClock.nextBlock();
            blockRecord& r = kept[size_t(block) % kKeptBlocks];
            r.block = block;
            mark(blockClock, r.mark);
            if (rest) restPlayer();
            rest = false;
            takeAudioThreadJump();
            player.render(left);
            r.taken = player.takenCommands();
            const double level = rms(left);
            r.loud = level > kLevelBetween;
            r.quiet = level > kLevelAudible && !r.loud;
            rendered.fetch_add(1);
            if (const uint32_t a = askedJumps.load(); a != seenAsked) {
                seenAsked = a;
                ticket = jumpTicket.load();
                waiting = true;
            }
            if (waiting && settle(kept, block, ticket)) {
                waiting = false;
                rest = true;
            }
        }
        pace.add(blockClock);
    }

    void mark(const fulgortest::realTimePace& blockClock, blockMark& into) const {
        into.at = blockClock.lastWake();
        into.processors = blockClock.lastWakeReading();
        const std::vector<fulgortest::schedulerFigures> now = reading.read();
        for (size_t i = 0; i < into.reading.size(); i++)
            into.reading[i] = i < now.size() ? now[i] : fulgortest::schedulerFigures{};
    }

    // A jump handed to the audio thread is asked before the block (with a play for a player at rest).
    void takeAudioThreadJump() {
        if (!audioJumpWaiting.exchange(false)) return;
        player.jump(audioJumpMs.load());
        if (atRest(who)) player.play();
        jumpTicket.store(player.queuedCommands());
        askedJumps.fetch_add(1);
    }

    // After a jump sounded, the rows that ask a player at rest pause or stop it.
    void restPlayer() {
        if (who == asker::audioThreadStopped) player.stop();
        else if (atRest(who)) player.pause();
    }

    // Looks through the kept blocks for the one that took the jump up (its commands reached the
    // ticket) and the first from there at the target's level; true once both are found.
    bool settle(const std::vector<blockRecord>& kept, int64_t last, uint32_t ticket) {
        const int64_t first = std::max<int64_t>(0, last - int64_t(kKeptBlocks) + 2);
        const blockRecord* takenAt = nullptr;
        for (int64_t b = first; b <= last; b++) {
            const blockRecord& r = kept[size_t(b) % kKeptBlocks];
            if (takenAt == nullptr && int32_t(r.taken - ticket) >= 0) takenAt = &r;
            if (takenAt != nullptr && (loudTarget.load() ? r.loud : r.quiet)) {
                const blockRecord& before = takenAt->block > first ? kept[size_t(takenAt->block - 1) % kKeptBlocks] : *takenAt;
                {
                    const std::lock_guard<std::mutex> lock(landingLock);
                    lastLanding = {int(r.block - takenAt->block), before.mark, r.mark};
                }
                landedAfter.store(int(r.block - takenAt->block));
                return true;
            }
        }
        return false;
    }

    deck& player;
    const asker who;
    const fulgortest::threadGroup& reading;
    const fulgortest::processorStalls& witnesses;
    std::thread thread;
    fulgortest::hostPace pace;
    std::atomic<bool> running{true};
    std::atomic<uint32_t> askedJumps{0};
    std::atomic<uint32_t> jumpTicket{0};
    std::atomic<bool> audioJumpWaiting{false};
    std::atomic<double> audioJumpMs{0.0};
    std::atomic<bool> loudTarget{false};
    std::atomic<int> landedAfter{-1};
    mutable std::mutex landingLock;
    landing lastLanding;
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

// Runs `ask` on the calling thread; the machine's share of that thread's time meanwhile.
template <typename Ask>
double askMeasured(const fulgortest::processorStalls& stalls, Ask ask) {
    const fulgortest::threadFigures self;
    const fulgortest::processorUse processors;
    const fulgortest::processorReading from = processors.read();
    const fulgortest::schedulerFigures before = self.read();
    ask();
    const fulgortest::schedulerFigures went = self.read().since(before);
    const fulgortest::processorReading to = processors.read();
    return fulgortest::machineShare(went, ms(to.at - from.at), fulgortest::machineBetween(from, to, &stalls),
                                    stalls.stalledOnEither(before.processor, went.processor, from.at, to.at));
}

// Asks `trials` jumps at random moments within a block, each once the previous one has sounded
// and a few blocks have passed (more than the reading threads' longest sleep of a player at rest).
std::vector<realTimeHost::landing> jumps(realTimeHost& host, deck& player, asker who, int trials,
                                         const fulgortest::processorStalls& stalls) {
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> withinBlock(0.0, 1e6 * kBlock / kRate);
    std::vector<realTimeHost::landing> taken;
    for (int trial = 0; trial < trials; trial++) {
        const uint64_t settled = host.blocks() + 4;
        (void)fulgortest::eventually([&] { return host.blocks() >= settled; });
        std::this_thread::sleep_for(std::chrono::microseconds(int64_t(withinBlock(random))));
        const double ms = target(trial);
        const bool loud = ms < kHalfSeconds * 1000.0;
        const auto ask = [&] {
            player.jump(ms);
            if (atRest(who)) player.play();
            host.queued(loud);
        };
        double askerHeldBackMs = 0;
        switch (who) {
            case asker::makingThread: askerHeldBackMs = askMeasured(stalls, ask); break;
            case asker::controlThread:
            case asker::controlThreadPaused:
                fulgortest::startTestThread([&] { askerHeldBackMs = askMeasured(stalls, ask); }).join();
                break;
            default: host.askOnAudioThread(ms, loud); break;
        }
        const bool sounded = fulgortest::eventually([&] { return host.hasLanded(); }, std::chrono::milliseconds(3000));
        taken.push_back(sounded ? host.landed() : realTimeHost::landing{});
        taken.back().askerHeldBackMs = askerHeldBackMs;
    }
    return taken;
}

// The blocks a jump may take. A control thread's jump wakes the reading threads: every one sounds
// in the next block. An audio thread's may not wake them; the shadow thread finds it at its next
// look, within a block, and the target may come a block later. A player at rest is looked at
// every 25 ms at most: an audio thread's target comes within three blocks, a control thread's
// (which wakes the threads) in the next block.
int allowedBlocks(asker who) {
    switch (who) {
        case asker::makingThread:
        case asker::controlThread:
        case asker::controlThreadPaused: return 1;
        case asker::audioThread: return 2;
        default: return 3;
    }
}

constexpr double kBlockMs = 1000.0 * kBlock / kRate;

// What the machine measurably took from the threads that fetch a jump while it was on its way
// (ProcessorShare.h): of each reading thread's time, the part of its waits for a processor that
// other programs and stalls took, the stalls under its running, and the storage its page faults
// waited for; and the same of the thread that asked it while it queued it and woke the reading
// threads. The stalls and faults in the window are kept for the output.
struct jumpExcuse {
    double readingMs = 0;  // the most of one reading thread's time
    double askerMs = 0;
    double stalledMs = 0;  // the longest stall of any processor in the window
    int64_t majorFaults = 0;
    [[nodiscard]] double totalMs() const { return readingMs + askerMs; }
    // A jump `lateBlocks` late came at least that less one, on average that less a half, blocks
    // after the block it was due in: the machine's share covers it when it is at least as long.
    [[nodiscard]] bool covers(int lateBlocks) const { return totalMs() >= (lateBlocks - 0.5) * kBlockMs; }
};

jumpExcuse excuseOf(const realTimeHost::landing& j, const fulgortest::processorStalls& stalls) {
    jumpExcuse e;
    const fulgortest::machineTime machine = fulgortest::machineBetween(j.from.processors, j.to.processors, &stalls);
    const double windowMs = ms(j.to.at - j.from.at);
    for (size_t i = 0; i < j.from.reading.size(); i++) {
        const fulgortest::schedulerFigures went = j.to.reading[i].since(j.from.reading[i]);
        const double under =
            stalls.stalledOnEither(j.from.reading[i].processor, j.to.reading[i].processor, j.from.at, j.to.at);
        e.readingMs = std::max(e.readingMs, fulgortest::machineShare(went, windowMs, machine, under));
        if (went.valid) e.majorFaults += went.majorFaults;
    }
    e.askerMs = j.askerHeldBackMs;
    e.stalledMs = stalls.longestWithin(j.from.at, j.to.at);
    return e;
}

// The landings of a run: judged, or counted apart (marked *) when the jump took longer than
// allowed and the machine's share covers it; one that never sounded is the code's whatever the
// machine did.
struct landings {
    std::vector<int> judged;
    int countedApart = 0;
    std::string all;
    jumpExcuse worstApart;
};

landings judgeLandings(const jumpCase& c, const std::vector<realTimeHost::landing>& taken,
                       const fulgortest::processorStalls& stalls) {
    landings l;
    for (const realTimeHost::landing& j : taken) {
        const int late = j.blocks - allowedBlocks(c.who);
        const bool judgeable = j.blocks >= 0 && late > 0;
        const jumpExcuse e = judgeable ? excuseOf(j, stalls) : jumpExcuse{};
        const bool apart = judgeable && e.covers(late);
        if (apart) {
            l.countedApart++;
            if (e.totalMs() > l.worstApart.totalMs()) l.worstApart = e;
        } else {
            l.judged.push_back(j.blocks);
        }
        l.all += std::to_string(j.blocks) + (apart ? "* " : " ");
        if (judgeable)
            std::printf("%-28s a jump of %d blocks: the machine took %.1f ms of a reading thread's time, %.1f ms of "
                        "the asking thread's (%lld page faults read storage, processors stalled up to %.1f ms)%s\n",
                        c.name, j.blocks, e.readingMs, e.askerMs, (long long)e.majorFaults, e.stalledMs,
                        apart ? ": counted apart" : "");
    }
    std::sort(l.judged.begin(), l.judged.end());
    return l;
}

// The landings of an excerpt, all judged.
landings landedAll(const std::vector<realTimeHost::landing>& taken) {
    landings l;
    for (const realTimeHost::landing& j : taken) {
        l.judged.push_back(j.blocks);
        l.all += std::to_string(j.blocks) + " ";
    }
    std::sort(l.judged.begin(), l.judged.end());
    return l;
}

// While the player plays, its shadow thread looks once a block: over the run at least four looks in
// five of the blocks rendered in the time the machine left it (what it took of the thread's time
// taken off). A shadow thread that looks every 25 ms makes less than half as many.
struct lookCount {
    fulgortest::threadFigures shadow;
    fulgortest::processorUse processors;
    fulgortest::schedulerFigures before;
    fulgortest::processorReading from;
    uint64_t blocksBefore;

    lookCount(int shadowThread, const realTimeHost& host)
        : shadow(shadowThread), before(shadow.read()), from(processors.read()), blocksBefore(host.blocks()) {}
    void check(const realTimeHost& host, const fulgortest::processorStalls& stalls) const {
        const fulgortest::schedulerFigures went = shadow.read().since(before);
        const fulgortest::processorReading to = processors.read();
        const double wallMs = ms(to.at - from.at);
        const double heldBackMs =
            fulgortest::machineShare(went, wallMs, fulgortest::machineBetween(from, to, &stalls),
                                     stalls.stalledOnEither(before.processor, went.processor, from.at, to.at));
        const double fewest = fulgortest::fewestLooks(int64_t(host.blocks() - blocksBefore), wallMs, heldBackMs);
        std::printf("the shadow thread looked %lld times over %llu blocks (the machine took %.1f ms of its time): at "
                    "least %.0f asked\n",
                    (long long)went.voluntarySwitches, (unsigned long long)(host.blocks() - blocksBefore), heldBackMs,
                    fewest);
        EXPECT_GE(double(went.voluntarySwitches), fewest) << "the shadow thread looks once a block while the player plays";
    }
};

// The run's jumps, checked: each sounded; the judged ones within the blocks allowed, most in the
// next block (not for a player at rest, which waits for the threads' next look).
void checkLandings(const jumpCase& c, const landings& l, bool excerpt) {
    if (l.judged.empty()) {
        std::printf("%-28s every jump counted apart: %s\n", c.name, l.all.c_str());
        return;
    }
    std::printf("%-28s blocks min/median/max %d/%d/%d: %s\n", c.name, l.judged.front(), l.judged[l.judged.size() / 2],
                l.judged.back(), l.all.c_str());
    EXPECT_GE(l.judged.front(), 0) << "a jump never sounded: " << l.all;
    if (excerpt) return;
    const fulgortest::heldUntilJudged paceChecks;
    EXPECT_LE(l.judged.back(), allowedBlocks(c.who)) << l.all;
    if (allowedBlocks(c.who) <= 2) {
        EXPECT_EQ(l.judged[l.judged.size() / 2], 1) << l.all;
    }
}

// One run: the audio thread renders from before the open on; the jumps, checked. What the run
// tells the judge.
fulgortest::runAccount jumpRun(const jumpCase& c, const std::string& path) {
    fulgortest::runAccount account;
    const fulgortest::newReadingThreads reading;
    std::unique_ptr<deck> player;
    if (c.node) player = std::make_unique<playerNode>();
    else player = std::make_unique<enginePlayer>();
    const std::vector<int> readers = reading.waitFor(2);
    if (readers.size() != 2) {
        ADD_FAILURE() << "the player's reading threads did not start";
        return account;
    }
    const fulgortest::threadGroup readingThreads(readers);
    const fulgortest::processorStalls stalls;
    realTimeHost host(*player, c.who, readingThreads, stalls);
    host.start();
    if (!player->open(path, 1000.0 * (kHalfSeconds + 0.5))) {  // the quiet half, where every other jump goes
        ADD_FAILURE() << "the player did not open";
        account.host = host.stop();
        return account;
    }
    const fulgortest::engineUse engine(&stalls);
    const lookCount looks(readers[1], host);
    // The sanitizer builds decode several times slower: a few jumps there, checked for landing only
    // (none counted apart: nothing of their pace is judged).
    const bool excerpt = fulgortest::sanitizedBuild();
    const std::vector<realTimeHost::landing> taken = jumps(host, *player, c.who, excerpt ? 4 : 20, stalls);
    if (!atRest(c.who) && !excerpt) {
        const fulgortest::heldUntilJudged paceChecks;
        looks.check(host, stalls);
    }
    engine.expectAtEase(c.name);
    account.host = host.stop();

    const landings l = excerpt ? landedAll(taken) : judgeLandings(c, taken, stalls);
    account.judged = int64_t(l.judged.size());
    account.countedApart = l.countedApart;
    char why[260];
    std::snprintf(why, sizeof why,
                  "the machine took up to %.1f ms of a reading thread's time and %.1f ms of the asking thread's, "
                  "processors stalled up to %.1f ms, %lld major faults; %lld stalls in the run",
                  l.worstApart.readingMs, l.worstApart.askerMs, l.worstApart.stalledMs,
                  (long long)l.worstApart.majorFaults, (long long)stalls.count());
    account.why = why;
    std::printf("%-28s %d jumps counted apart (%s)\n", c.name, l.countedApart, why);
    checkLandings(c, l, excerpt);
    return account;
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
    fulgortest::judgeByMeasuredDelays(c.name, [&] { return jumpRun(c, path); });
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
                      jumpCase{"node_mp3_audio_thread", true, format::mp3, asker::audioThread},
                      jumpCase{"engine_wav_control_thread_paused", false, format::wav, asker::controlThreadPaused},
                      jumpCase{"node_mp3_control_thread_paused", true, format::mp3, asker::controlThreadPaused},
                      jumpCase{"engine_wav_audio_thread_paused", false, format::wav, asker::audioThreadPaused},
                      jumpCase{"engine_wav_audio_thread_stopped", false, format::wav, asker::audioThreadStopped},
                      jumpCase{"node_mp3_audio_thread_paused", true, format::mp3, asker::audioThreadPaused}),
    [](const ::testing::TestParamInfo<jumpCase>& p) { return std::string(p.param.name); });
