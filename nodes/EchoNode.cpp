/*
 * Ties the echo engine to the shared effect-node frame: a property table, a constructor that picks
 * the bus rule and processing form, and the factory's creator function.
 */
#include "nodes/EchoNode.h"

#include "nodes/NodeCreators.h"

namespace tonweave::extensions::fulgor {

// Row order is also the order in which configured values reach the setters.
const std::array<PropertyBinding<EchoNode>, 6> EchoNode::properties = {
    bindProperty<EchoNode, bool, &EchoNode::isEnabled, &EchoNode::setEnabled>("enabled", PropertyForm::Result),
    bindProperty<EchoNode, float, &EchoNode::getBeats, &EchoNode::setBeats>("beats", PropertyForm::Result),
    bindProperty<EchoNode, float, &EchoNode::getBpm, &EchoNode::setBpm>("bpm", PropertyForm::Result),
    bindProperty<EchoNode, float, &EchoNode::getDecay, &EchoNode::setDecay>("decay", PropertyForm::Result),
    bindProperty<EchoNode, float, &EchoNode::getDry, &EchoNode::setDry>("dry", PropertyForm::Result),
    bindProperty<EchoNode, float, &EchoNode::getWet, &EchoNode::setWet>("wet", PropertyForm::Result),
};

EchoNode::EchoNode(const TWAnyMap& config)
    : EffectNode(std::make_unique<Fulgor::Echo>(44100, 48000), BusRule::UpToStereo, ProcessForm::MonoCapable) {
    // Runs after the base has built the engine, which the getters and setters dereference. A
    // wrongly typed entry throws from here, and the already built base then releases the engine.
    registerAndConfigure(config);
}

EchoNode::~EchoNode() = default;

// The caller receives a raw pointer and owns the node.
Node* createEchoNode(const TWAnyMap& config) { return new EchoNode(config); }

}  // namespace tonweave::extensions::fulgor
