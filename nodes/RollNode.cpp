/*
 * Connects the roll engine to the node system through a static table of named accessors and a
 * constructor that creates the engine before applying the configuration.
 */
#include "nodes/RollNode.h"

#include "nodes/NodeCreators.h"

namespace tonweave::extensions::fulgor {

const std::array<PropertyBinding<RollNode>, 4> RollNode::properties = {
    bindProperty<RollNode, bool, &RollNode::isEnabled, &RollNode::setEnabled>("enabled", PropertyForm::Result),
    bindProperty<RollNode, float, &RollNode::getBeats, &RollNode::setBeats>("beats", PropertyForm::Result),
    bindProperty<RollNode, float, &RollNode::getBpm, &RollNode::setBpm>("bpm", PropertyForm::Result),
    bindProperty<RollNode, float, &RollNode::getWet, &RollNode::setWet>("wet", PropertyForm::Result),
};

// If a wrongly typed entry throws here, the base and its engine are destroyed again, but ~RollNode
// does not run.
RollNode::RollNode(const TWAnyMap& config)
    : EffectNode(std::make_unique<Fulgor::Roll>(44100, 48000), BusRule::UpToStereo, ProcessForm::MonoCapable) {
    registerAndConfigure(config);
}

RollNode::~RollNode() = default;

Node* createRollNode(const TWAnyMap& config) { return new RollNode(config); }

}  // namespace tonweave::extensions::fulgor
