// see QuantizedAudioPlayerNode.h
#include "nodes/QuantizedAudioPlayerNode.h"

#include <cmath>

#include "nodes/NodeCreators.h"
#include "nodes/PlayerNodeLinks.h"
#include "player/AdvancedAudioPlayer.h"

namespace tonweave::extensions::fulgor {

namespace {
// Compared by exact equality, so another negative value such as -0.5 does not select loop mode;
// its negative spacing makes handleSyncMode run a queued restart at once.
constexpr double kLoopQuantization = -1.0;  // restart when the followed node jumps back
}  // namespace

Node* createQuantizedAudioPlayerNode(const TWAnyMap& configuration) { return new QuantizedAudioPlayerNode(configuration); }

QuantizedAudioPlayerNode::QuantizedAudioPlayerNode(const TWAnyMap& config) : AdvancedAudioPlayerNode(config) {
    registerOwn(getNodeTypeInfo());
    // The current value is the fallback, so a missing entry keeps 1.0 here and 0.0 for the
    // cooldown; given values are stored without clamping.
    setQuantization(config.get<double>("quantization", getQuantization()));
    setCooldown(config.get<double>("cooldown", getCooldown()));
}

// The callbacks capture this, so they must not run after the node is gone. The three status
// properties get an empty TWAny as setter, matching readOnly() in the description.
void QuantizedAudioPlayerNode::registerOwn(const NodeTypeInfo& info) {
    registerProperty("quantization", info.getProperty("quantization"),
                     TWAny(TWAny::PlainGetter([this] { return TWAny(getQuantization()); })),
                     TWAny(TWAny::PlainSetter([this](const TWAny& value) { setQuantization(value.convert<double>()); })));
    registerProperty("cooldown", info.getProperty("cooldown"),
                     TWAny(TWAny::PlainGetter([this] { return TWAny(getCooldown()); })),
                     TWAny(TWAny::PlainSetter([this](const TWAny& value) { setCooldown(value.convert<double>()); })));
    registerProperty("isPlaybackQueued", info.getProperty("isPlaybackQueued"),
                     TWAny(TWAny::ResultGetter([this] { return makeSuccess(TWAny(isPlaybackQueued())); })), TWAny());
    registerProperty("quantizationProgress", info.getProperty("quantizationProgress"),
                     TWAny(TWAny::ResultGetter(
                         [this] { return makeSuccess(TWAny(static_cast<float>(getQuantizationProgress()))); })),
                     TWAny());
    registerProperty("remainingMsUntilTrigger", info.getProperty("remainingMsUntilTrigger"),
                     TWAny(TWAny::ResultGetter(
                         [this] { return makeSuccess(TWAny(static_cast<float>(getRemainingMsUntilTrigger()))); })),
                     TWAny());
    registerAction("playQuantized", info.getAction("playQuantized"),
                   [this](const TWAnyMap&) { return makeSuccess(TWAny(playQuantized())); });
}

// The exchange tests and sets in one step, so of two simultaneous calls just one gets true. The
// request stays queued while no node is followed.
bool QuantizedAudioPlayerNode::playQuantized() { return !playbackQueued.exchange(true, std::memory_order_relaxed); }

// Runs inside handleSyncMode. Setting triggered makes the next block measure with the cooldown
// instead of the quantization, unless the cooldown is 0.
void QuantizedAudioPlayerNode::executeTrigger() {
    player->seek(0);
    player->play();
    playbackQueued.exchange(false, std::memory_order_relaxed);
    triggered.exchange(true, std::memory_order_relaxed);
}

// With 1 bar, a note value of 0.25 gives 0.25, four steps per cycle. With 0 bars and a default
// quantum of 2 the divisor is 0.5, so the same value gives 0.5, two steps per cycle.
double QuantizedAudioPlayerNode::currentQuantization(const AdvancedAudioPlayerNode& followed) const {
    const bool cooling = getCooldown() != 0.0 && triggered.load(std::memory_order_relaxed);
    const double notes = cooling ? getCooldown() : getQuantization();
    // A followed node whose quantum holds less than one bar counts its bars as a fraction, so that
    // a default quantum below 4 never divides by 0.
    const int32_t bars = followed.getMaxQuantumValue();
    const double divisor = bars > 0 ? double(bars) : followed.getDefaultQuantum() * 0.25;
    const double spacing = notes / divisor;
    return std::isfinite(spacing) && divisor > 0.0 ? spacing : 0.0;
}

void QuantizedAudioPlayerNode::handleSyncMode() {
    const syncNodeUse use(syncLink(), syncLinkUsers());
    AdvancedAudioPlayerNode* followed = use.get();
    if (followed == nullptr) return;
    // A quantization of 0 also bypasses the cooldown: a queued restart runs in this very block.
    if (getQuantization() == 0.0) {
        if (isPlaybackQueued()) executeTrigger();
        return;
    }
    const bool cooling = getCooldown() != 0.0 && triggered.load(std::memory_order_relaxed);
    const bool loopMode = (cooling ? getCooldown() : getQuantization()) == kLoopQuantization;
    // lastPhase holds milliseconds in loop mode and a fraction of the cycle otherwise, so it must
    // be taken afresh before the two are compared.
    if (followed != lastFollowed || loopMode != lastLoopMode) {
        lastFollowed = followed;
        lastLoopMode = loopMode;
        lastPhase = loopMode ? followed->getDisplayPositionMs() : followed->getPhase();
        phaseOffset = 0.0;
    }
    if (loopMode) {
        followLoops(*followed);
        return;
    }
    const double spacing = currentQuantization(*followed);
    if (!(spacing > 0.0)) {
        if (isPlaybackQueued()) executeTrigger();
        return;
    }
    followPhase(*followed, spacing);
}

void QuantizedAudioPlayerNode::followLoops(AdvancedAudioPlayerNode& followed) {
    const double position = followed.getDisplayPositionMs();
    if (position < lastPhase) {
        // Cleared before executeTrigger, which sets it again: a jump back with nothing queued ends
        // the cooldown, while one with a restart queued begins a new one.
        triggered.exchange(false, std::memory_order_relaxed);
        if (isPlaybackQueued()) executeTrigger();
    }
    const double now = followed.getDisplayPositionMs(), duration = followed.getDurationMs();
    quantizationProgress.exchange(duration > 0.0 ? now / duration : 0.0, std::memory_order_relaxed);
    remainingMsUntilTrigger.exchange(duration - now, std::memory_order_relaxed);
    lastPhase = position;
}

void QuantizedAudioPlayerNode::followPhase(AdvancedAudioPlayerNode& followed, double spacing) {
    const double bpm = followed.getCurrentBpm();
    syncToBpm(bpm);
    double phase = followed.getPhase();
    if (phase < 0.0) {
        // No beat grid (yet): no boundaries to count; the first known phase starts afresh.
        lastFollowed = nullptr;
        return;
    }
    // With lastPhase 0.98, phase 0.01, spacing 0.25 and no offset, the phase becomes 1.01 and x
    // 4.04, so the boundary moves from 3 to 4 and counts as crossed.
    if (phase < lastPhase) phase += 1.0;  // the phase wrapped
    const double x = (phase - phaseOffset) / spacing;
    const double boundary = std::floor(x);
    // Uses this block's spacing and offset for the old phase too, so a changed quantization alone
    // does not count as a crossing.
    const double previous = std::floor((lastPhase - phaseOffset) / spacing);
    const double remaining = boundary + 1.0 - x;
    quantizationProgress.exchange(1.0 - remaining, std::memory_order_relaxed);
    // The followed phase cycle lasts its default quantum in beats.
    const double cycleMs = bpm > 0.0 && std::isfinite(bpm) ? 60000.0 / bpm * followed.getDefaultQuantum() : 0.0;
    // At 120 bpm and a default quantum of 4 a cycle lasts 2000 ms, so 0.96 of a 0.25 step leaves
    // 480 ms.
    remainingMsUntilTrigger.exchange(remaining * spacing * cycleMs, std::memory_order_relaxed);
    if (boundary != previous) {
        if (isPlaybackQueued()) {
            executeTrigger();
            // Moves the grid to the trigger so that the cooldown counts from there: after a
            // trigger at 0.25, a cooldown spacing of 0.5 ends at 0.75.
            if (phaseOffset == 0.0) phaseOffset = boundary * spacing;
        } else {
            triggered.exchange(false, std::memory_order_relaxed);
            phaseOffset = 0.0;
        }
    }
    // Read again because phase may carry the added 1.0; storing 1.01 would make the next block
    // look like another wrap.
    lastPhase = followed.getPhase();
}

}  // namespace tonweave::extensions::fulgor
