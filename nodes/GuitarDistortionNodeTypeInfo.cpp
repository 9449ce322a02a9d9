/*
 * Describes the guitar distortion node type for the host, from its switches to its tone controls,
 * as data that the node's accessors do not consult.
 */
#include "nodes/GuitarDistortionNode.h"

#include "nodes/NodeDescription.h"

namespace tonweave::extensions::fulgor {

NodeTypeInfo GuitarDistortionNode::getNodeTypeInfo() {
    // Fills in the names and category only; the property map stays empty until the assignment
    // below.
    NodeTypeInfo info = makeNodeTypeInfo(
        "GuitarDistortion", "Guitar Distortion",
        "Applies guitar distortion effect on the incoming audio.",
        {NODE_CATEGORY_EFFECTS});
    // By these defaults all six switches are off, so turning on "enabled" alone selects neither a
    // distortion sound nor a cabinet. Gain and the five equaliser bands share a range of -96 to 24
    // dB with a default of 0. As amplitude ratios, 0 dB is 1, 24 dB is 10^(24/20), about 15.8, and
    // -96 dB is about 0.000016. The setters compare nothing with these limits, so a gain of 30 is
    // stored as 30.
    info.properties = TWAnyMap{
        {"enabled", PropertyEntry(PROPERTY_TYPE_BOOLEAN, "Enables the guitar distortion effect.").defaultValue(false)},
        {"distortion-sound-1", PropertyEntry(PROPERTY_TYPE_BOOLEAN, "Enables the first distortion sound, that is similar to Boss DS-1.").defaultValue(false)},
        {"distortion-sound-2", PropertyEntry(PROPERTY_TYPE_BOOLEAN, "Enables the second distortion sound, that is similar to Boss DS-2.").defaultValue(false)},
        {"marshall-cabinet-simulation", PropertyEntry(PROPERTY_TYPE_BOOLEAN, "Enables Marshall cabinet simulation.").defaultValue(false)},
        {"ada-cabinet-simulation", PropertyEntry(PROPERTY_TYPE_BOOLEAN, "Enables ADA cabinet simulation.").defaultValue(false)},
        {"vtwin-cabinet-simulation", PropertyEntry(PROPERTY_TYPE_BOOLEAN, "Enables V-Twin cabinet simulation.").defaultValue(false)},
        {"gain", PropertyEntry(PROPERTY_TYPE_FLOAT, "Gain in decibels.").min(-96.0f).max(24.0f).defaultValue(0.0f)},
        {"drive", PropertyEntry(PROPERTY_TYPE_FLOAT, "Drive amount.").min(0.0f).max(1.0f).defaultValue(0.5f)},
        {"bass-frequency", PropertyEntry(PROPERTY_TYPE_FLOAT, "Bass frequency in Hz.").min(1.0f).max(250.0f).defaultValue(100.0f)},
        {"treble-frequency", PropertyEntry(PROPERTY_TYPE_FLOAT, "Treble frequency in Hz.").min(6000.0f).max(23900.0f).defaultValue(12000.0f)},
        {"eq-80hz", PropertyEntry(PROPERTY_TYPE_FLOAT, "Equalizer 80Hz in decibels.").min(-96.0f).max(24.0f).defaultValue(0.0f)},
        {"eq-240hz", PropertyEntry(PROPERTY_TYPE_FLOAT, "Equalizer 240Hz in decibels.").min(-96.0f).max(24.0f).defaultValue(0.0f)},
        {"eq-750hz", PropertyEntry(PROPERTY_TYPE_FLOAT, "Equalizer 750Hz in decibels.").min(-96.0f).max(24.0f).defaultValue(0.0f)},
        {"eq-2200hz", PropertyEntry(PROPERTY_TYPE_FLOAT, "Equalizer 2200Hz in decibels.").min(-96.0f).max(24.0f).defaultValue(0.0f)},
        {"eq-6600hz", PropertyEntry(PROPERTY_TYPE_FLOAT, "Equalizer 6600Hz in decibels.").min(-96.0f).max(24.0f).defaultValue(0.0f)},
    };
    return info;
}

}  // namespace tonweave::extensions::fulgor
