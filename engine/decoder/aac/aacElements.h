#pragma once
// The syntactic elements of an AAC raw data block and the channel limit of one block.
#include <cstdint>

namespace Fulgor {

// Channels of one block that are decoded and placed (a channel pair counts two): 7.1, the
// largest fixed channel configuration. Elements beyond it are parsed and left out.
inline constexpr int kAacMaxChannels = 8;

enum AacElement : int32_t {
    kElementSCE = 0,
    kElementCPE = 1,
    kElementCCE = 2,
    kElementLFE = 3,
    kElementDSE = 4,
    kElementPCE = 5,
    kElementFIL = 6,
    kElementEND = 7,
    kElementNone = 8,
};

}  // namespace Fulgor
