/*
 * Wraps the gate engine as a graph node, with a static table that connects property names to
 * accessors and a constructor that applies the config.
 */
#include "nodes/GateNode.h"

#include "nodes/NodeCreators.h"

namespace tonweave::extensions::fulgor {

// The four names are the keys used in getNodeTypeInfo; keep the two in step.
const std::array<PropertyBinding<GateNode>, 4> GateNode::properties = {
    bindProperty<GateNode, bool, &GateNode::isEnabled, &GateNode::setEnabled>("enabled", PropertyForm::Result),
    bindProperty<GateNode, float, &GateNode::getBeats, &GateNode::setBeats>("beats", PropertyForm::Result),
    bindProperty<GateNode, float, &GateNode::getBpm, &GateNode::setBpm>("bpm", PropertyForm::Result),
    bindProperty<GateNode, float, &GateNode::getWet, &GateNode::setWet>("wet", PropertyForm::Result),
};

GateNode::GateNode(const TWAnyMap& config)
    : EffectNode(std::make_unique<Fulgor::Gate>(44100), BusRule::UpToStereo, ProcessForm::MonoCapable) {
    // Must follow the base initialiser, since the accessors dereference the engine passed there.
    registerAndConfigure(config);
}

GateNode::~GateNode() = default;

Node* createGateNode(const TWAnyMap& config) { return new GateNode(config); }

}  // namespace tonweave::extensions::fulgor
