/*
 * Builds the description of the reverb node: its labels, its category and the type, range and
 * default of the nine properties that ReverbNode::properties binds under the same names.
 */
#include "nodes/ReverbNode.h"

#include "nodes/NodeDescription.h"

namespace tonweave::extensions::fulgor {

// Static, so the description can be had without building a node or its engine.
NodeTypeInfo ReverbNode::getNodeTypeInfo() {
    NodeTypeInfo info = makeNodeTypeInfo(
        "Reverb", "Reverb",
        "Applies reverb effect on the incoming audio.",
        {NODE_CATEGORY_EFFECTS});
    // A new property needs an entry here and a row in the binding table. The limits are only
    // described here: the setters store what they are given, and the engine clamps at its next
    // block. The lowCutHz entry states a minimum but no maximum. The enabled default is false, and
    // the node's constructor does not itself switch the effect on.
    info.properties = TWAnyMap{
        {"enabled", PropertyEntry(PROPERTY_TYPE_BOOLEAN, "Enables the reverb effect.").defaultValue(false)},
        {"dry", PropertyEntry(PROPERTY_TYPE_FLOAT, "Dry signal level. 0 means no dry signal, 1 means maximum dry signal.").min(0.0f).max(1.0f).defaultValue(0.0f)},
        {"wet", PropertyEntry(PROPERTY_TYPE_FLOAT, "Wet signal level. 0 means no wet signal, 1 means maximum wet signal.").min(0.0f).max(1.0f).defaultValue(0.587f)},
        {"mix", PropertyEntry(PROPERTY_TYPE_FLOAT, "Mix signal level. 0 means no mix signal, 1 means maximum mix signal.").min(0.0f).max(1.0f).defaultValue(0.4f)},
        {"width", PropertyEntry(PROPERTY_TYPE_FLOAT, "Stereo width of the reverberation. 0 to 1.").min(0.0f).max(1.0f).defaultValue(1.0f)},
        {"damp", PropertyEntry(PROPERTY_TYPE_FLOAT, "Absorption of high frequencies in the reverb. 0 to 1.").min(0.0f).max(1.0f).defaultValue(0.5f)},
        {"roomSize", PropertyEntry(PROPERTY_TYPE_FLOAT, "Room size controlling decay time. 0 to 1.").min(0.0f).max(1.0f).defaultValue(0.8f)},
        {"predelayMs", PropertyEntry(PROPERTY_TYPE_FLOAT, "Pre-delay in milliseconds. 0 to 500.").min(0.0f).max(500.0f).defaultValue(0.0f)},
        {"lowCutHz", PropertyEntry(PROPERTY_TYPE_FLOAT, "Low cut frequency in Hz (-12 dB point). 0 means no low cut.").min(0.0f).defaultValue(0.0f)},
    };
    return info;
}

}  // namespace tonweave::extensions::fulgor
