/*
 * Wraps the flanger engine as a graph node: a static table ties property names to accessor pairs,
 * and the constructor builds the engine and then applies the config to it.
 */
#include "nodes/FlangerNode.h"

#include "nodes/NodeCreators.h"

namespace tonweave::extensions::fulgor {

// The names repeat the keys of the map in getNodeTypeInfo, so a rename has to be made in both
// places. Rows of one value type look alike to the compiler, and a setter paired with the wrong
// getter would still build.
const std::array<PropertyBinding<FlangerNode>, 8> FlangerNode::properties = {
    bindProperty<FlangerNode, bool, &FlangerNode::isEnabled, &FlangerNode::setEnabled>("enabled", PropertyForm::Result),
    bindProperty<FlangerNode, bool, &FlangerNode::getStereo, &FlangerNode::setStereo>("stereo", PropertyForm::Result),
    bindProperty<FlangerNode, float, &FlangerNode::getWet, &FlangerNode::setWet>("wet", PropertyForm::Plain),
    bindProperty<FlangerNode, float, &FlangerNode::getDepth, &FlangerNode::setDepth>("depth", PropertyForm::Plain),
    bindProperty<FlangerNode, float, &FlangerNode::getLFOBeats, &FlangerNode::setLFOBeats>("lfo-beats", PropertyForm::Plain),
    bindProperty<FlangerNode, float, &FlangerNode::getBPM, &FlangerNode::setBPM>("bpm", PropertyForm::Plain),
    bindProperty<FlangerNode, float, &FlangerNode::getClipperThresholdDb, &FlangerNode::setClipperThresholdDb>("clipper-threshold", PropertyForm::Plain),
    bindProperty<FlangerNode, float, &FlangerNode::getClipperMaximumDb, &FlangerNode::setClipperMaximumDb>("clipper-maximum", PropertyForm::Plain),
};

FlangerNode::FlangerNode(const TWAnyMap& config)
    : EffectNode(std::make_unique<Fulgor::Flanger>(44100), BusRule::StereoOnly, ProcessForm::Stereo) {
    // Comes after the base has been given the engine, because the setters write through it.
    registerAndConfigure(config);
}

FlangerNode::~FlangerNode() = default;

Node* createFlangerNode(const TWAnyMap& config) { return new FlangerNode(config); }

}  // namespace tonweave::extensions::fulgor
