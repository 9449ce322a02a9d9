/*
 * Ties the reverb engine to the node system: a static table pairs property names with accessors
 * that reach straight into the engine, and the constructor builds that engine, hands it to the
 * base and then applies the configuration.
 */
#include "nodes/ReverbNode.h"

#include "nodes/NodeCreators.h"

namespace tonweave::extensions::fulgor {

// The count 9 is repeated in the header and must change with the table. Eight rows share the type
// float, so a row with another property's getter or setter would still compile.
const std::array<PropertyBinding<ReverbNode>, 9> ReverbNode::properties = {
    bindProperty<ReverbNode, bool, &ReverbNode::isEnabled, &ReverbNode::setEnabled>("enabled", PropertyForm::Result),
    bindProperty<ReverbNode, float, &ReverbNode::getDry, &ReverbNode::setDry>("dry", PropertyForm::Result),
    bindProperty<ReverbNode, float, &ReverbNode::getWet, &ReverbNode::setWet>("wet", PropertyForm::Result),
    bindProperty<ReverbNode, float, &ReverbNode::getMix, &ReverbNode::setMix>("mix", PropertyForm::Result),
    bindProperty<ReverbNode, float, &ReverbNode::getWidth, &ReverbNode::setWidth>("width", PropertyForm::Result),
    bindProperty<ReverbNode, float, &ReverbNode::getDamp, &ReverbNode::setDamp>("damp", PropertyForm::Result),
    bindProperty<ReverbNode, float, &ReverbNode::getRoomSize, &ReverbNode::setRoomSize>("roomSize", PropertyForm::Result),
    bindProperty<ReverbNode, float, &ReverbNode::getPredelayMs, &ReverbNode::setPredelayMs>("predelayMs", PropertyForm::Result),
    bindProperty<ReverbNode, float, &ReverbNode::getLowCutHz, &ReverbNode::setLowCutHz>("lowCutHz", PropertyForm::Result),
};

// Configuration comes last because the setters write through the engine, which the base must hold
// by then.
ReverbNode::ReverbNode(const TWAnyMap& config)
    : EffectNode(std::make_unique<Fulgor::Reverb>(44100, 48000), BusRule::StereoOnly, ProcessForm::Stereo) {
    registerAndConfigure(config);
}

ReverbNode::~ReverbNode() = default;

Node* createReverbNode(const TWAnyMap& config) { return new ReverbNode(config); }

}  // namespace tonweave::extensions::fulgor
