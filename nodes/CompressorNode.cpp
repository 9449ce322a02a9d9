/*
 * Connects the compressor engine to the host: a table binds each property key to a getter and
 * setter, and EffectNode supplies the shared node behaviour.
 */
#include "nodes/CompressorNode.h"

#include "nodes/NodeCreators.h"

namespace tonweave::extensions::fulgor {

using N = CompressorNode;

// The keys are the host's names and are independent of the C++ ones, as
// "high-pass-cutoff-frequency" and getHpCutOffHz show. Renaming a method therefore changes nothing
// for the host, while changing a key does.
const std::array<PropertyBinding<CompressorNode>, 9> CompressorNode::properties = {
    bindProperty<N, bool, &N::isEnabled, &N::setEnabled>("enabled", PropertyForm::Result),
    bindProperty<N, float, &N::getAttackSec, &N::setAttackSec>("attack", PropertyForm::Result),
    bindProperty<N, float, &N::getHpCutOffHz, &N::setHpCutOffHz>("high-pass-cutoff-frequency", PropertyForm::Result),
    bindProperty<N, float, &N::getInputGainDb, &N::setInputGainDb>("input-gain", PropertyForm::Result),
    bindProperty<N, float, &N::getOutputGainDb, &N::setOutputGainDb>("output-gain", PropertyForm::Result),
    bindProperty<N, float, &N::getRatio, &N::setRatio>("ratio", PropertyForm::Result),
    bindProperty<N, float, &N::getReleaseSec, &N::setReleaseSec>("release", PropertyForm::Result),
    bindProperty<N, float, &N::getThresholdDb, &N::setThresholdDb>("threshold", PropertyForm::Result),
    bindProperty<N, float, &N::getWet, &N::setWet>("wet", PropertyForm::Result),
};

CompressorNode::CompressorNode(const TWAnyMap& config)
    : EffectNode(std::make_unique<Fulgor::Compressor>(44100), BusRule::StereoOnly, ProcessForm::Stereo) {
    // Needs the engine that the initializer list has just handed to the base class, so it cannot
    // run any earlier.
    registerAndConfigure(config);
}

CompressorNode::~CompressorNode() = default;

Node* createCompressorNode(const TWAnyMap& config) { return new CompressorNode(config); }

}  // namespace tonweave::extensions::fulgor
