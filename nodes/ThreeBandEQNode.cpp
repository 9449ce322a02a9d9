/*
 * Connects the equalizer engine to the node system, with a static table of named accessors and a
 * constructor that switches the effect on before the configuration is applied.
 */
#include "nodes/ThreeBandEQNode.h"

#include "nodes/NodeCreators.h"

namespace tonweave::extensions::fulgor {

const std::array<PropertyBinding<ThreeBandEQNode>, 4> ThreeBandEQNode::properties = {
    bindProperty<ThreeBandEQNode, bool, &ThreeBandEQNode::isEnabled, &ThreeBandEQNode::setEnabled>("enabled", PropertyForm::Result),
    bindProperty<ThreeBandEQNode, float, &ThreeBandEQNode::getLow, &ThreeBandEQNode::setLow>("low", PropertyForm::Plain),
    bindProperty<ThreeBandEQNode, float, &ThreeBandEQNode::getMid, &ThreeBandEQNode::setMid>("mid", PropertyForm::Plain),
    bindProperty<ThreeBandEQNode, float, &ThreeBandEQNode::getHigh, &ThreeBandEQNode::setHigh>("high", PropertyForm::Plain),
};

ThreeBandEQNode::ThreeBandEQNode(const TWAnyMap& config)
    : EffectNode(std::make_unique<Fulgor::ThreeBandEQ>(44100), BusRule::StereoOnly, ProcessForm::Stereo) {
    // Must precede registerAndConfigure: in the reverse order, a configured enabled of false would
    // be overwritten with true.
    setEnabled(true);
    registerAndConfigure(config);
}

ThreeBandEQNode::~ThreeBandEQNode() = default;

// The node is returned as a raw pointer from new, so the caller takes ownership.
Node* createThreeBandEQNode(const TWAnyMap& config) { return new ThreeBandEQNode(config); }

}  // namespace tonweave::extensions::fulgor
