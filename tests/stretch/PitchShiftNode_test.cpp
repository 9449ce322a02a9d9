// The pitch-shift node created through the node factory and driven the way the host drives it.
#include "nodes/PitchShiftNode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "extension/FulgorNodeFactory.h"
#include "StretchSignals.h"
#include "tonweave/AudioBus.h"

namespace {

using namespace tonweave;
using namespace tonweave::extensions::fulgor;

// The buses, the tones and the frequency search share this rate, so a frequency found in the
// output compares directly with the one put in.
constexpr uint32_t kRate = 48000;

// The factory is destroyed on return while the tests go on using the node, so a node must not
// depend on the factory that made it.
std::shared_ptr<Node> makeNode(const TWAnyMap& configuration) {
    FulgorNodeFactory factory;
    return factory.createNode("Fulgor.PitchShift", configuration);
}

// Null when the node is of another type. The pointer is borrowed: the caller's shared_ptr has to
// outlive it.
PitchShiftNode* asPitchShift(const std::shared_ptr<Node>& node) { return dynamic_cast<PitchShiftNode*>(node.get()); }

// Runs a planar signal through the node block by block; returns the output channels.
std::vector<std::vector<float>> runNode(PitchShiftNode& node, const std::vector<std::vector<float>>& channels,
                                        uint32_t block) {
    // Needs at least one channel, and each channel at least as long as the first, whose length
    // sets the number of blocks. The bus format is set anew on every call, also when a test runs
    // the same node several times.
    const uint32_t count = static_cast<uint32_t>(channels.size());
    AudioBus in(count, block, kRate), out(count, block, kRate);
    AudioBusFormat format{kRate, count, block};
    EXPECT_TRUE(node.setBusFormat(format, format));
    std::vector<std::vector<float>> result(count);
    const size_t frames = channels[0].size();
    // Only whole blocks are processed and a remainder is dropped, so the result can be shorter
    // than the input: 48000 frames in blocks of 512 give 93 blocks, 47616 frames.
    for (size_t pos = 0; pos + block <= frames; pos += block) {
        for (uint32_t c = 0; c < count; ++c)
            std::copy_n(channels[c].begin() + static_cast<long>(pos), block, in.getBuffer().getWritePointer(c));
        EXPECT_TRUE(node.process(in, out));
        for (uint32_t c = 0; c < count; ++c)
            result[c].insert(result[c].end(), out.getBuffer().getReadPointer(c), out.getBuffer().getReadPointer(c) + block);
    }
    return result;
}

// makeTone returns interleaved stereo, of which the left samples are kept, since the node's buses
// are planar.
std::vector<float> sine(double frequency, size_t frames) {
    const std::vector<float> stereo = stretchtest::makeTone(stretchtest::Wave::sine, frequency, static_cast<int>(frames), kRate);
    std::vector<float> mono(frames);
    for (size_t i = 0; i < frames; ++i) mono[i] = stereo[2 * i];
    return mono;
}

double strongest(const std::vector<float>& mono, double target) {
    std::vector<float> stereo(2 * mono.size());
    for (size_t i = 0; i < mono.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
    return stretchtest::strongestFrequency(stereo, 0, mono.size() / 2, 16384, target * 0.96, target * 1.04, kRate);
}

TEST(PitchShiftNode, ConfigurationAndProperties) {
    std::shared_ptr<Node> node = makeNode(TWAnyMap{{"enabled", TWAny(true)}, {"pitchShiftCents", TWAny(700)}});
    ASSERT_NE(asPitchShift(node), nullptr);
    EXPECT_EQ(node->getValue("enabled").value().convert<bool>(), true);
    EXPECT_EQ(node->getValue("pitchShiftCents").value().convert<int>(), 700);
    ASSERT_TRUE(node->setValue("pitchShiftCents", TWAny(-300)).isSuccess());
    EXPECT_EQ(node->getValue("pitchShiftCents").value().convert<int>(), -300);
    // A value of the wrong type is reported by an exception, not by a failed result: an int is not
    // taken for a bool. The constructor's configuration is held to the same rule below.
    EXPECT_THROW((void)node->setValue("enabled", TWAny(3)), std::bad_any_cast);

    // With an empty configuration the node is disabled and its shift is 0.
    std::shared_ptr<Node> plain = makeNode(TWAnyMap{});
    EXPECT_EQ(plain->getValue("enabled").value().convert<bool>(), false);
    EXPECT_EQ(plain->getValue("pitchShiftCents").value().convert<int>(), 0);
    EXPECT_THROW(makeNode(TWAnyMap{{"pitchShiftCents", TWAny(std::string("high"))}}), std::bad_any_cast);
}

TEST(PitchShiftNode, BusFormats) {
    std::shared_ptr<Node> node = makeNode(TWAnyMap{});
    PitchShiftNode& ps = *asPitchShift(node);
    struct Case { AudioBusFormat in, out; bool accepted; };
    // Each format is rate, channels, frames per block. One or two channels pass, the two rates
    // must agree, and 48000 frames is the largest block accepted.
    const Case cases[] = {
        {{48000, 1, 512}, {48000, 1, 512}, true},
        {{44100, 2, 48000}, {44100, 2, 48000}, true},
        {{44100, 3, 512}, {44100, 3, 512}, false},
        {{44100, 0, 512}, {44100, 0, 512}, false},
        {{44100, 2, 512}, {48000, 2, 512}, false},
        {{44100, 2, 48001}, {44100, 2, 48001}, false},  // past the scratch buffer
    };
    for (Case c : cases) EXPECT_EQ(ps.setBusFormat(c.in, c.out), c.accepted) << c.in.numberOfChannels << " " << c.in.numberOfFrames;
}

TEST(PitchShiftNode, DisabledPassesBlocksThroughUnchanged) {
    // A shift is configured but "enabled" is left at its default of false, so the shift must have
    // no effect.
    std::shared_ptr<Node> node = makeNode(TWAnyMap{{"pitchShiftCents", TWAny(500)}});
    const std::vector<float> left = sine(440.0, 48000), right = sine(660.0, 48000);
    // 480 divides 48000 evenly, so no remainder is dropped and the output can equal the input in
    // length as well as in each sample. The exact comparison also rules out any delay.
    const auto out = runNode(*asPitchShift(node), {left, right}, 480);
    EXPECT_EQ(out[0], left);
    EXPECT_EQ(out[1], right);
}

TEST(PitchShiftNode, ShiftsMonoAndStereoBuses) {
    struct Case { uint32_t channels; int cents; };
    for (const Case c : {Case{1, 700}, Case{2, -500}, Case{2, 1200}}) {
        std::shared_ptr<Node> node = makeNode(TWAnyMap{{"enabled", TWAny(true)}, {"pitchShiftCents", TWAny(c.cents)}});
        // Three seconds are 144000 frames, of which 562 blocks of 256 reach the node. Both
        // channels of a stereo bus carry the same tone, and each is judged on its own.
        std::vector<std::vector<float>> input(c.channels, sine(330.0, 3 * kRate));
        const auto out = runNode(*asPitchShift(node), input, 256);
        const double target = 330.0 * std::pow(2.0, c.cents / 1200.0);
        for (uint32_t ch = 0; ch < c.channels; ++ch)
            EXPECT_NEAR(stretchtest::cents(strongest(out[ch], target), target), 0.0, 5.0)
                << c.channels << " channels, " << c.cents << " cents, channel " << ch;
    }
}

TEST(PitchShiftNode, ReEnablingDoesNotReplayStaleAudio) {
    std::shared_ptr<Node> node = makeNode(TWAnyMap{{"enabled", TWAny(true)}, {"pitchShiftCents", TWAny(300)}});
    PitchShiftNode& ps = *asPitchShift(node);
    (void)runNode(ps, {sine(1000.0, kRate)}, 512);  // leaves buffered 1 kHz audio inside
    ASSERT_TRUE(node->setValue("enabled", TWAny(false)).isSuccess());
    // A quarter second is 12000 frames, so each silent run has 23 blocks of 512. The first passes
    // while the node is disabled, the second after it is enabled again.
    const std::vector<float> silence(kRate / 4, 0.0f);
    (void)runNode(ps, {silence}, 512);
    ASSERT_TRUE(node->setValue("enabled", TWAny(true)).isSuccess());
    const auto out = runNode(ps, {silence}, 512);
    float peak = 0.0f;
    for (float v : out[0]) peak = std::max(peak, std::fabs(v));
    // The input since the tone has been pure silence, so any nonzero sample would have to come
    // from audio kept inside the node. That is why the limit is exactly zero and not a small
    // tolerance.
    EXPECT_EQ(peak, 0.0f);
}

}  // namespace
