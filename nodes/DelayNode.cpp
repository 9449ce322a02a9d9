#include "nodes/DelayNode.h"

#include <algorithm>
#include <cmath>

namespace tonweave::extensions::fulgor {

namespace {

// The line's size from the configured maximum: negative asks for none, not a number for the
// fallback, and more than a minute for a minute, so no value allocates without bound.
unsigned int lineMilliseconds(float maxDelayMs) {
    if (std::isnan(maxDelayMs)) return 5000;
    return static_cast<unsigned int>(std::clamp(maxDelayMs, 0.0f, DelayNode::MAX_LINE_MS));
}

}  // namespace

DelayChain::DelayChain(unsigned int maximumDelayMs)
    : mixer(std::make_unique<Fulgor::StereoMixer>()),
      delay(std::make_unique<Fulgor::Delay>(maximumDelayMs, 48000, EFFECT_NODE_MAX_FRAMES, 44100)) {}

bool DelayChain::process(float* input, float* output, unsigned int numberOfFrames) noexcept {
    delay->samplerate = samplerate.load();
    const float* delayed = delay->process(input, static_cast<int>(numberOfFrames));
    if (!delayed) return false;
    mixer->process(delayed, input, nullptr, nullptr, output, numberOfFrames);
    return true;
}

const std::array<PropertyBinding<DelayNode>, 1> DelayNode::properties = {
    bindProperty<DelayNode, float, &DelayNode::getDelayMs, &DelayNode::setDelayMs>("delayMs", PropertyForm::Plain),
};

DelayNode::DelayNode(const TWAnyMap& config) : DelayNode(config, config.get<float>("maxDelayMs", 5000.0f)) {}

DelayNode::DelayNode(const TWAnyMap& config, float maxDelayMs)
    : EffectNode(std::make_unique<DelayChain>(lineMilliseconds(maxDelayMs)), BusRule::UpToStereo,
                 ProcessForm::MonoCapable) {
    registerConfiguration("maxDelayMs", getNodeTypeInfo().getConfiguration("maxDelayMs"), TWAny(maxDelayMs));
    registerAndConfigure(config);
}

DelayNode::~DelayNode() = default;

}  // namespace tonweave::extensions::fulgor
