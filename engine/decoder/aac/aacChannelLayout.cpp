// see aacChannelLayout.h
//
// Channel configurations (ISO/IEC 14496-3, table 1.19) list their elements in block order:
// 1 C; 2 L R; 3 C, L R; 4 C, L R, back C; 5 C, L R, Ls Rs; 6 as 5 plus LFE; 7 C, Lc Rc, L R,
// Ls Rs, LFE. Their elements carry no tags to match: the n-th element of a kind takes the n-th
// slot of that kind. A program configuration lists front, side and back elements from the
// centre outward and names each by instance tag; an odd channel count in a list means one
// centre channel (the first front element, the last back element).
#include "decoder/aac/aacChannelLayout.h"

namespace Fulgor::aac {
namespace {

constexpr int kListCapacity = 15;  // the 4-bit element counts of a program configuration

struct ListEntry {
    uint8_t pair;
    uint8_t tag;
};

void addSlot(ChannelLayout& layout, int element, int tag, uint8_t first, uint8_t second) {
    const int channels = element == kElementCPE ? 2 : 1;
    if (layout.channelCount + channels > kAacMaxChannels) return;  // left out: no room
    layout.slots[layout.slotCount++] = {uint8_t(element), int8_t(tag), layout.channelCount, {first, second}};
    layout.channelCount = uint8_t(layout.channelCount + channels);
}

enum class Group { Front, Side, Back };

// One list of a program configuration: pairs on both sides, single channels alternately left and
// right, and with an odd channel count one of them in the centre.
void addList(ChannelLayout& layout, const ListEntry* entries, int count, Group group) {
    int channels = 0;
    for (int i = 0; i < count; i++) channels += entries[i].pair ? 2 : 1;
    int centre = -1;
    if (channels % 2) {
        for (int i = 0; i < count; i++) {
            const int at = group == Group::Back ? count - 1 - i : i;
            if (!entries[at].pair) {
                centre = at;
                break;
            }
        }
    }
    const uint8_t left = group == Group::Front ? kFrontLeft : group == Group::Side ? kSideLeft : kBackLeft;
    const uint8_t right = uint8_t(left + 1);
    const uint8_t middle = group == Group::Front ? kFrontCentre : kBackCentre;
    int singles = 0;
    for (int i = 0; i < count; i++) {
        const ListEntry& e = entries[i];
        if (e.pair) {
            addSlot(layout, kElementCPE, e.tag, left, right);
        } else if (i == centre) {
            addSlot(layout, kElementSCE, e.tag, middle, middle);
        } else {
            const uint8_t side = singles++ % 2 ? right : left;
            addSlot(layout, kElementSCE, e.tag, side, side);
        }
    }
}

void readList(BitReader& r, ListEntry* entries, int count) {
    for (int i = 0; i < count; i++) {
        entries[i].pair = uint8_t(r.read1());
        entries[i].tag = uint8_t(r.read(4));
    }
}

}  // namespace

bool layoutOfConfiguration(unsigned configuration, ChannelLayout& layout) {
    layout = ChannelLayout{};
    if (configuration < 1 || configuration > 7) return false;
    const auto centre = [&] { addSlot(layout, kElementSCE, -1, kFrontCentre, kFrontCentre); };
    const auto front = [&] { addSlot(layout, kElementCPE, -1, kFrontLeft, kFrontRight); };
    const auto surround = [&] { addSlot(layout, kElementCPE, -1, kSideLeft, kSideRight); };
    const auto lfe = [&] { addSlot(layout, kElementLFE, -1, kLowFrequency, kLowFrequency); };
    switch (configuration) {
        case 1: centre(); break;
        case 2: front(); break;
        case 3: centre(); front(); break;
        case 4: centre(); front(); addSlot(layout, kElementSCE, -1, kBackCentre, kBackCentre); break;
        case 5: centre(); front(); surround(); break;
        case 6: centre(); front(); surround(); lfe(); break;
        default: centre(); front(); front(); surround(); lfe(); break;  // 7: Lc Rc, then L R
    }
    return true;
}

bool AACReadProgramConfig(BitReader& r, ChannelLayout& layout) {
    layout = ChannelLayout{};
    r.skip(4 + 2 + 4);  // instance tag, object type, sampling frequency index
    const int frontCount = int(r.read(4)), sideCount = int(r.read(4)), backCount = int(r.read(4));
    const int lfeCount = int(r.read(2)), assocCount = int(r.read(3)), couplingCount = int(r.read(4));
    if (r.read1()) r.skip(4);      // mono mixdown
    if (r.read1()) r.skip(4);      // stereo mixdown
    if (r.read1()) r.skip(2 + 1);  // matrix mixdown
    ListEntry front[kListCapacity], side[kListCapacity], back[kListCapacity];
    readList(r, front, frontCount);
    readList(r, side, sideCount);
    readList(r, back, backCount);
    uint8_t lfeTags[3];
    for (int i = 0; i < lfeCount; i++) lfeTags[i] = uint8_t(r.read(4));
    r.skip(4 * assocCount + 5 * couplingCount);
    r.byteAlign();
    r.skipBytes(int(r.read(8)));  // comment
    if (r.overrun()) {
        layout = ChannelLayout{};
        return false;
    }
    addList(layout, front, frontCount, Group::Front);
    addList(layout, side, sideCount, Group::Side);
    addList(layout, back, backCount, Group::Back);
    for (int i = 0; i < lfeCount; i++) addSlot(layout, kElementLFE, lfeTags[i], kLowFrequency, kLowFrequency);
    return true;
}

int findSlot(const ChannelLayout& layout, int element, int tag, int ordinal, unsigned taken) {
    int seen = 0;
    for (int i = 0; i < layout.slotCount; i++) {
        const ChannelSlot& s = layout.slots[i];
        if (s.element != element) continue;
        const bool match = s.tag >= 0 ? s.tag == tag : seen++ == ordinal;
        if (match && !(taken & (1u << i))) return i;
    }
    return -1;
}

// Without a layout, blocks are read the way the channel configurations order them: a single
// channel ahead of the first pair is the centre, the first pair the front, later pairs the
// surround, a single channel after a pair the back centre. Without any pair one single
// channel is mono, and several are left, right, then centre.
void implicitSpeakers(const uint8_t* elements, int count, bool frontPairPlaced, bool anyPair, uint8_t (*speakers)[2]) {
    int singles = 0;
    for (int i = 0; i < count; i++) singles += elements[i] == kElementSCE;
    bool frontPair = frontPairPlaced, seenPair = false;
    int single = 0;
    for (int i = 0; i < count; i++) {
        uint8_t a = kLowFrequency, b = kLowFrequency;
        if (elements[i] == kElementCPE) {
            a = frontPair ? kSideLeft : kFrontLeft;
            b = frontPair ? kSideRight : kFrontRight;
            frontPair = seenPair = true;
        } else if (elements[i] == kElementSCE) {
            if (anyPair) {
                a = seenPair ? kBackCentre : kFrontCentre;
            } else if (singles == 1) {
                a = kFrontCentre;
            } else {
                a = single == 0 ? kFrontLeft : single == 1 ? kFrontRight : kFrontCentre;
            }
            b = a;
            single++;
        }
        speakers[i][0] = a;
        speakers[i][1] = b;
    }
}

namespace {

constexpr float kMinus3dB = 0.70710678f;

struct Weights {
    float left, right;
};

// By speaker, in the order of the Speaker enumeration.
constexpr Weights kWeights[] = {
    {kMinus3dB, kMinus3dB},                         // front centre
    {1.0f, 0.0f},             {0.0f, 1.0f},         // front left, right
    {kMinus3dB, 0.0f},        {0.0f, kMinus3dB},    // side left, right
    {kMinus3dB, 0.0f},        {0.0f, kMinus3dB},    // back left, right
    {0.5f, 0.5f},                                   // back centre: a surround, then split as a centre
    {0.0f, 0.0f},                                   // low frequency
};
static_assert(sizeof kWeights / sizeof kWeights[0] == kLowFrequency + 1);

}  // namespace

float leftWeight(uint8_t speaker) { return speaker <= kLowFrequency ? kWeights[speaker].left : 0.0f; }
float rightWeight(uint8_t speaker) { return speaker <= kLowFrequency ? kWeights[speaker].right : 0.0f; }

}  // namespace Fulgor::aac
