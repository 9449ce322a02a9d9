/*
 * Builds the description of the three band equalizer node, with one switch and three band
 * properties named as in ThreeBandEQNode::properties.
 */
#include "nodes/ThreeBandEQNode.h"

#include "nodes/NodeDescription.h"

namespace tonweave::extensions::fulgor {

NodeTypeInfo ThreeBandEQNode::getNodeTypeInfo() {
    NodeTypeInfo info = makeNodeTypeInfo(
        "ThreeBandEQ", "Three Band EQ",
        "Three band equalizer node for adjusting low, mid, and high frequency gains.",
        {NODE_CATEGORY_EFFECTS});
    // The enabled default of true mirrors the setEnabled(true) in the node's constructor, so the
    // two must change together; the other effect nodes here state false.
    info.properties = TWAnyMap{
        {"enabled", PropertyEntry(PROPERTY_TYPE_BOOLEAN, "Enables the three band EQ effect.").defaultValue(true)},
        {"low", PropertyEntry(PROPERTY_TYPE_FLOAT, "The low gain decibels.").min(-8.0f).max(8.0f).defaultValue(0.0f)},
        {"mid", PropertyEntry(PROPERTY_TYPE_FLOAT, "The mid gain decibels.").min(-8.0f).max(8.0f).defaultValue(0.0f)},
        {"high", PropertyEntry(PROPERTY_TYPE_FLOAT, "The high gain decibels.").min(-8.0f).max(8.0f).defaultValue(0.0f)},
    };
    return info;
}

}  // namespace tonweave::extensions::fulgor
