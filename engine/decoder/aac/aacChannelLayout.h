#pragma once
// Where the channel elements of an AAC stream play: the layout that a channel configuration
// (1 to 7) or a program configuration element gives, the placement of each element of a block
// on a slot of that layout, and the speaker of every channel, which decides its weight when the
// block is folded down to stereo.
//
// A layout holds at most kAacMaxChannels channels; a program configuration that lists more keeps
// the elements that fit, in list order (front, side, back, LFE), and the others are left out.
// Nothing here allocates; every function is bounded by the layout's size.
#include <cstdint>

#include "decoder/aac/aacBitReader.h"
#include "decoder/aac/aacElements.h"

namespace Fulgor::aac {

enum Speaker : uint8_t {
    kFrontCentre,
    kFrontLeft,
    kFrontRight,
    kSideLeft,
    kSideRight,
    kBackLeft,
    kBackRight,
    kBackCentre,
    kLowFrequency,
};

// One channel element of a layout: its kind (SCE, CPE or LFE), its instance tag (-1: the n-th
// element of its kind in the block, as channel configurations place them), its first channel
// position and the speaker of each of its channels.
struct ChannelSlot {
    uint8_t element;
    int8_t tag;
    uint8_t position;
    uint8_t speakers[2];
};

// Value-initialise (ChannelLayout{}) for an empty layout.
struct ChannelLayout {
    ChannelSlot slots[kAacMaxChannels];
    uint8_t slotCount;
    uint8_t channelCount;
};

// The layout of channel configuration 1 ... 7; false (and an empty layout) for any other value.
bool layoutOfConfiguration(unsigned configuration, ChannelLayout& layout);

// Reads a program configuration element (from its instance tag on) and makes its layout. The
// element is read to its end (byte alignment and comment included) whatever fits the layout.
// False when the bits ran out.
[[nodiscard]] bool AACReadProgramConfig(BitReader& reader, ChannelLayout& layout);

// The slot of the layout for an element of kind `element` with instance tag `tag` that is the
// `ordinal`-th of its kind in the block; -1 when the layout has none. Slots in `taken` (bit per
// slot) are not given twice.
int findSlot(const ChannelLayout& layout, int element, int tag, int ordinal, unsigned taken);

// Speakers of the channel elements that no layout placed, in block order (elements[i] is SCE,
// CPE or LFE; speakers receives two entries per element). `frontPairPlaced`: the layout already
// placed a front pair in this block; `anyPair`: the block holds a channel pair anywhere.
void implicitSpeakers(const uint8_t* elements, int count, bool frontPairPlaced, bool anyPair, uint8_t (*speakers)[2]);

// Fold-down weights of a speaker on the left and the right side before normalisation:
// front 1, centre and surround 0.7071 (a centred surround 0.5 on each side), LFE 0.
float leftWeight(uint8_t speaker);
float rightWeight(uint8_t speaker);

}  // namespace Fulgor::aac
