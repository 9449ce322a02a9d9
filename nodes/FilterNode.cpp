/*
 * Ties the filter engine to the shared effect-node frame through a property table, a constructor
 * and the factory's creator function. Construction starts the engine as a resonant low-pass, then
 * registerAndConfigure applies the configured values over it.
 */
#include "nodes/FilterNode.h"

#include "nodes/NodeCreators.h"

namespace tonweave::extensions::fulgor {

// The type row reads and converts the value as int, and bindProperty casts it to FilterType for
// setType.
const std::array<PropertyBinding<FilterNode>, 7> FilterNode::properties = {
    bindProperty<FilterNode, bool, &FilterNode::isEnabled, &FilterNode::setEnabled>("enabled", PropertyForm::Result),
    bindProperty<FilterNode, int, &FilterNode::getType, &FilterNode::setType>("type", PropertyForm::Result),
    bindProperty<FilterNode, float, &FilterNode::getFrequency, &FilterNode::setFrequency>("frequency", PropertyForm::Result),
    bindProperty<FilterNode, float, &FilterNode::getOctave, &FilterNode::setOctave>("octave", PropertyForm::Result),
    bindProperty<FilterNode, float, &FilterNode::getResonance, &FilterNode::setResonance>("resonance", PropertyForm::Result),
    bindProperty<FilterNode, float, &FilterNode::getSlope, &FilterNode::setSlope>("slope", PropertyForm::Result),
    bindProperty<FilterNode, float, &FilterNode::getDecibel, &FilterNode::setDecibel>("decibel", PropertyForm::Result),
};

// Matching puts no upper limit on channels, while MonoCapable filters channels 0 and 1: on a
// six-channel bus the other four keep their copy of the input.
FilterNode::FilterNode(const TWAnyMap& config)
    : EffectNode(std::make_unique<Fulgor::Filter>(Fulgor::Filter::Resonant_Lowpass, 44100),
                 BusRule::Matching, ProcessForm::MonoCapable) {
    registerAndConfigure(config);
}

FilterNode::~FilterNode() = default;

Node* createFilterNode(const TWAnyMap& config) { return new FilterNode(config); }

}  // namespace tonweave::extensions::fulgor
