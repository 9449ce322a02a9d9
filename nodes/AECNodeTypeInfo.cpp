/*
 * Builds the description of the echo cancelling node: its names, its category and, per property, a
 * type, a text, a range and a default. The numbers only describe; AECNode's setters store what
 * they are given.
 */
#include "nodes/AECNode.h"

#include "nodes/NodeDescription.h"

namespace tonweave::extensions::fulgor {

NodeTypeInfo AECNode::getNodeTypeInfo() {
    NodeTypeInfo info = makeNodeTypeInfo(
        "AEC", "Acoustic Echo Cancellation",
        "Acoustic Echo Cancellation node for removing echo from microphone signals.",
        {NODE_CATEGORY_EFFECTS});
    // The keys match the names bound in AECNode::properties.
    info.properties = TWAnyMap{
        {"qualityVsQuickAdapt", PropertyEntry(PROPERTY_TYPE_FLOAT, "Trade-off between audio quality and adaptation speed. 0.1 to 1.").min(0.1f).max(1.0f).defaultValue(0.5f)},
        {"doubleTalkSensitivity", PropertyEntry(PROPERTY_TYPE_FLOAT, "Sensitivity for double talk detection. 0 (always adapt) to 1.").min(0.0f).max(1.0f).defaultValue(0.5f)},
        {"distance", PropertyEntry(PROPERTY_TYPE_INT, "Speaker to mic distance and room size. 0=Handheld, 1=Close, 2=Room, 3=Large.").min(0).max(3).defaultValue(0)},
    };
    return info;
}

}  // namespace tonweave::extensions::fulgor
