#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "tonweave/AudioData.h"
#include "tonweave/Node.h"
#include "tonweave/NodeTypeInfo.h"

namespace Fulgor {
class AdvancedAudioPlayer;
}

namespace tonweave::extensions::fulgor {

// Node type "Fulgor.AdvancedAudioPlayer": plays a file or URL into one stereo output bus through
// a Fulgor::AdvancedAudioPlayer, optionally following the tempo and beat of another player node.
// Offered by the node factory; the description is in AdvancedAudioPlayerNodeTypeInfo.cpp.
//
// Threads: construction and destruction on a control thread (they allocate; a configured path is
// opened and played by the constructor); setBusFormat, produce and handleSyncMode on the audio
// thread (no allocation, no locks); properties, actions and the public methods on control
// threads (they store into the player's fields or queue its commands).
// Following: syncNode is cleared when either node goes away (PlayerNodeLinks.h), and the audio
// thread reads it only inside a counted use, so a follower never touches a freed node.
// Opening: a source that does not open (a configured path, "open", load) is logged at error level
// with its path and the player's status text, by the player's reading thread (for in-memory PCM,
// by the opening thread); never by the audio thread, which publishes only the player's event 2.
class AdvancedAudioPlayerNode : public SingleBusAudioSourceNode {
public:
    // A new description on every call; nothing caches it.
    static NodeTypeInfo getNodeTypeInfo();

    // Takes "path" from the configuration; throws std::runtime_error when the host gives no
    // temporary directory.
    explicit AdvancedAudioPlayerNode(const TWAnyMap& config);
    ~AdvancedAudioPlayerNode() override;

    // Two channels and at most maximumFrames frames; otherwise logged and refused.
    bool setBusFormat(AudioBusFormat& output) override;
    // Renders the next block into the bus (silence while nothing plays). Returns true.
    bool produce(AudioBus& output) override;
    virtual void play();
    // Before each block: exchanges tempo and beat with the followed node. That node may have
    // rendered this cycle's block already (the host renders it first) or not yet. Each node counts
    // the blocks it rendered; when the followed node is a block ahead its beat is carried back a
    // block, and this node's beat is carried forward a block for it, so that each side gets the
    // other's beat at the moment its own block starts. The counts line up for nodes that render
    // from the same cycle on (the usual case: nodes made before the graph starts); a node added to
    // a running graph is taken to render after the nodes already running. The node that takes the
    // tempo (this one, or the followed one when this one is master) is told to keep its beat on
    // the other's while that one plays and renders. The counts are atomic: the partner reads them,
    // on the same audio thread or, with a host that renders on several, on another.
    virtual void handleSyncMode();

    // ---- the player's operations -----------------------------------------------------------------
    void load(const std::string& path);
    void load(const std::string& path, int32_t offset, int32_t length);
    void openHLS(const std::string& path);
    void pause(float decelerateSeconds = 0, uint32_t slipMs = 0);
    void togglePlayback();
    void playSynchronized();
    bool isPlaying() const;
    double getDisplayPositionMs() const;
    double getDurationMs() const;
    double getCurrentBpm() const;
    double getMsElapsedSinceLastBeat() const;
    double getPhase() const;
    double getQuantum() const;
    double getMsRemainingToSyncEvent() const;
    bool eofRecently();
    double getMsDifference(double phase, double quantum) const;
    bool isLoopingEnabled() const;
    void setLoopingEnabled(bool enabled);
    double getPlaybackRate() const;
    void setPlaybackRate(double rate);
    void syncToBpm(double bpm);
    void syncToMsElapsedSinceLastBeat(double ms);
    void syncToQuantum(double quantum);
    void setOriginalBpm(double bpm);
    void setFirstBeatMs(double ms);
    void setDefaultQuantum(double quantum);
    double getDefaultQuantum() const;
    int32_t getMaxQuantumValue() const;
    void setSyncModeTempoAndBeat();
    int32_t getSyncMode() const;
    void seekToPercentage(double percent);
    void setPosition(double ms, bool andStop, bool synchronisedStart, bool forceDefaultQuantum = false,
                     bool preferWaitingForSynchronisedStart = false);
    void loop(double startMs, double lengthMs, bool jumpToStart = true, uint8_t pointID = 255,
              bool synchronisedStart = true, uint32_t numLoops = 0, bool forceDefaultQuantum = false,
              bool preferWaitingForSynchronisedStart = false);
    void loopBetween(double startMs, double endMs, bool jumpToStart, bool synchronisedStart);
    void exitLoop(bool synchronisedStart);
    void setReverse(bool reverse, uint32_t slipMs);
    // Follows `node` (null: none). False when the node is not a live player node.
    bool setNodeToSyncWith(AdvancedAudioPlayerNode* node);
    bool getIsMaster() const;
    void setMaster(bool master);
    // The player's newest event (1, 2, 3, 10 or 11; 0 for none or any other value).
    int32_t getLatestEvent();

    // The engine player, for code that drives it beyond these methods.
    Fulgor::AdvancedAudioPlayer& getPlayer() { return *player; }

    static constexpr uint32_t maximumFrames = 48000;  // the scratch buffer's size

protected:
    std::unique_ptr<Fulgor::AdvancedAudioPlayer> player;
    int32_t numberOfChannels = 2;
    buffer::AudioData<float> scratch;  // 2 x 48000: one interleaved stereo block
    std::atomic<AdvancedAudioPlayerNode*> syncNode{nullptr};
    std::atomic<int32_t> syncNodeUsers{0};  // audio-thread uses of syncNode in progress
    std::atomic<bool> isMaster{false};
    std::atomic<int32_t> maxQuantumValue{4};
    std::atomic<uint64_t> renderedBlocks{0};  // blocks produce has rendered
    double blockMs = 0;                       // the current block's length (audio thread)
    uint64_t followedBlocksSeen = 0;          // the followed node's count at this node's last block

private:
    // The ms since the last beat, carried by shiftMs of real time (within a beat).
    double msElapsedSinceLastBeatShifted(double shiftMs) const;
    void registerAll(const NodeTypeInfo& info, const std::string& path);
    void registerProperties(const NodeTypeInfo& info);
    void registerActions(const NodeTypeInfo& info);
    Result<TWAny> openAction(const TWAnyMap& parameters);
    Result<TWAny> beatGridAction(const TWAnyMap& parameters);
    Result<TWAny> syncWithAction(const TWAnyMap& parameters);

public:
    // The link and its use count, for PlayerNodeLinks.cpp and syncNodeUse.
    std::atomic<AdvancedAudioPlayerNode*>& syncLink() { return syncNode; }
    std::atomic<int32_t>& syncLinkUsers() { return syncNodeUsers; }
};

}  // namespace tonweave::extensions::fulgor
