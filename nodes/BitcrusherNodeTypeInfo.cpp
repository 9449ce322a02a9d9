/*
 * Describes the bitcrusher for the host, using the same three property keys that the node's table
 * binds.
 */
#include "nodes/BitcrusherNode.h"

#include "nodes/NodeDescription.h"

namespace tonweave::extensions::fulgor {

NodeTypeInfo BitcrusherNode::getNodeTypeInfo() {
    NodeTypeInfo info = makeNodeTypeInfo(
        "Bitcrusher", "Bitcrusher",
        "Reduces the bit depth and applies a low-pass filter for a lo-fi effect.",
        {NODE_CATEGORY_EFFECTS});
    // The node's setters do not consult these limits: setFrequency(30000) stores 30000, and
    // bounding it is left to the engine.
    info.properties = TWAnyMap{
        {"enabled", PropertyEntry(PROPERTY_TYPE_BOOLEAN, "Enables the bitcrusher effect.").defaultValue(false)},
        {"frequency", PropertyEntry(PROPERTY_TYPE_FLOAT, "Low-pass filter frequency Hz.").min(20.0f).max(20000.0f).defaultValue(1000.0f)},
        {"bits", PropertyEntry(PROPERTY_TYPE_INT, "Bit depth. Lower values create a more lo-fi sound.").min(1).max(24).defaultValue(8)},
    };
    return info;
}

}  // namespace tonweave::extensions::fulgor
