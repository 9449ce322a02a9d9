// see AdvancedAudioPlayerNode.h
#include "nodes/AdvancedAudioPlayerNode.h"

#include <any>
#include <array>
#include <cmath>
#include <stdexcept>

#include "foundation/AudioThreadMark.h"
#include "nodes/NodeCreators.h"
#include "nodes/PlayerNodeLinks.h"
#include "player/AdvancedAudioPlayer.h"
#include "tonweave/Conversion.h"
#include "tonweave/Logger.h"
#include "tonweave/Tonweave.h"
#include "tonweave/TonweaveObjectResolver.h"

namespace tonweave::extensions::fulgor {

namespace {

// The node's player: no output rate until the first block, no cache points, 2 seconds read
// ahead, no negative seconds, stretch rates 0.501 to 2, no stems.
constexpr uint32_t kBufferSeconds = 2;
constexpr float kMinimumStretchRate = 0.501f;
constexpr float kMaximumStretchRate = 2.0f;
constexpr int32_t kHlsBufferingSeconds = 2;
// Gives a maxQuantumValue of 4 through setDefaultQuantum.
constexpr double kDefaultQuantum = 16.0;

// Throws when the host has no directory, so the node's constructor fails before a player is made.
// It can be called before any other host access, because Tonweave::getValue creates the host's
// object on demand.
std::string temporaryDirectory() {
    const Result<TWAny> folder = Tonweave::getValue("tonweave", "tempDirPath");
    if (folder.isError())
        throw std::runtime_error(
            "AdvancedAudioPlayerNode initialization failed: could not get temporary directory path from Tonweave SDK");
    return folder.value().convert<std::string>();  // "Result does not contain a value, ..." when empty
}

// The answer of actions that have nothing to return: a success holding an empty value.
Result<TWAny> emptySuccess() { return makeSuccess(TWAny()); }

// The player's report of an open that failed. It runs on the player's reading thread (the log
// line allocates and locks, which the audio thread must not), and it may run after the node is
// gone, so it reaches nothing of the node: the path and the status say which open failed.
void logOpenFailure(const char* path, int32_t status) noexcept {
    // Building the text can throw, and an exception leaving a noexcept function would end the
    // process.
    try {
        Logger::error("[AdvancedAudioPlayerNode] Could not open '" + std::string(path != nullptr ? path : "") +
                      "': " + Fulgor::AdvancedAudioPlayer::statusCodeToString(status) + " (status " +
                      std::to_string(status) + ")");
    } catch (...) {
        // No memory for the line, or a log handler that throws: the player's event 2 still tells.
    }
}

// The refusal texts, made when the library loads: setBusFormat runs on the audio thread, where
// building a text would allocate. Channel counts beyond the table get theirs built on refusal.
constexpr uint32_t kPreparedChannelCounts = 9;
// Serves both the table below and the counts beyond it. The 2 is part of the text and does not
// follow numberOfChannels.
std::string channelMessage(uint32_t requested) {
    return "[AdvancedAudioPlayerNode] Could not set bus formats. Requested number of channels (" +
           std::to_string(requested) + ") does not match node's number of channels (2).";
}
// The index is the refused channel count, so setBusFormat needs no search: entry 1 says "(1)", and
// the 9 entries cover 0 to 8.
const std::array<std::string, kPreparedChannelCounts> kChannelMessages = [] {
    std::array<std::string, kPreparedChannelCounts> messages;
    for (uint32_t c = 0; c < kPreparedChannelCounts; c++) messages[c] = channelMessage(c);
    return messages;
}();
const std::string kOversizedBlockMessage =
    "[AdvancedAudioPlayerNode] Could not set bus formats. Blocks of more than 48000 frames are not supported.";

}  // namespace

// The caller owns the node; NodeFactory::createNode puts it into a shared_ptr.
Node* createAdvancedAudioPlayerNode(const TWAnyMap& configuration) { return new AdvancedAudioPlayerNode(configuration); }

AdvancedAudioPlayerNode::AdvancedAudioPlayerNode(const TWAnyMap& config) : scratch(2, maximumFrames) {
    // Comes first because it can throw. setTempFolder is static, so the folder is not a setting of
    // this one player.
    Fulgor::AdvancedAudioPlayer::setTempFolder(temporaryDirectory().c_str());
    player = std::make_unique<Fulgor::AdvancedAudioPlayer>(0, 0, kBufferSeconds, 0, kMinimumStretchRate,
                                                           kMaximumStretchRate, false);
    player->hlsBufferingSeconds.store(kHlsBufferingSeconds, std::memory_order_relaxed);
    // In place before the first open below, so that a failure of that open is logged as well.
    player->reportOpenFailure.store(&logOpenFailure, std::memory_order_relaxed);
    setDefaultQuantum(kDefaultQuantum);  // and maxQuantumValue, a quarter of it
    // Without a "path" the node starts idle and waits for the "open" action.
    const std::string path = config.get<std::string>("path", "");
    registerAll(getNodeTypeInfo(), path);
    playerNodeLinks::add(this);
    if (!path.empty()) {
        // Neither call is checked: an open that fails is reported later, on the reading thread,
        // through logOpenFailure.
        load(path);
        play();
    }
}

// The body runs before the members are destroyed, so the node leaves the links while its player
// still exists. This matters because a node that follows this one calls into it from
// handleSyncMode.
AdvancedAudioPlayerNode::~AdvancedAudioPlayerNode() { playerNodeLinks::remove(this); }

// The metadata comes from the node's type description, so the names used here and in the two
// methods below must match the names there. The handlers capture `this` and are stored in the node
// itself. The "path" entry keeps the path given at construction: a later "open" does not change
// it.
void AdvancedAudioPlayerNode::registerAll(const NodeTypeInfo& info, const std::string& path) {
    registerConfiguration("path", info.getConfiguration("path"), TWAny(path));
    registerAction("open", info.getAction("open"), [this](const TWAnyMap& p) { return openAction(p); });
    registerAction("play", info.getAction("play"), [this](const TWAnyMap&) {
        play();
        return emptySuccess();
    });
    registerAction("pause", info.getAction("pause"), [this](const TWAnyMap&) {
        // No deceleration and no slip time.
        pause(0, 0);
        return emptySuccess();
    });
    registerProperties(info);
    registerActions(info);
}

// The setters convert without a type check of their own, so a value of the wrong type raises the
// conversion exception in the caller of setValue. The values are passed on without a range check
// here.
void AdvancedAudioPlayerNode::registerProperties(const NodeTypeInfo& info) {
    registerProperty(
        "playbackRate", info.getProperty("playbackRate"),
        TWAny(TWAny::ResultGetter([this] { return makeSuccess(TWAny(getPlaybackRate())); })),
        TWAny(TWAny::ResultSetter([this](const TWAny& value) -> Result<void> {
            setPlaybackRate(value.convert<double>());
            return {};
        })));
    registerProperty(
        "isLoopingEnabled", info.getProperty("isLoopingEnabled"),
        TWAny(TWAny::ResultGetter([this] { return makeSuccess(TWAny(isLoopingEnabled())); })),
        TWAny(TWAny::ResultSetter([this](const TWAny& value) -> Result<void> {
            setLoopingEnabled(value.convert<bool>());
            return {};
        })));
    registerProperty(
        "isMaster", info.getProperty("isMaster"),
        TWAny(TWAny::ResultGetter([this] { return makeSuccess(TWAny(getIsMaster())); })),
        TWAny(TWAny::ResultSetter([this](const TWAny& value) -> Result<void> {
            setMaster(value.convert<bool>());
            return {};
        })));
    // This property and "syncMode" get an empty setter, which makes setValue answer that they are
    // read-only.
    registerProperty("isPlaying", info.getProperty("isPlaying"),
                     TWAny(TWAny::ResultGetter([this] { return makeSuccess(TWAny(isPlaying())); })), TWAny());
    registerProperty("syncMode", info.getProperty("syncMode"),
                     TWAny(TWAny::ResultGetter([this] { return makeSuccess(TWAny(static_cast<int>(getSyncMode()))); })),
                     TWAny());
}

void AdvancedAudioPlayerNode::registerActions(const NodeTypeInfo& info) {
    registerAction("playSynchronized", info.getAction("playSynchronized"), [this](const TWAnyMap&) {
        playSynchronized();
        return emptySuccess();
    });
    registerAction("setBeatGridInformation", info.getAction("setBeatGridInformation"),
                   [this](const TWAnyMap& p) { return beatGridAction(p); });
    registerAction("setNodeToSyncWith", info.getAction("setNodeToSyncWith"),
                   [this](const TWAnyMap& p) { return syncWithAction(p); });
}

// A missing key and a wrong type arrive as two different exceptions, and both are turned into
// error results. Success means that the path was handed to the player, not that the file could be
// opened; that failure reaches the log through logOpenFailure. Playback is not started here.
Result<TWAny> AdvancedAudioPlayerNode::openAction(const TWAnyMap& parameters) {
    std::string path;
    try {
        path = parameters.at("path").convert<std::string>();
    } catch (const std::out_of_range&) {
        return makeError("'path' parameter is missing.");
    } catch (const std::bad_any_cast&) {
        return makeError("Could not cast 'path' parameter to string.");
    }
    load(path);
    return emptySuccess();
}

// Both parameters are read before either is stored, so a bad second one leaves the old beat grid
// as it was.
Result<TWAny> AdvancedAudioPlayerNode::beatGridAction(const TWAnyMap& parameters) {
    double bpm = 0, firstBeat = 0;
    try {
        bpm = parameters.at("originalBPM").convert<double>();
        firstBeat = parameters.at("firstBeatMs").convert<double>();
    } catch (const std::out_of_range&) {
        return makeError("'originalBPM' and 'firstBeatMs' parameters are required.");
    } catch (const std::bad_any_cast&) {
        return makeError("Could not cast beat grid parameters to numbers.");
    }
    setOriginalBpm(bpm);
    setFirstBeatMs(firstBeat);
    // Only a usable grid moves the player: 120 BPM with a first beat at 250 ms jumps to 250 ms and
    // sets sync mode 2. With 0 BPM the values are stored, but position and sync mode stay as they
    // are, and the action still reports success.
    if (bpm > 0 && firstBeat >= 0) {
        player->setPosition(firstBeat, false, false, false, false);
        player->syncMode.store(2, std::memory_order_relaxed);
    }
    return emptySuccess();
}

Result<TWAny> AdvancedAudioPlayerNode::syncWithAction(const TWAnyMap& parameters) {
    std::string nodeId;
    try {
        nodeId = parameters.at("nodeId").convert<std::string>();
    } catch (const std::out_of_range&) {
        return makeError("'nodeId' parameter is missing.");
    } catch (const std::bad_any_cast&) {
        return makeError("Could not cast 'nodeId' parameter to string.");
    }
    // Two steps: the resolver turns the id into a general object, or null if unknown, and find
    // turns that into a player node.
    AdvancedAudioPlayerNode* node = playerNodeLinks::find(TonweaveObjectResolver::getInstance().getObject(nodeId));
    // One message covers both a node that was not found and a link that was refused.
    if (node == nullptr || !setNodeToSyncWith(node))
        return makeError("No AdvancedAudioPlayer node found with id: " + nodeId);
    return emptySuccess();
}

// ---- audio thread ------------------------------------------------------------------------------

bool AdvancedAudioPlayerNode::setBusFormat(AudioBusFormat& output) {
    Fulgor::markAudioThread();
    const uint32_t channels = output.getNumberOfChannels();
    if (channels != static_cast<uint32_t>(numberOfChannels)) {
        if (channels < kPreparedChannelCounts) Logger::error(kChannelMessages[channels]);
        else Logger::error(channelMessage(channels));
        return false;
    }
    // The limit is the number of frames that `scratch` can hold, so a block of exactly
    // maximumFrames passes.
    if (output.getNumberOfFrames() > maximumFrames) {
        Logger::error(kOversizedBlockMessage);
        return false;
    }
    return true;
}

// Renders one block in a fixed order: rate and block length, then synchronisation, then audio,
// then the block count. It returns true in every case; when there is nothing to play, the bus is
// silenced.
bool AdvancedAudioPlayerNode::produce(AudioBus& output) {
    Fulgor::markAudioThread();
    AudioBuffer<float>& bus = output.getBuffer();
    const uint32_t frames = bus.getNumberOfFrames();
    // Checked again for the actual block, because the interleaved view below must fit into
    // `scratch`.
    if (frames > maximumFrames || bus.getNumberOfChannels() != static_cast<uint32_t>(numberOfChannels)) {
        output.clear();
        return true;
    }
    player->outputSamplerate.store(bus.getSampleRate(), std::memory_order_relaxed);
    // 480 frames at 48000 Hz are 10 ms. A rate of 0 gives 0 instead of a division by zero. Must be
    // set before handleSyncMode, which uses it as the offset between two nodes.
    blockMs = bus.getSampleRate() > 0 ? 1000.0 * frames / bus.getSampleRate() : 0.0;
    // Before rendering, so that the tempo and beat targets are in place when the player makes this
    // block.
    handleSyncMode();
    AudioBuffer<float> interleaved(2, frames, bus.getSampleRate(), scratch.getBuffer());
    // On false there is no audio in `scratch`, and the bus must be cleared to keep old samples
    // from being heard.
    if (player->processStereo(interleaved.getWritePointer(), false, frames, 1.0f)) deinterleave(interleaved, bus);
    else output.clear();
    // Counted after rendering, and not for the blocks refused above. Linked nodes compare these
    // counts to see which of them has already rendered.
    renderedBlocks.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// The time since the last beat, moved by shiftMs and wrapped into one beat. At 120 BPM a beat
// lasts 500 ms: 495 shifted by 10 gives 5, and 5 shifted by -10 gives 495.
double AdvancedAudioPlayerNode::msElapsedSinceLastBeatShifted(double shiftMs) const {
    const double elapsed = getMsElapsedSinceLastBeat();
    const double beat = 60000.0 / getCurrentBpm();
    // Without a valid beat there is nothing to wrap, so the player's value is passed on unchanged:
    // for a negative or NaN elapsed time, and for 0 BPM, where the beat length is infinite.
    if (shiftMs == 0.0 || !(elapsed >= 0.0) || !std::isfinite(beat) || !(beat > 0.0)) return elapsed;
    const double shifted = elapsed + shiftMs;
    // floor rounds towards minus infinity, so a negative sum wraps as well: -5 / 500 gives -1, and
    // -5 + 500 is 495.
    return shifted - std::floor(shifted / beat) * beat;
}

// Keeps this node and the one it is linked to on the same tempo and beat. It runs once per
// rendered block, before the audio, and does nothing without a link. Both players get the master's
// tempo, and each gets the other's beat position as its target.
void AdvancedAudioPlayerNode::handleSyncMode() {
    // Must stay a named local: the followed node is used down to the last line of this method.
    const syncNodeUse use(syncNode, syncNodeUsers);
    AdvancedAudioPlayerNode* followed = use.get();
    if (followed == nullptr) return;
    const bool master = isMaster.load(std::memory_order_relaxed);
    // With this node at 120 BPM and the followed one at 126, both get 120 if this node is master,
    // otherwise both get 126.
    const double bpm = (master ? this : followed)->getCurrentBpm();
    syncToBpm(bpm);
    followed->syncToBpm(bpm);
    const uint64_t followedBlocks = followed->renderedBlocks.load(std::memory_order_relaxed);
    // A higher count means that the followed node has rendered its block first, so its beat
    // position already includes that block while this node's does not.
    const bool followedAhead = followedBlocks > renderedBlocks.load(std::memory_order_relaxed);
    // The offset is one block, however far the counts are apart.
    const double carry = followedAhead ? blockMs : 0.0;
    // The followed position is taken back by the offset, and below this node's is moved forward by
    // it, so that positions of the same moment are compared. With 10 ms blocks and the followed
    // node ahead at 110 ms, this node aims for 100 ms.
    syncToMsElapsedSinceLastBeat(followed->msElapsedSinceLastBeatShifted(-carry));
    followed->syncToMsElapsedSinceLastBeat(msElapsedSinceLastBeatShifted(carry));
    // A followed node that stopped rendering publishes a beat that no longer moves: not one to keep to.
    const bool followedRenders = followedBlocks != followedBlocksSeen;
    // Only after the comparison above; stored earlier, it would make followedRenders false for
    // good.
    followedBlocksSeen = followedBlocks;
    // The side that is not master has to keep to the beat, whichever of the two nodes is running
    // this method.
    AdvancedAudioPlayerNode* tempoFollower = master ? followed : this;
    const AdvancedAudioPlayerNode* tempoSource = master ? this : followed;
    // Written for each block, so the flag drops again when the followed node stops rendering or
    // the tempo source stops playing.
    tempoFollower->player->syncKeepOnBeat.store(followedRenders && tempoSource->isPlaying(), std::memory_order_relaxed);
}

// ---- the player's operations -------------------------------------------------------------------

void AdvancedAudioPlayerNode::load(const std::string& path) { player->open(path.c_str(), nullptr, false, false); }
void AdvancedAudioPlayerNode::load(const std::string& path, int32_t offset, int32_t length) {
    player->open(path.c_str(), offset, length, nullptr, false, false);
}
void AdvancedAudioPlayerNode::openHLS(const std::string& path) { player->openHLS(path.c_str(), nullptr); }
void AdvancedAudioPlayerNode::play() { player->play(); }
void AdvancedAudioPlayerNode::pause(float decelerateSeconds, uint32_t slipMs) { player->pause(decelerateSeconds, slipMs); }
void AdvancedAudioPlayerNode::togglePlayback() { player->togglePlayback(); }
void AdvancedAudioPlayerNode::playSynchronized() { player->playSynchronized(); }
bool AdvancedAudioPlayerNode::isPlaying() const { return player->isPlaying(); }
double AdvancedAudioPlayerNode::getDisplayPositionMs() const { return player->getDisplayPositionMs(); }
double AdvancedAudioPlayerNode::getDurationMs() const { return player->getDurationMs(); }
double AdvancedAudioPlayerNode::getCurrentBpm() const { return player->getCurrentBpm(); }
double AdvancedAudioPlayerNode::getMsElapsedSinceLastBeat() const { return player->getMsElapsedSinceLastBeat(); }
double AdvancedAudioPlayerNode::getPhase() const { return player->getPhase(); }
double AdvancedAudioPlayerNode::getQuantum() const { return player->getQuantum(); }
double AdvancedAudioPlayerNode::getMsRemainingToSyncEvent() const { return player->getMsRemainingToSyncEvent(); }
bool AdvancedAudioPlayerNode::eofRecently() { return player->eofRecently(); }
double AdvancedAudioPlayerNode::getMsDifference(double phase, double quantum) const {
    return player->getMsDifference(phase, quantum);
}
// This setting and the similar ones below are single atomic fields of the player. Relaxed order
// makes each access whole but does not order two of them: after setOriginalBpm and setFirstBeatMs,
// another thread may see the second value before the first.
bool AdvancedAudioPlayerNode::isLoopingEnabled() const { return player->loopOnEOF.load(std::memory_order_relaxed); }
void AdvancedAudioPlayerNode::setLoopingEnabled(bool enabled) { player->loopOnEOF.store(enabled, std::memory_order_relaxed); }
double AdvancedAudioPlayerNode::getPlaybackRate() const { return player->playbackRate.load(std::memory_order_relaxed); }
void AdvancedAudioPlayerNode::setPlaybackRate(double rate) { player->playbackRate.store(rate, std::memory_order_relaxed); }
void AdvancedAudioPlayerNode::syncToBpm(double bpm) { player->syncToBpm.store(bpm, std::memory_order_relaxed); }
void AdvancedAudioPlayerNode::syncToMsElapsedSinceLastBeat(double ms) {
    player->syncToMsElapsedSinceLastBeat.store(ms, std::memory_order_relaxed);
}
void AdvancedAudioPlayerNode::syncToQuantum(double quantum) { player->syncToQuantum.store(quantum, std::memory_order_relaxed); }
void AdvancedAudioPlayerNode::setOriginalBpm(double bpm) { player->originalBPM.store(bpm, std::memory_order_relaxed); }
void AdvancedAudioPlayerNode::setFirstBeatMs(double ms) { player->firstBeatMs.store(ms, std::memory_order_relaxed); }
void AdvancedAudioPlayerNode::setDefaultQuantum(double quantum) {
    player->defaultQuantum.store(quantum, std::memory_order_relaxed);
    // The fraction is cut off: a quantum of 16 gives 4, and 10 gives 2. A quarter outside the
    // int32_t range, or NaN, becomes 0, because casting it would be undefined.
    const double quarter = quantum * 0.25;
    maxQuantumValue.store(quarter > -2147483648.0 && quarter < 2147483647.0 ? static_cast<int32_t>(quarter) : 0,
                          std::memory_order_relaxed);
}
double AdvancedAudioPlayerNode::getDefaultQuantum() const { return player->defaultQuantum.load(std::memory_order_relaxed); }
int32_t AdvancedAudioPlayerNode::getMaxQuantumValue() const { return maxQuantumValue.load(std::memory_order_relaxed); }
// The same mode that beatGridAction sets for a usable beat grid.
void AdvancedAudioPlayerNode::setSyncModeTempoAndBeat() { player->syncMode.store(2, std::memory_order_relaxed); }
int32_t AdvancedAudioPlayerNode::getSyncMode() const { return player->syncMode.load(std::memory_order_relaxed); }
void AdvancedAudioPlayerNode::seekToPercentage(double percent) { player->seek(percent); }
void AdvancedAudioPlayerNode::setPosition(double ms, bool andStop, bool synchronisedStart, bool forceDefaultQuantum,
                                          bool preferWaitingForSynchronisedStart) {
    player->setPosition(ms, andStop, synchronisedStart, forceDefaultQuantum, preferWaitingForSynchronisedStart);
}
void AdvancedAudioPlayerNode::loop(double startMs, double lengthMs, bool jumpToStart, uint8_t pointID,
                                   bool synchronisedStart, uint32_t numLoops, bool forceDefaultQuantum,
                                   bool preferWaitingForSynchronisedStart) {
    player->loop(startMs, lengthMs, jumpToStart, pointID, synchronisedStart, numLoops, forceDefaultQuantum,
                 preferWaitingForSynchronisedStart);
}
// The short form of loop: point id, loop count and the last two flags are fixed here, so a caller
// that needs to choose them has to use loop itself.
void AdvancedAudioPlayerNode::loopBetween(double startMs, double endMs, bool jumpToStart, bool synchronisedStart) {
    player->loopBetween(startMs, endMs, jumpToStart, 255, synchronisedStart, 0, false, false);
}
void AdvancedAudioPlayerNode::exitLoop(bool synchronisedStart) { player->exitLoop(synchronisedStart); }
void AdvancedAudioPlayerNode::setReverse(bool reverse, uint32_t slipMs) { player->setReverse(reverse, slipMs); }
// False when the link is refused, which syncWithAction reports as an error. The link takes effect
// in handleSyncMode.
bool AdvancedAudioPlayerNode::setNodeToSyncWith(AdvancedAudioPlayerNode* node) { return playerNodeLinks::link(this, node); }
bool AdvancedAudioPlayerNode::getIsMaster() const { return isMaster.load(std::memory_order_relaxed); }
// handleSyncMode reads this flag on the node that follows; the followed node's own flag is not
// looked at there.
void AdvancedAudioPlayerNode::setMaster(bool master) { isMaster.exchange(master, std::memory_order_relaxed); }

// Lets through only the listed event numbers and turns the others into 0, so a caller needs to
// handle no more than these. Event 2, the failed open, is among them.
int32_t AdvancedAudioPlayerNode::getLatestEvent() {
    const int32_t event = player->getLatestEvent();
    switch (event) {
        case 1: case 2: case 3: case 10: case 11: return event;
        default: return 0;
    }
}

}  // namespace tonweave::extensions::fulgor
