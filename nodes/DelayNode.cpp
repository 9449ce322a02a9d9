/*
 * Runs audio through a delay line and adds the result to the dry signal. The constructor sizes the
 * line once from the configuration, then registers the delay property and applies its configured
 * value. Per block, processEffectBlock interleaves the bus into the scratch and calls
 * DelayChain::process in place, which feeds the line and then the mixer.
 */
#include "nodes/DelayNode.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "foundation/AudioThreadMark.h"
#include "nodes/DelayChain.h"
#include "nodes/EffectNode.h"

namespace tonweave::extensions::fulgor {

namespace {

// processEffectBlock checks block length against EFFECT_NODE_MAX_FRAMES but writes into a scratch
// of MAX_FRAMES; a smaller scratch would be overrun.
static_assert(DelayNode::MAX_FRAMES == EFFECT_NODE_MAX_FRAMES, "the delay node shares the effect nodes' scratch size");

// The line's size from the configured maximum: negative asks for none, not a number for the
// fallback, and more than a minute for a minute, so no value allocates without bound.
unsigned int lineMilliseconds(float maxDelayMs) {
    // Tested first because clamp hands NaN back and converting NaN to an integer is undefined.
    // Otherwise -5 gives 0, 1234.9 gives 1234 and 90000 gives 60000.
    if (std::isnan(maxDelayMs)) return 5000;
    return static_cast<unsigned int>(std::clamp(maxDelayMs, 0.0f, DelayNode::MAX_LINE_MS));
}

const std::array<PropertyBinding<DelayNode>, 1> delayProperties = {
    bindProperty<DelayNode, float, &DelayNode::getDelayMs, &DelayNode::setDelayMs>("delayMs", PropertyForm::Plain),
};

}  // namespace

DelayChain::DelayChain(unsigned int maximumDelayMs)
    : mixer(std::make_unique<Fulgor::StereoMixer>()),
      delay(std::make_unique<Fulgor::Delay>(maximumDelayMs, 48000, EFFECT_NODE_MAX_FRAMES, 44100)) {}

bool DelayChain::process(float* input, float* output, unsigned int numberOfFrames) noexcept {
    delay->samplerate = samplerate.load();
    const float* delayed = delay->process(input, static_cast<int>(numberOfFrames));
    // Leaves before the mixer writes, so an in-place caller keeps its dry signal.
    if (!delayed) return false;
    mixer->process(delayed, input, nullptr, nullptr, output, numberOfFrames);
    return true;
}

DelayNode::DelayNode(const TWAnyMap& config) : DelayNode(config, config.get<float>("maxDelayMs", 5000.0f)) {}

DelayNode::DelayNode(const TWAnyMap& config, float maxDelayMs)
    : engine(std::make_unique<DelayChain>(lineMilliseconds(maxDelayMs))) {
    // Reports the value as configured: for -5 the host reads -5 while the line was sized for 0.
    registerConfiguration("maxDelayMs", getNodeTypeInfo().getConfiguration("maxDelayMs"), TWAny(maxDelayMs));
    // Needs the engine in place, since applying the configuration calls setDelayMs, which writes
    // into the line.
    registerPropertyTable(*this, std::span<const PropertyBinding<DelayNode>>(delayProperties), config,
                          [this](const char* key, const TWAnyMap& metadata, const TWAny& getter,
                                 const TWAny& setter) { registerProperty(key, metadata, getter, setter); });
}

// Defined here because unique_ptr can delete DelayChain only where the type is complete.
DelayNode::~DelayNode() = default;

float DelayNode::getDelayMs() const { return engine->delay->delayMs; }

void DelayNode::setDelayMs(float value) { engine->delay->delayMs = value; }

bool DelayNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    Fulgor::markAudioThread();
    return acceptEffectBusFormat(BusRule::UpToStereo, *engine, input, output);
}

bool DelayNode::process(AudioBus& input, AudioBus& output) {
    Fulgor::markAudioThread();
    return processEffectBlock(ProcessForm::MonoCapable, *engine, scratch.getBuffer(), channelPointers, input, output);
}

}  // namespace tonweave::extensions::fulgor
