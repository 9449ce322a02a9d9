/*
 * Connects the bitcrusher engine to the host through a table of three properties, while the shared
 * node behaviour comes from EffectNode.
 */
#include "nodes/BitcrusherNode.h"

#include <cmath>

#include "nodes/NodeCreators.h"

namespace tonweave::extensions::fulgor {

const std::array<PropertyBinding<BitcrusherNode>, 3> BitcrusherNode::properties = {
    bindProperty<BitcrusherNode, bool, &BitcrusherNode::isEnabled, &BitcrusherNode::setEnabled>("enabled", PropertyForm::Result),
    bindProperty<BitcrusherNode, float, &BitcrusherNode::frequency, &BitcrusherNode::setFrequency>("frequency", PropertyForm::Plain),
    bindProperty<BitcrusherNode, int, &BitcrusherNode::bits, &BitcrusherNode::setBits>("bits", PropertyForm::Plain),
};

BitcrusherNode::BitcrusherNode(const TWAnyMap& config)
    : EffectNode(std::make_unique<Fulgor::Bitcrusher>(44100), BusRule::StereoOnly, ProcessForm::MonoCapable) {
    // Called in the body because the base class has taken over the engine by then, and the
    // property setters write through it.
    registerAndConfigure(config);
}

BitcrusherNode::~BitcrusherNode() = default;

void BitcrusherNode::setFrequency(float value) {
    constexpr float limit = 9223372036854775808.0f; // 2^63
    std::uint32_t stored = 0;
    // Converting an out-of-range float to an integer is undefined in C++, so such values keep the
    // 0. 440.9 stores 440; -1 becomes 2^64 - 1, whose low 32 bits are 4294967295.
    if (std::isfinite(value) && value > -limit && value < limit)
        stored = static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
    engine->frequency = stored;
}

Node* createBitcrusherNode(const TWAnyMap& config) { return new BitcrusherNode(config); }

}  // namespace tonweave::extensions::fulgor
