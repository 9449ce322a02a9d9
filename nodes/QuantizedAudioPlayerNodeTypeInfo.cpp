/*
 * Describes the quantized player to the host: its labels, five properties and one action, built as
 * plain data with no node needed. The node's constructor passes the result to registerOwn, which
 * looks entries up by name.
 */
#include "nodes/QuantizedAudioPlayerNode.h"

#include "nodes/NodeDescription.h"
#include "tonweave/LogLevels.h"

namespace tonweave::extensions::fulgor {

NodeTypeInfo QuantizedAudioPlayerNode::getNodeTypeInfo() {
    NodeTypeInfo info = makeNodeTypeInfo(
        "QuantizedAudioPlayer", "Quantized Audio Player",
        "Audio playback node with quantized playback features.",
        {NODE_CATEGORY_MUSIC});
    // These keys must stay equal to the names in registerOwn. The defaults repeat the initial
    // values of the atomics in the class, so change both together. The lower limit of -1 admits
    // the loop setting for quantization and cooldown alike.
    info.properties = TWAnyMap{
        {"remainingMsUntilTrigger", PropertyEntry(PROPERTY_TYPE_FLOAT, "Time remaining in milliseconds until the next quantized trigger.").readOnly()},
        {"quantizationProgress", PropertyEntry(PROPERTY_TYPE_FLOAT, "Progress toward the next quantized trigger. 0.0 after trigger, 1.0 at trigger.").readOnly()},
        {"isPlaybackQueued", PropertyEntry(PROPERTY_TYPE_BOOLEAN, "True if a quantized playback trigger is queued.").readOnly()},
        {"cooldown", PropertyEntry(PROPERTY_TYPE_FLOAT, "Cooldown quantization after a trigger before the next quantized playback can occur. Set to 0 to disable.").min(-1.0).max(4.0).defaultValue(0.0)},
        {"quantization", PropertyEntry(PROPERTY_TYPE_FLOAT, "Quantization note for synced playback (e.g. 0.25 for quarter note). Set to 0 to disable, -1 to trigger on sync node loop.").min(-1.0).max(4.0).defaultValue(1.0)},
    };
    // The boolean is what playQuantized returns: true for the call that set the queue flag, false
    // while it was already set.
    info.actions = TWAnyMap{
        {"playQuantized", ActionEntry("Queues a quantized playback trigger at the next quantization note.")
                      .returns(ACTION_RETURN_TYPE_BOOLEAN,
                               "`true` if this call queued a new play, `false` if one was already pending.")},
    };
    return info;
}

}  // namespace tonweave::extensions::fulgor
