/*
 * Builds the description of the roll node, whose four property names match the rows of
 * RollNode::properties.
 */
#include "nodes/RollNode.h"

#include "nodes/NodeDescription.h"

namespace tonweave::extensions::fulgor {

NodeTypeInfo RollNode::getNodeTypeInfo() {
    NodeTypeInfo info = makeNodeTypeInfo(
        "Roll", "Roll",
        "Applies a roll effect on the incoming audio.",
        {NODE_CATEGORY_EFFECTS});
    // Length in time depends on both beats and bpm: the defaults, 1 beat at 40 bpm, make 1500 ms,
    // and 4 beats at 40 bpm make 6000 ms, the longest loop within these ranges.
    info.properties = TWAnyMap{
        {"enabled", PropertyEntry(PROPERTY_TYPE_BOOLEAN, "Enables the roll effect.").defaultValue(false)},
        {"beats", PropertyEntry(PROPERTY_TYPE_FLOAT, "Loop length in beats. 0.015625 to 4.").min(0.015625f).max(4.0f).defaultValue(1.0f)},
        {"bpm", PropertyEntry(PROPERTY_TYPE_FLOAT, "Beats per minute, base tempo of the roll. 40 to 250.").min(40.0f).max(250.0f).defaultValue(40.0f)},
        {"wet", PropertyEntry(PROPERTY_TYPE_FLOAT, "Wet signal mix. 0 to 1.").min(0.0f).max(1.0f).defaultValue(1.0f)},
    };
    return info;
}

}  // namespace tonweave::extensions::fulgor
