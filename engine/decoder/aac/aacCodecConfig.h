#pragma once
// The MPEG-4 audio configuration of an AAC track (the decoder information of an MP4
// "esds" box): the core's rate and frame length, the channel configuration (or the program
// configuration that stands for it), and explicit SBR / parametric-stereo signalling.
#include <cstdint>

#include "decoder/aac/aacChannelLayout.h"

namespace Fulgor::aac {

struct CodecConfig {
    unsigned objectType = 0;     // the core's audio object type (2 for AAC-LC)
    int coreRateIndex = -1;      // 0..11; -1 when the core rate is not one of the twelve rates
    unsigned channelConfiguration = 0;
    bool programRead = false;    // channel configuration 0: its program configuration was read
    ChannelLayout program;       // ... and places the elements so
    bool shortFrames = false;    // frameLengthFlag of a general-audio core: 960-sample frames
    bool sbrSignalled = false;   // SBR signalled explicitly (hierarchical or backward compatible)
    unsigned extensionRate = 0;  // the SBR output rate it gives, when signalled
    bool psSignalled = false;    // parametric stereo signalled explicitly
};

// Parses `bytes` bytes of an audio configuration. False when it is too short for the object
// type and core rate; what follows them is read as far as the bytes go (a missing part leaves
// its fields at their defaults).
[[nodiscard]] bool parseCodecConfig(const uint8_t* data, int bytes, CodecConfig& config);

}  // namespace Fulgor::aac
