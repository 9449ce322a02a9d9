/*
 * Describes the gate node type and its four properties for the host.
 */
#include "nodes/GateNode.h"

#include "nodes/NodeDescription.h"

namespace tonweave::extensions::fulgor {

NodeTypeInfo GateNode::getNodeTypeInfo() {
    NodeTypeInfo info = makeNodeTypeInfo(
        "Gate", "Gate",
        "Applies a beat-synced gate effect on the incoming audio.",
        {NODE_CATEGORY_EFFECTS});
    // The smallest beats value, 0.015625, is exactly 1/64. At the default 128 bpm one beat lasts
    // 60 / 128 = 0.46875 seconds, and the longest interval, 4 beats at 40 bpm, is 6 seconds.
    info.properties = TWAnyMap{
        {"enabled", PropertyEntry(PROPERTY_TYPE_BOOLEAN, "Enables the gate effect.").defaultValue(false)},
        {"beats", PropertyEntry(PROPERTY_TYPE_FLOAT, "Beat interval between gate effects. 1/64 to 4.").min(0.015625f).max(4.0f).defaultValue(1.0f)},
        {"bpm", PropertyEntry(PROPERTY_TYPE_FLOAT, "Beats per minute, base tempo of the gate. 40 to 250.").min(40.0f).max(250.0f).defaultValue(128.0f)},
        {"wet", PropertyEntry(PROPERTY_TYPE_FLOAT, "Wet signal mix. 0 to 1.").min(0.0f).max(1.0f).defaultValue(0.5f)},
    };
    return info;
}

}  // namespace tonweave::extensions::fulgor
