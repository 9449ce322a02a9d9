// Commands sent on an audio thread neither lock nor signal, whatever came before them: the
// thread's first callback, an open still pending, a call that does not match the source, a
// quantized node's trigger inside its own block, a real-time thread that renders some other
// player, and a player the audio thread paused or stopped (whose reading threads then find its
// jump at their next look: PlayerJumps_test times that). Each row runs its audio side on a fresh
// thread with the real-time guard on (RealtimeGuard.h) and counts the locks and signals it made;
// a control thread's command, which does wake the reading threads, shows that the guard sees
// that path.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NodeHarness.h"
#include "RealtimeGuard.h"
#include "nodes/AdvancedAudioPlayerNode.h"
#include "nodes/QuantizedAudioPlayerNode.h"
#include "player/AdvancedAudioPlayer.h"
#include "support/Eventually.h"
#include "support/PcmCompare.h"
#include "support/TestData.h"

using namespace nodetest;
using extensions::fulgor::AdvancedAudioPlayerNode;
using extensions::fulgor::QuantizedAudioPlayerNode;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlock = 512;

const std::string& toneFile() {
    static const std::string path = [] {
        const std::string file = fulgortest::makeTempDir("audio_thread_commands") + "/tone.wav";
        std::vector<int16_t> samples(size_t(kRate) * 5);
        for (size_t i = 0; i < samples.size(); i++)
            samples[i] = static_cast<int16_t>(std::lrint(8000.0 * std::sin(2.0 * M_PI * 440.0 * double(i) / kRate)));
        return fulgortest::writeWav16(file, samples, 1, kRate) ? file : std::string();
    }();
    return path;
}

// Runs `work` on a thread of its own and waits for it. A thread that renders is an audio thread
// for the rest of its life: the set-up renders on throwaway threads, never on the test's.
void onThrowawayThread(const std::function<void()>& work) { std::thread(work).join(); }

struct counted {
    int locks = 0;
    int signals = 0;
};

// `work` on a fresh thread with the guard on.
counted guarded(const std::function<void()>& work) {
    counted c;
    onThrowawayThread([&] {
        realtimeguard::reset();
        {
            const realtimeguard::audioThreadScope audio;
            work();
        }
        c.locks = realtimeguard::locks();
        c.signals = realtimeguard::signals();
    });
    return c;
}

// ---- the players ----------------------------------------------------------------------------------

struct enginePlayer {
    Fulgor::AdvancedAudioPlayer player{kRate, 0, 2, 0, 0.501f, 2.0f, false};
    std::vector<float> output = std::vector<float>(2 * kBlock);

    bool block(float volume = 1.0f) { return player.processStereo(output.data(), false, kBlock, volume); }
    // Opened, the open completed by a thread that then goes away.
    bool opened() {
        player.open(toneFile().c_str());
        bool done = false;
        onThrowawayThread([&] { done = fulgortest::eventually([&] {
                (void)block();
                return player.getDurationMs() > 0;
            }); });
        return done;
    }
};

struct nodePlayer {
    std::shared_ptr<Node> node;
    AudioBus bus{2, kBlock, kRate};

    explicit nodePlayer(const std::string& type, const TWAnyMap& configuration = {}) : node(create(type, configuration)) {}
    AdvancedAudioPlayerNode& player() { return dynamic_cast<AdvancedAudioPlayerNode&>(*node); }
    bool setBusFormat() {
        AudioBusFormat format{kRate, 2, kBlock};
        return dynamic_cast<SingleBusAudioSourceNode&>(*node).setBusFormat(format);
    }
    void block() { dynamic_cast<SingleBusAudioSourceNode&>(*node).produce(bus); }
    bool opened() {
        if (node->callAction("open", {{"path", TWAny(toneFile())}}).isError()) return false;
        bool done = false;
        onThrowawayThread([&] { done = fulgortest::eventually([&] {
                block();
                return player().getDurationMs() > 0;
            }); });
        return done;
    }
};

// ---- the rows -------------------------------------------------------------------------------------

struct commandRow {
    const char* name;
    // Sets up, runs its audio side through guarded() and tells whether the commands took effect.
    bool (*run)(counted*);
    bool signals;  // a control thread's command: the reading threads are woken
};

bool engineFirstCallback(counted* c) {
    enginePlayer e;
    if (!e.opened()) return false;
    *c = guarded([&] {
        e.block();
        e.player.setPosition(2000.0, false, false);
        e.player.play();
        e.block();
    });
    return e.player.isPlaying();
}

bool enginePendingOpen(counted* c) {
    enginePlayer e;
    e.player.open(toneFile().c_str());
    *c = guarded([&] {
        for (int i = 0; i < 40; i++) {
            e.block();
            e.player.setPosition(1000.0 + i, false, false);
            e.player.play();
        }
    });
    return e.player.isPlaying();
}

bool engineMismatchedCall(counted* c) {
    enginePlayer e;
    if (!e.opened()) return false;
    bool refused = true;
    *c = guarded([&] {
        refused = !e.block(std::nanf(""));
        e.player.play();
        refused = refused && !e.block(std::nanf(""));
        e.player.setPosition(1000.0, false, false);
    });
    return refused && e.player.isPlaying();
}

bool secondRealTimeThread(counted* c) {
    enginePlayer own, other;
    if (!own.opened() || !other.opened()) return false;
    // The other player's own audio thread renders it meanwhile (a thread that ended could lend
    // its id to the next one).
    std::atomic<bool> rendering{true};
    std::atomic<int> blocks{0};
    std::thread otherAudioThread([&] {
        while (rendering.load()) {
            (void)other.block();
            blocks.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const bool started = fulgortest::eventually([&] { return blocks.load() > 0; });
    *c = guarded([&] {
        (void)own.block();
        other.player.setPosition(1500.0, false, false);
        other.player.play();
    });
    rendering.store(false);
    otherAudioThread.join();
    return started && other.player.isPlaying();
}

// The audio thread pauses or stops a playing player, renders on, then jumps and plays it again.
bool engineAtRest(counted* c, bool stop) {
    enginePlayer e;
    if (!e.opened()) return false;
    e.player.play();
    *c = guarded([&] {
        for (int i = 0; i < 4; i++) e.block();
        if (stop) e.player.setPosition(e.player.getPositionMs(), true, false);
        else e.player.pause(0.0f, 0);
        for (int i = 0; i < 4; i++) e.block();
        const bool rested = !e.player.isPlaying();
        e.player.setPosition(3000.0, false, false);
        e.player.play();
        e.block();
        if (!rested) e.player.pause(0.0f, 0);  // shows in the result: not at rest
    });
    return e.player.isPlaying();
}
bool enginePaused(counted* c) { return engineAtRest(c, false); }
bool engineStopped(counted* c) { return engineAtRest(c, true); }

bool nodeFirstCallback(counted* c) {
    nodePlayer n("AdvancedAudioPlayer");
    if (!n.opened()) return false;
    bool accepted = false;
    *c = guarded([&] {
        accepted = n.setBusFormat();
        (void)n.node->callAction("play", {});
        n.block();
    });
    return accepted && n.player().isPlaying();
}

bool quantizedTrigger(counted* c) {
    nodePlayer leader("AdvancedAudioPlayer"), quantized("QuantizedAudioPlayer", {{"quantization", TWAny(0.0)}});
    auto& q = dynamic_cast<QuantizedAudioPlayerNode&>(*quantized.node);
    if (!quantized.opened() || !q.setNodeToSyncWith(&leader.player()) || !q.playQuantized()) return false;
    *c = guarded([&] { quantized.block(); });  // the trigger seeks and plays inside the block
    return !q.isPlaybackQueued() && q.isPlaying();
}

bool controlThread(counted* c) {
    enginePlayer e;
    if (!e.opened()) return false;
    *c = guarded([&] { e.player.play(); });  // a thread that never rendered
    return e.player.isPlaying();
}

const commandRow kRows[] = {
    {"engine: the thread's first callback", engineFirstCallback, false},
    {"engine: every block while the first open is pending", enginePendingOpen, false},
    {"engine: after a call that does not match the source", engineMismatchedCall, false},
    {"engine: a real-time thread that renders another player", secondRealTimeThread, false},
    {"engine: a player the audio thread paused", enginePaused, false},
    {"engine: a player the audio thread stopped", engineStopped, false},
    {"node: the host's first callback, before the first block", nodeFirstCallback, false},
    {"node: the quantized trigger inside its block", quantizedTrigger, false},
    {"a control thread (the reading threads are woken)", controlThread, true},
};

}  // namespace

TEST(AudioThreadCommands, NeitherLockNorSignalWhateverCameBefore) {
    ASSERT_FALSE(toneFile().empty());
    std::printf("%-58s %6s %8s\n", "commands from", "locks", "signals");
    for (const commandRow& row : kRows) {
        counted c;
        EXPECT_TRUE(row.run(&c)) << row.name << ": the commands did not take effect";
        std::printf("%-58s %6d %8d\n", row.name, c.locks, c.signals);
        if (row.signals) {
            EXPECT_GE(c.signals, 1) << row.name << ": the guard does not see the wake-up";
        } else {
            EXPECT_EQ(c.locks, 0) << row.name;
            EXPECT_EQ(c.signals, 0) << row.name;
        }
    }
}
