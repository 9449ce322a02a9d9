/*
 * Builds the description through which the host sees the compressor node: names, summary,
 * category, and for each property its type, text and default, with a range on the float entries.
 * registerPropertyTable asks for it anew for each row it registers and looks up the row's key, so
 * the keys here have to match those in the node's table.
 */
#include "nodes/CompressorNode.h"

#include "nodes/NodeDescription.h"

namespace tonweave::extensions::fulgor {

NodeTypeInfo CompressorNode::getNodeTypeInfo() {
    NodeTypeInfo info = makeNodeTypeInfo(
        "Compressor", "Compressor",
        "Dynamic range compression of audio signals.",
        {NODE_CATEGORY_EFFECTS});
    // Ranges and defaults only describe: an absent configuration key keeps the engine's own value,
    // not the defaultValue, and setRatio(20.0f) stores 20 although the entry ends at 10.
    info.properties = TWAnyMap{
        {"enabled", PropertyEntry(PROPERTY_TYPE_BOOLEAN, "Enables the compressor effect.").defaultValue(false)},
        {"attack", PropertyEntry(PROPERTY_TYPE_FLOAT, "The attack time in seconds.").min(0.0001f).max(1.0f).defaultValue(0.003f)},
        {"high-pass-cutoff-frequency", PropertyEntry(PROPERTY_TYPE_FLOAT, "The high pass filter cutoff frequency in Hz.").min(1.0f).max(10000.0f).defaultValue(1.0f)},
        {"input-gain", PropertyEntry(PROPERTY_TYPE_FLOAT, "The input gain in decibels.").min(-24.0f).max(24.0f).defaultValue(0.0f)},
        {"output-gain", PropertyEntry(PROPERTY_TYPE_FLOAT, "The output gain in decibels.").min(-24.0f).max(24.0f).defaultValue(0.0f)},
        {"ratio", PropertyEntry(PROPERTY_TYPE_FLOAT, "The compression ratio.").min(1.0f).max(10.0f).defaultValue(3.0f)},
        {"release", PropertyEntry(PROPERTY_TYPE_FLOAT, "The release time in seconds.").min(0.1f).max(4.0f).defaultValue(0.3f)},
        {"threshold", PropertyEntry(PROPERTY_TYPE_FLOAT, "The threshold in decibels.").min(-40.0f).max(0.0f).defaultValue(0.0f)},
        {"wet", PropertyEntry(PROPERTY_TYPE_FLOAT, "The wet signal level. 0 means no wet signal, 1 means maximum wet signal.").min(0.0f).max(1.0f).defaultValue(1.0f)},
    };
    return info;
}

}  // namespace tonweave::extensions::fulgor
