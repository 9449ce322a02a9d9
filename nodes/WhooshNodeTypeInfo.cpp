/*
 * Builds the description of the whoosh node, its three property names matching the rows of
 * WhooshNode::properties.
 */
#include "nodes/WhooshNode.h"

#include "nodes/NodeDescription.h"

namespace tonweave::extensions::fulgor {

NodeTypeInfo WhooshNode::getNodeTypeInfo() {
    NodeTypeInfo info = makeNodeTypeInfo(
        "Whoosh", "Whoosh",
        "Whoosh effect node adding white noise sweeps to audio signals.",
        {NODE_CATEGORY_EFFECTS});
    // The defaults, 250 and 0.2, are half the maxima. The engine has its own start values, so
    // editing a default here does not change those.
    info.properties = TWAnyMap{
        {"enabled", PropertyEntry(PROPERTY_TYPE_BOOLEAN, "Enables the whoosh effect.").defaultValue(false)},
        {"frequency", PropertyEntry(PROPERTY_TYPE_FLOAT, "Low-pass filter frequency Hz.").min(0.0f).max(500.0f).defaultValue(250.0f)},
        {"wet", PropertyEntry(PROPERTY_TYPE_FLOAT, "White noise signal volume.").min(0.0f).max(0.4f).defaultValue(0.2f)},
    };
    return info;
}

}  // namespace tonweave::extensions::fulgor
