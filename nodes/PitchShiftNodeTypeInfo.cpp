/*
 * Describes the pitch shift node type, whose constructor looks up both properties here by name.
 */
#include "nodes/PitchShiftNode.h"

#include "nodes/NodeDescription.h"

namespace tonweave::extensions::fulgor {

NodeTypeInfo PitchShiftNode::getNodeTypeInfo() {
    NodeTypeInfo info = makeNodeTypeInfo(
        "PitchShift", "Pitch Shift",
        "Applies pitch shifting effect on the incoming audio.",
        {NODE_CATEGORY_EFFECTS});
    // The range of 2400 cents either way is 24 semitones, or two octaves: a frequency ratio from
    // 1/4 to 4.
    info.properties = TWAnyMap{
        {"pitchShiftCents", PropertyEntry(PROPERTY_TYPE_INT, "Pitch shift in cents. 100 cents equals one semitone.").min(-2400).max(2400).defaultValue(0)},
        {"enabled", PropertyEntry(PROPERTY_TYPE_BOOLEAN, "Enables the pitch shift effect.").defaultValue(false)},
    };
    return info;
}

}  // namespace tonweave::extensions::fulgor
