/*
 * Describes the filter node's properties to the host. registerPropertyTable fetches each entry by
 * its row's key, so a key renamed here has to be renamed in FilterNode::properties as well.
 */
#include "nodes/FilterNode.h"

#include "nodes/NodeDescription.h"

namespace tonweave::extensions::fulgor {

NodeTypeInfo FilterNode::getNodeTypeInfo() {
    NodeTypeInfo info = makeNodeTypeInfo(
        "Filter", "Filter",
        "Audio filter node for applying various filter types to audio signals.",
        {NODE_CATEGORY_EFFECTS});
    // The number entries carry no min or max, in line with setters that store without clamping.
    // The type numbers in the text repeat the FilterType enumeration and must change with it;
    // default 0 is Resonant_Lowpass, the type the constructor gives the engine.
    info.properties = TWAnyMap{
        {"enabled", PropertyEntry(PROPERTY_TYPE_BOOLEAN, "Enables the filter effect.").defaultValue(false)},
        {"type", PropertyEntry(PROPERTY_TYPE_INT, "Filter type. See FilterType enum: 0=Resonant_Lowpass, 1=Resonant_Highpass, 2=Bandlimited_Bandpass, 3=Bandlimited_Notch, 4=LowShelf, 5=HighShelf, 6=Parametric.").defaultValue(0)},
        {"frequency", PropertyEntry(PROPERTY_TYPE_FLOAT, "Filter frequency in Hz.").defaultValue(1000.0f)},
        {"octave", PropertyEntry(PROPERTY_TYPE_FLOAT, "Octave width for bandlimited and parametric filters.").defaultValue(1.0f)},
        {"resonance", PropertyEntry(PROPERTY_TYPE_FLOAT, "Resonance value for resonant filters.").defaultValue(0.0f)},
        {"slope", PropertyEntry(PROPERTY_TYPE_FLOAT, "Slope value for shelving filters.").defaultValue(1.0f)},
        {"decibel", PropertyEntry(PROPERTY_TYPE_FLOAT, "Decibel gain for shelving and parametric filters.").defaultValue(0.0f)},
    };
    return info;
}

}  // namespace tonweave::extensions::fulgor
