/*
 * Exposes the guitar distortion engine as a graph node: a static table maps property names to
 * accessors, and the constructor hands the engine to the base before applying the config.
 */
#include "nodes/GuitarDistortionNode.h"

#include "nodes/NodeCreators.h"

namespace tonweave::extensions::fulgor {

using N = GuitarDistortionNode;

// The public names count distortion sounds from 1 and the engine from 0, so "distortion-sound-1"
// reaches distortion0 and "distortion-sound-2" reaches distortion1. The array's size is also part
// of the declaration in the header, so a new property needs both counts raised, as well as an
// entry under the same name in getNodeTypeInfo. The equaliser rows share one value type, so
// binding "eq-80hz" to the 240 Hz accessors would still compile.
const std::array<PropertyBinding<GuitarDistortionNode>, 15> GuitarDistortionNode::properties = {
    bindProperty<N, bool, &N::isEnabled, &N::setEnabled>("enabled", PropertyForm::Result),
    bindProperty<N, bool, &N::getDistortion0, &N::setDistortion0>("distortion-sound-1", PropertyForm::Result),
    bindProperty<N, bool, &N::getDistortion1, &N::setDistortion1>("distortion-sound-2", PropertyForm::Result),
    bindProperty<N, bool, &N::getMarshall, &N::setMarshall>("marshall-cabinet-simulation", PropertyForm::Result),
    bindProperty<N, bool, &N::getAda, &N::setAda>("ada-cabinet-simulation", PropertyForm::Result),
    bindProperty<N, bool, &N::getVtwin, &N::setVtwin>("vtwin-cabinet-simulation", PropertyForm::Result),
    bindProperty<N, float, &N::getGainDecibel, &N::setGainDecibel>("gain", PropertyForm::Result),
    bindProperty<N, float, &N::getDrive, &N::setDrive>("drive", PropertyForm::Result),
    bindProperty<N, float, &N::getBassFrequency, &N::setBassFrequency>("bass-frequency", PropertyForm::Result),
    bindProperty<N, float, &N::getTrebleFrequency, &N::setTrebleFrequency>("treble-frequency", PropertyForm::Result),
    bindProperty<N, float, &N::getEq80HzDecibel, &N::setEq80HzDecibel>("eq-80hz", PropertyForm::Result),
    bindProperty<N, float, &N::getEq240HzDecibel, &N::setEq240HzDecibel>("eq-240hz", PropertyForm::Result),
    bindProperty<N, float, &N::getEq750HzDecibel, &N::setEq750HzDecibel>("eq-750hz", PropertyForm::Result),
    bindProperty<N, float, &N::getEq2200HzDecibel, &N::setEq2200HzDecibel>("eq-2200hz", PropertyForm::Result),
    bindProperty<N, float, &N::getEq6600HzDecibel, &N::setEq6600HzDecibel>("eq-6600hz", PropertyForm::Result),
};

GuitarDistortionNode::GuitarDistortionNode(const TWAnyMap& config)
    : EffectNode(std::make_unique<Fulgor::GuitarDistortion>(44100), BusRule::StereoOnlySetsRate,
                 ProcessForm::StereoFixedRate) {
    // The engine exists by now, which the setters rely on when they store values through it.
    registerAndConfigure(config);
}

GuitarDistortionNode::~GuitarDistortionNode() = default;

Node* createGuitarDistortionNode(const TWAnyMap& config) { return new GuitarDistortionNode(config); }

}  // namespace tonweave::extensions::fulgor
