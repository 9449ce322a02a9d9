#pragma once

#include <atomic>

#include "nodes/AdvancedAudioPlayerNode.h"
#include "tonweave/NodeTypeInfo.h"

namespace tonweave::extensions::fulgor {

// Node type "Fulgor.QuantizedAudioPlayer": an advanced player node that restarts playback from
// the beginning at the next musical boundary of the player node it follows (or when that node
// loops). Offered by the node factory; the description is in QuantizedAudioPlayerNodeTypeInfo.cpp
// (its own properties and action; the inherited ones come from the advanced player's).
//
// Threads: as the advanced player node. The values that a control thread and the audio thread
// share are atomics; lastPhase and phaseOffset belong to the audio thread.
class QuantizedAudioPlayerNode : public AdvancedAudioPlayerNode {
public:
    // A new description on every call; nothing caches it.
    static NodeTypeInfo getNodeTypeInfo();

    // The advanced player node's construction (a configured path plays at once), then
    // "quantization" and "cooldown" from the configuration (read, not registered as entries).
    explicit QuantizedAudioPlayerNode(const TWAnyMap& config);

    // Queues a restart for the next boundary; true when none was queued before.
    bool playQuantized();
    // Before each block: restarts at a boundary (or a loop of the followed node) when queued.
    void handleSyncMode() override;

    double getRemainingMsUntilTrigger() const { return remainingMsUntilTrigger.load(std::memory_order_relaxed); }
    double getQuantizationProgress() const { return quantizationProgress.load(std::memory_order_relaxed); }
    bool isPlaybackQueued() const { return playbackQueued.load(std::memory_order_relaxed); }
    double getQuantization() const { return quantization.load(std::memory_order_relaxed); }
    void setQuantization(double value) { quantization.exchange(value, std::memory_order_relaxed); }
    double getCooldown() const { return cooldown.load(std::memory_order_relaxed); }
    void setCooldown(double value) { cooldown.exchange(value, std::memory_order_relaxed); }

private:
    void registerOwn(const NodeTypeInfo& info);
    void executeTrigger();
    // The boundary spacing as a fraction of the followed node's phase cycle (0: none).
    double currentQuantization(const AdvancedAudioPlayerNode& followed) const;
    void followLoops(AdvancedAudioPlayerNode& followed);
    void followPhase(AdvancedAudioPlayerNode& followed, double spacing);

    std::atomic<double> remainingMsUntilTrigger{0.0};
    std::atomic<double> quantizationProgress{0.0};
    std::atomic<bool> triggered{false};
    std::atomic<bool> playbackQueued{false};
    double lastPhase = 0.0;
    double phaseOffset = 0.0;
    // What lastPhase was measured on: a new followed node (or a switch between loop and phase
    // mode) starts from its current value instead of counting a boundary that was never crossed.
    const AdvancedAudioPlayerNode* lastFollowed = nullptr;
    bool lastLoopMode = false;
    std::atomic<double> cooldown{0.0};
    std::atomic<double> quantization{1.0};
};

}  // namespace tonweave::extensions::fulgor
