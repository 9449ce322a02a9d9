/*
 * Describes the delay node to the host: one configuration entry, read once at construction, and
 * one property that can change while the node runs.
 */
#include "nodes/DelayNode.h"

#include "nodes/NodeDescription.h"

namespace tonweave::extensions::fulgor {

NodeTypeInfo DelayNode::getNodeTypeInfo() {
    NodeTypeInfo info = makeNodeTypeInfo(
        "Delay", "Delay",
        "Applies a delay effect on the incoming audio.",
        {NODE_CATEGORY_AUDIO_PROCESSING, NODE_CATEGORY_EFFECTS});
    info.configuration = TWAnyMap{
        {"maxDelayMs", configurationEntry("maxDelayMs", CONFIGURATION_TYPE_FLOAT,
                                   "Maximum delay time in milliseconds. Determines buffer size and caps the delayMs property.")},
    };
    // The range is fixed and does not follow maxDelayMs: with a line of 1000 ms the entry still
    // advertises 5000.
    info.properties = TWAnyMap{
        {"delayMs", PropertyEntry(PROPERTY_TYPE_FLOAT, "The delay time in milliseconds.").min(MIN_DELAY_MS).max(MAX_DELAY_MS).defaultValue(0.0f)},
    };
    return info;
}

}  // namespace tonweave::extensions::fulgor
