/*
 * Describes the pitch correction node for the host; its five property keys are the same strings as
 * in the node's property table, so a key renamed in one place has to be renamed in the other.
 */
#include "nodes/AutomaticVocalPitchCorrectionNode.h"

#include "nodes/NodeDescription.h"

namespace tonweave::extensions::fulgor {

NodeTypeInfo AutomaticVocalPitchCorrectionNode::getNodeTypeInfo() {
    NodeTypeInfo info = makeNodeTypeInfo(
        "AutomaticVocalPitchCorrection", "Automatic Vocal Pitch Correction",
        "Applies automatic vocal pitch correction on the incoming audio.",
        {NODE_CATEGORY_EFFECTS});
    // Only frequencyOfA states a numeric range. The integer entries explain their codes in the
    // help text alone.
    info.properties = TWAnyMap{
        {"frequencyOfA", PropertyEntry(PROPERTY_TYPE_FLOAT, "Frequency for middle A in Hz. 410 to 470.").min(410.0f).max(470.0f).defaultValue(440.0f)},
        {"enabled", PropertyEntry(PROPERTY_TYPE_BOOLEAN, "Enables the effect.").defaultValue(false)},
        {"speed", PropertyEntry(PROPERTY_TYPE_INT, "Tuner speed. 0=SUBTLE, 1=MEDIUM, 2=EXTREME.").defaultValue(2)},
        {"range", PropertyEntry(PROPERTY_TYPE_INT, "Vocal range for pitch detection. 0=WIDE, 1=BASS, 2=TENOR, 3=ALTO, 4=SOPRANO.").defaultValue(0)},
        {"scale", PropertyEntry(PROPERTY_TYPE_INT, "Musical scale for pitch correction. 0=CHROMATIC, 1=CMAJOR/AMINOR, etc.").defaultValue(0)},
    };
    return info;
}

}  // namespace tonweave::extensions::fulgor
