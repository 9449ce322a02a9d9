/*
 * Builds the catalogue of node types that the extension offers. All the work happens in the
 * constructor, which pairs the static type information of each node class with the function that
 * creates such a node. After that the object only answers for its type prefix here, and the
 * registered entries are left to the base class.
 */
#include "extension/FulgorNodeFactory.h"

#include "nodes/NodeCreators.h"
#include "nodes/NodeDescription.h"
#include "nodes/AECNode.h"
#include "nodes/AdvancedAudioPlayerNode.h"
#include "nodes/AutomaticVocalPitchCorrectionNode.h"
#include "nodes/BitcrusherNode.h"
#include "nodes/CompressorNode.h"
#include "nodes/EchoNode.h"
#include "nodes/FilterNode.h"
#include "nodes/FlangerNode.h"
#include "nodes/GateNode.h"
#include "nodes/GuitarDistortionNode.h"
#include "nodes/PitchShiftNode.h"
#include "nodes/QuantizedAudioPlayerNode.h"
#include "nodes/ReverbNode.h"
#include "nodes/RollNode.h"
#include "nodes/ThreeBandEQNode.h"
#include "nodes/WhooshNode.h"

namespace tonweave::extensions::fulgor {

FulgorNodeFactory::FulgorNodeFactory() {
    // The catalogue order is part of the interface: hosts list types in it.
    registerNode(AdvancedAudioPlayerNode::getNodeTypeInfo(), createAdvancedAudioPlayerNode);
    // Type information and creator are matched by hand on each line, so both arguments must name
    // the same node class.
    registerNode(QuantizedAudioPlayerNode::getNodeTypeInfo(), createQuantizedAudioPlayerNode);
    registerNode(AECNode::getNodeTypeInfo(), createAECNode);
    registerNode(AutomaticVocalPitchCorrectionNode::getNodeTypeInfo(), createAutomaticVocalPitchCorrectionNode);
    registerNode(BitcrusherNode::getNodeTypeInfo(), createBitcrusherNode);
    registerNode(CompressorNode::getNodeTypeInfo(), createCompressorNode);
    registerNode(EchoNode::getNodeTypeInfo(), createEchoNode);
    registerNode(FlangerNode::getNodeTypeInfo(), createFlangerNode);
    registerNode(GateNode::getNodeTypeInfo(), createGateNode);
    registerNode(GuitarDistortionNode::getNodeTypeInfo(), createGuitarDistortionNode);
    // The order is not alphabetical: this entry follows the flanger, gate and guitar distortion,
    // so sorting the lines would change what hosts list.
    registerNode(FilterNode::getNodeTypeInfo(), createFilterNode);
    registerNode(PitchShiftNode::getNodeTypeInfo(), createPitchShiftNode);
    registerNode(ReverbNode::getNodeTypeInfo(), createReverbNode);
    registerNode(RollNode::getNodeTypeInfo(), createRollNode);
    registerNode(ThreeBandEQNode::getNodeTypeInfo(), createThreeBandEQNode);
    // A type added after this line leaves the positions of the existing ones unchanged.
    registerNode(WhooshNode::getNodeTypeInfo(), createWhooshNode);
}

FulgorNodeFactory::~FulgorNodeFactory() = default;

std::string FulgorNodeFactory::getNodeTypePrefix() const { return FULGOR_NODE_NAMESPACE; }

}  // namespace tonweave::extensions::fulgor
