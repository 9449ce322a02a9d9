// Channel layouts: the fixed channel configurations, program configuration elements (with more
// channels than a block holds, and cut short), and the block-order reading without a layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aac/BitWriter.h"
#include "decoder/aac/aacBitReader.h"
#include "decoder/aac/aacChannelLayout.h"

using namespace Fulgor;
using namespace Fulgor::aac;
using fulgortest::BitWriter;

namespace {

// Checks how AAC channel layouts are built and looked up. The helper program writes a
// configuration element bit by bit and reports where it ends; the tests read it back with
// AACReadProgramConfig, and expectLayout compares the resulting slots with tables written by hand.
// Layouts from fixed configuration numbers go through the same comparison. The remaining tests
// cover findSlot on both kinds of layout, the speakers implied by block order alone, and the
// weights of the stereo fold.
struct Element {
    bool pair;
    int tag;
};

// A program configuration element from its instance tag on; `lead` bits come first so that the
// byte alignment has something to do.
std::vector<uint8_t> program(const std::vector<Element>& front, const std::vector<Element>& side,
                             const std::vector<Element>& back, const std::vector<int>& lfe, int lead, int* endBit) {
    BitWriter w;
    w.put(0, lead);
    w.put(3, 4);  // instance tag
    w.put(1, 2);  // LC
    w.put(4, 4);  // 44100 Hz
    // The four counts precede the entries they describe. Four bits allow at most 15 entries in a
    // list and two bits at most 3 LFEs, which is where the sizes of the largest case below come
    // from.
    w.put(uint32_t(front.size()), 4);
    w.put(uint32_t(side.size()), 4);
    w.put(uint32_t(back.size()), 4);
    w.put(uint32_t(lfe.size()), 2);
    // These two counts are not zero so that the reader has to step over entries that give no slot.
    w.put(1, 3);  // one associated data element
    w.put(1, 4);  // one coupling element
    // Each mixdown is a presence flag with a value only if the flag is set; the mix of present and
    // absent checks that the reader follows the flags.
    w.put(1, 1), w.put(2, 4);     // mono mixdown
    w.put(0, 1);                  // no stereo mixdown
    w.put(1, 1), w.put(5, 3);     // matrix mixdown
    // An entry in these lists takes five bits, a pair flag and a tag, while an LFE below has only
    // its four-bit tag.
    for (const auto* list : {&front, &side, &back})
        for (const Element& e : *list) w.put(e.pair ? 1 : 0, 1), w.put(uint32_t(e.tag), 4);
    for (int tag : lfe) w.put(uint32_t(tag), 4);
    w.put(9, 4);                  // associated data tag
    w.put(1, 1), w.put(7, 4);     // coupling element
    while (w.bits % 8) w.put(0, 1);
    w.put(2, 8), w.put(0x41, 8), w.put(0x42, 8);  // comment "AB"
    *endBit = w.bits;
    // Written after endBit is taken, so a reader that runs too far finds data and is caught by its
    // position.
    w.put(0xA5, 8);               // what follows the element
    return w.bytes;
}

// An expected slot. position is the index of the slot's first channel, and a tag of -1 marks a
// fixed configuration, which carries no tags. For a single channel, second merely repeats first.
struct Slot {
    int element, tag, position;
    uint8_t first, second;
};

void expectLayout(const ChannelLayout& layout, const std::vector<Slot>& slots, const std::string& what) {
    // Must stop here on a mismatch, since the loop indexes the layout by the expected count. It
    // ends only this helper, not the calling test.
    ASSERT_EQ(slots.size(), size_t(layout.slotCount)) << what;
    int channels = 0;
    for (size_t i = 0; i < slots.size(); i++) {
        const ChannelSlot& s = layout.slots[i];
        EXPECT_EQ(slots[i].element, s.element) << what << " slot " << i;
        EXPECT_EQ(slots[i].tag, s.tag) << what << " slot " << i;
        EXPECT_EQ(slots[i].position, s.position) << what << " slot " << i;
        EXPECT_EQ(slots[i].first, s.speakers[0]) << what << " slot " << i;
        // The second speaker is compared for pairs only; nothing is required of it in a
        // single-channel slot.
        if (s.element == kElementCPE) {
            EXPECT_EQ(slots[i].second, s.speakers[1]) << what << " slot " << i;
        }
        channels += s.element == kElementCPE ? 2 : 1;
    }
    EXPECT_EQ(channels, layout.channelCount) << what;
}

}  // namespace

TEST(AacChannelLayout, ChannelConfigurations) {
    const Slot centre{kElementSCE, -1, 0, kFrontCentre, kFrontCentre};
    // position adds up the channels of the slots before it: configuration 7 has 1 + 2 + 2 + 2
    // channels ahead of its LFE, which therefore sits at 7 and makes eight channels.
    const struct {
        unsigned configuration;
        std::vector<Slot> slots;
    } cases[] = {
        {1, {centre}},
        {2, {{kElementCPE, -1, 0, kFrontLeft, kFrontRight}}},
        {3, {centre, {kElementCPE, -1, 1, kFrontLeft, kFrontRight}}},
        {4, {centre, {kElementCPE, -1, 1, kFrontLeft, kFrontRight}, {kElementSCE, -1, 3, kBackCentre, kBackCentre}}},
        {5, {centre, {kElementCPE, -1, 1, kFrontLeft, kFrontRight}, {kElementCPE, -1, 3, kSideLeft, kSideRight}}},
        {6,
         {centre, {kElementCPE, -1, 1, kFrontLeft, kFrontRight}, {kElementCPE, -1, 3, kSideLeft, kSideRight},
          {kElementLFE, -1, 5, kLowFrequency, kLowFrequency}}},
        {7,
         {centre, {kElementCPE, -1, 1, kFrontLeft, kFrontRight}, {kElementCPE, -1, 3, kFrontLeft, kFrontRight},
          {kElementCPE, -1, 5, kSideLeft, kSideRight}, {kElementLFE, -1, 7, kLowFrequency, kLowFrequency}}},
    };
    for (const auto& c : cases) {
        ChannelLayout layout;
        ASSERT_TRUE(layoutOfConfiguration(c.configuration, layout));
        expectLayout(layout, c.slots, "configuration " + std::to_string(c.configuration));
    }
    // Zero names no fixed layout, 8 is one past the configurations above, and 15 is the largest
    // four-bit value.
    for (unsigned other : {0u, 8u, 15u}) {
        ChannelLayout layout;
        EXPECT_FALSE(layoutOfConfiguration(other, layout));
        EXPECT_EQ(0, layout.slotCount);
    }
}

TEST(AacChannelLayout, ProgramConfigurationsPlaceByListAndTag) {
    // Slots are expected in the order front, side, back, LFE, whatever their tags. The list
    // decides the speakers: a single ahead of front pairs is the centre, while two front singles
    // are left and right.
    const struct {
        const char* name;
        std::vector<Element> front, side, back;
        std::vector<int> lfe;
        std::vector<Slot> slots;
    } cases[] = {
        {"5.1 with a back pair", {{false, 1}, {true, 2}}, {}, {{true, 3}}, {4},
         {{kElementSCE, 1, 0, kFrontCentre, kFrontCentre}, {kElementCPE, 2, 1, kFrontLeft, kFrontRight},
          {kElementCPE, 3, 3, kBackLeft, kBackRight}, {kElementLFE, 4, 5, kLowFrequency, kLowFrequency}}},
        // A centre and two pairs at the front (the conformance 5.1 streams).
        {"front centre and two pairs", {{false, 0}, {true, 0}, {true, 1}}, {}, {}, {0},
         {{kElementSCE, 0, 0, kFrontCentre, kFrontCentre}, {kElementCPE, 0, 1, kFrontLeft, kFrontRight},
          {kElementCPE, 1, 3, kFrontLeft, kFrontRight}, {kElementLFE, 0, 5, kLowFrequency, kLowFrequency}}},
        // Single channels as pairs: left, right; an odd back list ends with its centre.
        {"single channels", {{false, 0}, {false, 1}}, {{false, 2}, {false, 3}}, {{false, 4}, {false, 5}, {false, 6}}, {},
         {{kElementSCE, 0, 0, kFrontLeft, kFrontLeft}, {kElementSCE, 1, 1, kFrontRight, kFrontRight},
          {kElementSCE, 2, 2, kSideLeft, kSideLeft}, {kElementSCE, 3, 3, kSideRight, kSideRight},
          {kElementSCE, 4, 4, kBackLeft, kBackLeft}, {kElementSCE, 5, 5, kBackRight, kBackRight},
          {kElementSCE, 6, 6, kBackCentre, kBackCentre}}},
        // Fifteen front pairs and three LFEs: the first four pairs fill the eight channels, the
        // rest is read past and left out.
        {"more channels than a block holds",
         std::vector<Element>(15, Element{true, 9}), {}, {}, {1, 2, 3},
         {{kElementCPE, 9, 0, kFrontLeft, kFrontRight}, {kElementCPE, 9, 2, kFrontLeft, kFrontRight},
          {kElementCPE, 9, 4, kFrontLeft, kFrontRight}, {kElementCPE, 9, 6, kFrontLeft, kFrontRight}}},
    };
    for (const auto& c : cases) {
        // The lead shifts the byte alignment. In the first case the fields take 69 bits: without a
        // lead three padding bits follow, with a lead of 3 there are none, and both end at bit 96.
        for (int lead : {0, 3}) {
            int endBit = 0;
            const auto bytes = program(c.front, c.side, c.back, c.lfe, lead, &endBit);
            BitReader r;
            r.start(bytes.data(), int(bytes.size()), int(bytes.size()) * 8);
            r.skip(lead);
            ChannelLayout layout;
            ASSERT_TRUE(AACReadProgramConfig(r, layout)) << c.name;
            EXPECT_EQ(endBit, r.position()) << c.name << ": read to its end";
            expectLayout(layout, c.slots, c.name);
        }
    }
}

TEST(AacChannelLayout, ProgramCutShortIsRefused) {
    int endBit = 0;
    const auto bytes = program({{false, 0}, {true, 0}}, {}, {{true, 1}}, {0}, 0, &endBit);
    // The whole element is 96 bits, so the cuts are at 0, 20, 48, 88 and 95: before anything,
    // inside the back count, inside the second front entry, before the last comment byte, and one
    // bit short.
    for (int bits : {0, 20, endBit / 2, endBit - 8, endBit - 1}) {
        BitReader r;
        r.start(bytes.data(), int(bytes.size()), bits);
        ChannelLayout layout;
        // A stale count, so that the zero expected below shows that the refused read cleared it.
        layout.slotCount = 3;
        EXPECT_FALSE(AACReadProgramConfig(r, layout)) << bits << " bits";
        EXPECT_EQ(0, layout.slotCount) << bits << " bits";
    }
}

TEST(AacChannelLayout, SlotsMatchByTagOrByOrderAndAreNotGivenTwice) {
    ChannelLayout configured;
    ASSERT_TRUE(layoutOfConfiguration(6, configured));
    // The arguments after the tag are the element's order among those of its type in the block and
    // a mask of slots already given. Configuration 6 has its pairs in slots 1 and 2, so orders 0
    // and 1 find them and order 2 finds nothing.
    EXPECT_EQ(1, findSlot(configured, kElementCPE, 7, 0, 0u));  // tags do not matter here
    EXPECT_EQ(2, findSlot(configured, kElementCPE, 7, 1, 0u));
    EXPECT_EQ(-1, findSlot(configured, kElementCPE, 7, 2, 0u));
    // Bit 1 marks slot 1 as given. The search must fail rather than move on to the free pair in
    // slot 2.
    EXPECT_EQ(-1, findSlot(configured, kElementCPE, 7, 0, 1u << 1));
    EXPECT_EQ(3, findSlot(configured, kElementLFE, 0, 0, 0u));
    int endBit = 0;
    // Gives slot 0 to the single with tag 5, slot 1 to the pair with tag 6 and slot 2 to the pair
    // with tag 2.
    const auto bytes = program({{false, 5}, {true, 6}}, {}, {{true, 2}}, {}, 0, &endBit);
    BitReader r;
    r.start(bytes.data(), int(bytes.size()), int(bytes.size()) * 8);
    ChannelLayout programmed;
    ASSERT_TRUE(AACReadProgramConfig(r, programmed));
    // Order 0 alone would have chosen slot 1; the tag overrides it.
    EXPECT_EQ(2, findSlot(programmed, kElementCPE, 2, 0, 0u));  // by tag, whatever the order
    EXPECT_EQ(1, findSlot(programmed, kElementCPE, 6, 1, 0u));
    EXPECT_EQ(-1, findSlot(programmed, kElementCPE, 6, 0, 1u << 1));
    // The free single in slot 0 has tag 5 and must not serve as a substitute.
    EXPECT_EQ(-1, findSlot(programmed, kElementSCE, 0, 0, 0u));  // no such tag
}

TEST(AacChannelLayout, BlockOrderWithoutALayout) {
    constexpr uint8_t S = kElementSCE, P = kElementCPE, L = kElementLFE;
    // Without a pair, a lone single is the centre, and several go left, right, then centre. With a
    // pair, the single before it is the centre and the one after it the back centre. The first
    // pair goes to the front and the next to the sides.
    const struct {
        std::vector<uint8_t> elements;
        // True stands for a front pair placed earlier, which is why the lone pair in the last case
        // goes to the sides.
        bool frontPairPlaced;
        std::vector<uint8_t> speakers;  // two per element
    } cases[] = {
        {{S}, false, {kFrontCentre, kFrontCentre}},
        {{S, S}, false, {kFrontLeft, kFrontLeft, kFrontRight, kFrontRight}},
        {{S, S, S}, false, {kFrontLeft, kFrontLeft, kFrontRight, kFrontRight, kFrontCentre, kFrontCentre}},
        {{S, P, P, L},
         false,
         {kFrontCentre, kFrontCentre, kFrontLeft, kFrontRight, kSideLeft, kSideRight, kLowFrequency, kLowFrequency}},
        {{S, P, S}, false, {kFrontCentre, kFrontCentre, kFrontLeft, kFrontRight, kBackCentre, kBackCentre}},
        {{P, P}, false, {kFrontLeft, kFrontRight, kSideLeft, kSideRight}},
        {{P}, true, {kSideLeft, kSideRight}},
    };
    for (const auto& c : cases) {
        bool anyPair = false;
        // Has to look at the whole block first, because the place of a leading single depends on
        // what follows: left in S, S but centre in S, P, S.
        for (uint8_t e : c.elements) anyPair |= e == P;
        uint8_t speakers[8][2];
        implicitSpeakers(c.elements.data(), int(c.elements.size()), c.frontPairPlaced, anyPair, speakers);
        for (size_t i = 0; i < c.elements.size(); i++) {
            EXPECT_EQ(c.speakers[2 * i], speakers[i][0]) << "case of " << c.elements.size() << " element " << i;
            // Singles are checked here too: both entries must name the same speaker.
            EXPECT_EQ(c.speakers[2 * i + 1], speakers[i][1]) << "case of " << c.elements.size() << " element " << i;
        }
    }
}

TEST(AacChannelLayout, FoldWeights) {
    EXPECT_FLOAT_EQ(1.0f, leftWeight(kFrontLeft));
    EXPECT_FLOAT_EQ(0.0f, rightWeight(kFrontLeft));
    // 0.70710678 is one over the square root of two, so a centre sent to both sides keeps its
    // total power.
    EXPECT_FLOAT_EQ(0.70710678f, leftWeight(kFrontCentre));
    EXPECT_FLOAT_EQ(0.70710678f, rightWeight(kFrontCentre));
    EXPECT_FLOAT_EQ(0.70710678f, rightWeight(kSideRight));
    EXPECT_FLOAT_EQ(0.70710678f, leftWeight(kBackLeft));
    // Half is 0.70710678 squared, a further step down from the other back speakers.
    EXPECT_FLOAT_EQ(0.5f, leftWeight(kBackCentre));
    EXPECT_FLOAT_EQ(0.0f, leftWeight(kLowFrequency) + rightWeight(kLowFrequency));
    // A number with no place in the fold must weigh nothing.
    EXPECT_FLOAT_EQ(0.0f, leftWeight(200));
}
