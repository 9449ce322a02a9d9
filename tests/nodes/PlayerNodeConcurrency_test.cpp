// Player nodes on an audio thread while control threads change them: a followed node that goes
// away never leaves its follower with a freed pointer (AddressSanitizer and ThreadSanitizer run
// this), and settings, commands and links may change at any time.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "NodeHarness.h"
#include "nodes/AdvancedAudioPlayerNode.h"
#include "nodes/QuantizedAudioPlayerNode.h"

using namespace nodetest;
using extensions::fulgor::AdvancedAudioPlayerNode;

namespace {

SingleBusAudioSourceNode& source(const std::shared_ptr<Node>& node) { return dynamic_cast<SingleBusAudioSourceNode&>(*node); }
AdvancedAudioPlayerNode& player(const std::shared_ptr<Node>& node) { return dynamic_cast<AdvancedAudioPlayerNode&>(*node); }

}  // namespace

TEST(PlayerNodeConcurrency, AFollowedNodeMayGoWhileTheFollowerRenders) {
    for (const char* type : {"AdvancedAudioPlayer", "QuantizedAudioPlayer"}) {
        SCOPED_TRACE(type);
        const std::shared_ptr<Node> follower = create(type, {});
        std::atomic<bool> stop{false};
        std::atomic<int> blocks{0};
        std::thread audio([&] {
            AudioBus bus(2, 256, 44100);
            while (!stop.load()) {
                source(follower).produce(bus);
                blocks.fetch_add(1);
            }
        });
        for (int round = 0; round < 60; round++) {
            std::shared_ptr<Node> followed = create("AdvancedAudioPlayer");
            player(followed).setOriginalBpm(120.0);
            ASSERT_TRUE(player(follower).setNodeToSyncWith(&player(followed)));
            // Each following node's link points back too, as two decks that sync to each other.
            ASSERT_TRUE(player(followed).setNodeToSyncWith(&player(follower)));
            const int seen = blocks.load();
            while (blocks.load() < seen + 2) std::this_thread::yield();
            followed.reset();  // destroyed while the follower's audio thread keeps rendering
        }
        stop = true;
        audio.join();
        EXPECT_GT(blocks.load(), 120);
    }
}

TEST(PlayerNodeConcurrency, SettingsCommandsAndLinksRaceWithRendering) {
    const std::shared_ptr<Node> a = create("AdvancedAudioPlayer"), b = create("QuantizedAudioPlayer");
    std::atomic<bool> stop{false};
    std::thread control([&] {
        for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            (void)a->setValue("playbackRate", TWAny(0.5 + (i % 20) * 0.1));
            (void)a->setValue("isMaster", TWAny(i % 2 == 0));
            (void)b->setValue("quantization", TWAny((i % 5) * 0.25));
            (void)b->setValue("cooldown", TWAny((i % 3) * 0.5));
            (void)b->callAction("playQuantized", {});
            (void)a->callAction(i % 3 == 0 ? "pause" : "play", {});
            (void)a->callAction("setBeatGridInformation", {{"originalBPM", TWAny(100.0 + i % 40)}, {"firstBeatMs", TWAny(0.0)}});
            (void)b->callAction("setNodeToSyncWith", {{"nodeId", TWAny(a->getId())}});
            if (i % 7 == 0) (void)player(b).setNodeToSyncWith(nullptr);
            (void)a->getValue("isPlaying");
            (void)b->getValue("remainingMsUntilTrigger");
        }
    });
    AudioBus bus(2, 512, 48000);
    for (int i = 0; i < 2000; i++) {
        source(b).produce(bus);
        source(a).produce(bus);
        for (uint32_t c = 0; c < 2; c++)
            for (uint32_t f = 0; f < 512; f++) ASSERT_TRUE(std::isfinite(bus.getBuffer().getReadPointer(c)[f]));
    }
    stop = true;
    control.join();
}
