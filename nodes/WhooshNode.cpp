/*
 * Connects the whoosh engine to the node system by a static table of named accessors and a
 * constructor that creates the engine and then applies the configuration.
 */
#include "nodes/WhooshNode.h"

#include "nodes/NodeCreators.h"

namespace tonweave::extensions::fulgor {

// The form is chosen per row: enabled uses Result, the two float values Plain, so check it when
// copying a row.
const std::array<PropertyBinding<WhooshNode>, 3> WhooshNode::properties = {
    bindProperty<WhooshNode, bool, &WhooshNode::isEnabled, &WhooshNode::setEnabled>("enabled", PropertyForm::Result),
    bindProperty<WhooshNode, float, &WhooshNode::frequency, &WhooshNode::setFrequency>("frequency", PropertyForm::Plain),
    bindProperty<WhooshNode, float, &WhooshNode::wet, &WhooshNode::setWet>("wet", PropertyForm::Plain),
};

WhooshNode::WhooshNode(const TWAnyMap& config)
    : EffectNode(std::make_unique<Fulgor::Whoosh>(44100), BusRule::StereoOnly, ProcessForm::MonoCapable) {
    registerAndConfigure(config);
}

WhooshNode::~WhooshNode() = default;

Node* createWhooshNode(const TWAnyMap& config) { return new WhooshNode(config); }

}  // namespace tonweave::extensions::fulgor
