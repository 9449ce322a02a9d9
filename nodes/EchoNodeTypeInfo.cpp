/*
 * Describes the echo node's properties to the host; constructing one EchoNode builds this
 * description six times, once per table row, to fetch each row's metadata by key.
 */
#include "nodes/EchoNode.h"

#include "nodes/NodeDescription.h"

namespace tonweave::extensions::fulgor {

NodeTypeInfo EchoNode::getNodeTypeInfo() {
    NodeTypeInfo info = makeNodeTypeInfo(
        "Echo", "Echo",
        "Applies echo effect on the incoming audio.",
        {NODE_CATEGORY_EFFECTS});
    // Beats and bpm together give the echo spacing: the defaults mean 0.5 * 60 / 128 = 0.234 s,
    // and the longest advertised spacing is 2 beats at 40 bpm, 3 s.
    info.properties = TWAnyMap{
        {"enabled", PropertyEntry(PROPERTY_TYPE_BOOLEAN, "Enables the echo effect.").defaultValue(false)},
        {"beats", PropertyEntry(PROPERTY_TYPE_FLOAT, "Delay between echo sounds in beats. 0.03125 to 2.").min(0.03125f).max(2.0f).defaultValue(0.5f)},
        {"bpm", PropertyEntry(PROPERTY_TYPE_FLOAT, "Beats per minute, base tempo of the echo. 40 to 250.").min(40.0f).max(250.0f).defaultValue(128.0f)},
        {"decay", PropertyEntry(PROPERTY_TYPE_FLOAT, "Decay factor of the echo sounds. 0 to 0.99.").min(0.0f).max(0.99f).defaultValue(0.5f)},
        {"dry", PropertyEntry(PROPERTY_TYPE_FLOAT, "Dry signal mix. 0 to 1.").min(0.0f).max(1.0f).defaultValue(1.0f)},
        {"wet", PropertyEntry(PROPERTY_TYPE_FLOAT, "Wet signal mix. 0 to 1.").min(0.0f).max(1.0f).defaultValue(0.5f)},
    };
    return info;
}

}  // namespace tonweave::extensions::fulgor
