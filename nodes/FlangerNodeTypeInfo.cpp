/*
 * Describes the flanger node type for the host, with identity and category first and then one
 * entry per property.
 */
#include "nodes/FlangerNode.h"

#include "nodes/NodeDescription.h"

namespace tonweave::extensions::fulgor {

NodeTypeInfo FlangerNode::getNodeTypeInfo() {
    NodeTypeInfo info = makeNodeTypeInfo(
        "Flanger", "Flanger",
        "Applies flanger effect on the incoming audio.",
        {NODE_CATEGORY_EFFECTS});
    // Each entry becomes a TWAny map through PropertyEntry's conversion operator. The setters do
    // not check these ranges: setWet(2.0f) stores 2 although the maximum here is 1. Since
    // lfo-beats counts beats, its duration follows bpm: the defaults give 16 * 60 / 128 = 7.5
    // seconds, and the longest setting 128 * 60 / 40 = 192 seconds.
    info.properties = TWAnyMap{
        {"enabled", PropertyEntry(PROPERTY_TYPE_BOOLEAN, "Enables the flanger effect.").defaultValue(false)},
        {"stereo", PropertyEntry(PROPERTY_TYPE_BOOLEAN, "Enables stereo flanger effect.").defaultValue(false)},
        {"wet", PropertyEntry(PROPERTY_TYPE_FLOAT, "Wet signal level. 0 means no wet signal, 1 means maximum wet signal.").min(0.0f).max(1.0f).defaultValue(0.7f)},
        {"depth", PropertyEntry(PROPERTY_TYPE_FLOAT, "Depth of the flanger effect. 0 means no flanger effect, 1 means maximum flanger effect.").min(0.0f).max(1.0f).defaultValue(0.16f)},
        {"lfo-beats", PropertyEntry(PROPERTY_TYPE_FLOAT, "Length in beats between the \"lowest\" and \"highest\" jet sound. Depends on bpm.").min(0.25f).max(128.0f).defaultValue(16.0f)},
        {"bpm", PropertyEntry(PROPERTY_TYPE_FLOAT, "BPM of the current audio.").min(40.0f).max(250.0f).defaultValue(128.0f)},
        {"clipper-threshold", PropertyEntry(PROPERTY_TYPE_FLOAT, "ThresholdDb parameter of the built-in Clipper.").min(-80.0f).max(0.0f).defaultValue(-3.0f)},
        {"clipper-maximum", PropertyEntry(PROPERTY_TYPE_FLOAT, "MaximumDb parameter of the built-in Clipper.").min(-80.0f).max(12.0f).defaultValue(6.0f)},
    };
    return info;
}

}  // namespace tonweave::extensions::fulgor
