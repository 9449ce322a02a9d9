/*
 * Builds the host-facing description of the player node: its identity, one configuration entry,
 * its properties and its actions, each with a help text. No player is created or touched here. The
 * class's registration methods take a NodeTypeInfo as an argument, so a changed key or default has
 * to be checked against them as well.
 */
#include "nodes/AdvancedAudioPlayerNode.h"

#include "nodes/NodeDescription.h"
#include "tonweave/LogLevels.h"

namespace tonweave::extensions::fulgor {

NodeTypeInfo AdvancedAudioPlayerNode::getNodeTypeInfo() {
    NodeTypeInfo info = makeNodeTypeInfo(
        "AdvancedAudioPlayer", "Advanced Audio Player",
        "Audio playback node with advanced features like time-stretching, pitch-shifting, scratching, and synchronization.",
        {NODE_CATEGORY_MUSIC});
    info.configuration = TWAnyMap{
        {"path", configurationEntry("path", CONFIGURATION_TYPE_STRING,
                                   "The path of audio file or URL.")},
    };
    // The two read-only entries carry no default because they report state instead of accepting
    // it; playback itself is changed through actions such as play and pause.
    info.properties = TWAnyMap{
        {"playbackRate", PropertyEntry(PROPERTY_TYPE_FLOAT, "The playback rate. 1.0 is the original speed.").defaultValue(1.0)},
        {"isLoopingEnabled", PropertyEntry(PROPERTY_TYPE_BOOLEAN, "Whether the player loops at the end of the file.").defaultValue(false)},
        {"isMaster", PropertyEntry(PROPERTY_TYPE_BOOLEAN, "Whether this player dictates the tempo and beat for players synced to it.").defaultValue(false)},
        {"isPlaying", PropertyEntry(PROPERTY_TYPE_BOOLEAN, "Whether the player is currently playing.").readOnly()},
        {"syncMode", PropertyEntry(PROPERTY_TYPE_INT, "The tempo/beat synchronization mode: 0 = off, 1 = tempo, 2 = tempo and beat.").readOnly()},
    };
    // Only open, setBeatGridInformation and setNodeToSyncWith declare parameters. The pause entry
    // has none, although the C++ method takes a deceleration and a slip time, both defaulting to
    // 0. The node to follow is given by its object id as a string, so the caller needs no C++
    // pointer.
    info.actions = TWAnyMap{
        {"open", ActionEntry("Opens an audio file or URL.")
                      .parameter("path", ACTION_PARAMETER_TYPE_STRING, "The path of the audio file or URL.")},
        {"play", ActionEntry("Starts audio playback.")},
        {"pause", ActionEntry("Pauses audio playback.")},
        {"playSynchronized", ActionEntry("Starts playback synchronized to the master player.")},
        {"setBeatGridInformation", ActionEntry("Sets the beat grid information used for tempo synchronization.")
                      .parameter("originalBPM", ACTION_PARAMETER_TYPE_FLOAT, "The original BPM of the track.")
                      .parameter("firstBeatMs", ACTION_PARAMETER_TYPE_FLOAT, "The position of the first beat in milliseconds.")},
        {"setNodeToSyncWith", ActionEntry("Synchronizes this player's tempo and beat grid with another AdvancedAudioPlayer node in the same graph.")
                      .parameter("nodeId", ACTION_PARAMETER_TYPE_STRING, "The object id of the AdvancedAudioPlayer node to sync with.")},
    };
    return info;
}

}  // namespace tonweave::extensions::fulgor
