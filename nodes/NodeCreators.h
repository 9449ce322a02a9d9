#pragma once

// One creator per node type that the factory offers, each with the NodeFactory creator
// signature: it allocates the node from the graph's configuration map and hands it to the host.
//
// Where things live: each node type's description (getNodeTypeInfo, exact metadata) is in its own
// file, nodes/<Type>NodeTypeInfo.cpp; the class is declared in nodes/<Type>Node.h and defines its
// creator in nodes/<Type>Node.cpp, as `return new <Type>Node(configuration);` (a constructor that
// raises frees the allocation and lets the exception pass to the host).
// The factory (extension/FulgorNodeFactory.cpp) creates nodes only through the declarations below;
// nothing under nodes/ includes the extension layer.

#include <string>

#include "tonweave/Node.h"
#include "tonweave/TWAny.h"

namespace tonweave::extensions::fulgor {

Node* createAdvancedAudioPlayerNode(const TWAnyMap& configuration);
Node* createQuantizedAudioPlayerNode(const TWAnyMap& configuration);
Node* createAECNode(const TWAnyMap& configuration);
Node* createAutomaticVocalPitchCorrectionNode(const TWAnyMap& configuration);
Node* createBitcrusherNode(const TWAnyMap& configuration);
Node* createCompressorNode(const TWAnyMap& configuration);
Node* createEchoNode(const TWAnyMap& configuration);
Node* createFlangerNode(const TWAnyMap& configuration);
Node* createGateNode(const TWAnyMap& configuration);
Node* createGuitarDistortionNode(const TWAnyMap& configuration);
Node* createFilterNode(const TWAnyMap& configuration);
Node* createPitchShiftNode(const TWAnyMap& configuration);
Node* createReverbNode(const TWAnyMap& configuration);
Node* createRollNode(const TWAnyMap& configuration);
Node* createThreeBandEQNode(const TWAnyMap& configuration);
Node* createWhooshNode(const TWAnyMap& configuration);

}  // namespace tonweave::extensions::fulgor
