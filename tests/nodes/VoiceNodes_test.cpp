// The echo-cancellation and vocal pitch correction nodes through the stand-in host: creation by
// factory with configuration, properties, bus formats, channel handling, and output equal to
// the engine called directly.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "NodeHarness.h"
#include "voice/AEC.h"
#include "voice/AutomaticVocalPitchCorrection.h"

using namespace nodetest;

namespace {

constexpr uint32_t kRate = 48000;

// Flattens bool, int and float properties to one float so that the tests can compare them all the
// same way; true becomes 1.0. The stored type is still checked, because any fourth type fails the
// expectation with its type name.
float property(const std::shared_ptr<Node>& node, const char* key) {
    const Result<TWAny> got = node->getValue(key);
    EXPECT_TRUE(got.isSuccess()) << key;
    const TWAny v = got.value();
    if (v.is<bool>()) return v.convert<bool>() ? 1.0f : 0.0f;
    if (v.is<int>()) return float(v.convert<int>());
    EXPECT_TRUE(v.is<float>()) << key << " is a " << v.typeName();
    return v.convert<float>();
}

// Half noise, half sine, so the peak stays within `amplitude`. The noise depends only on `seed`,
// so a repeated call yields identical samples and outputs can be compared exactly.
std::vector<float> signal(size_t n, double hz, double amplitude, uint32_t seed) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) {
        // The unsigned multiplication wraps modulo 2^32, which is well defined and part of the
        // generator.
        seed = seed * 1664525u + 1013904223u;
        // The shift leaves 24 bits, 0 to 16777215. Dividing by 8388608 gives 0 up to just under 2,
        // and subtracting 1 centres it: 0 maps to -1.0 and 8388608 to 0.0.
        const double noise = double(seed >> 8) / 8388608.0 - 1.0;
        x[i] = float(amplitude * (0.5 * noise + 0.5 * std::sin(2.0 * std::numbers::pi * hz * double(i) / kRate)));
    }
    return x;
}

// Drives a two-input node (microphone, reference) block by block with planar buses.
struct EchoRig {
    std::shared_ptr<Node> node;
    // The cast is to a reference, so a node that is not an audio processor throws std::bad_cast
    // instead of yielding null.
    AudioProcessorNode& processor() { return dynamic_cast<AudioProcessorNode&>(*node); }

    // All buses share kRate and the frame count unless the caller passes another reference rate.
    // The result is the node's own verdict on the combination.
    bool formats(uint32_t micChannels, uint32_t refChannels, uint32_t outChannels, uint32_t frames,
                 uint32_t refRate = kRate) {
        AudioBusFormatList inputs({AudioBusFormat{kRate, micChannels, frames}, AudioBusFormat{refRate, refChannels, frames}});
        AudioBusFormatList outputs({AudioBusFormat{kRate, outChannels, frames}});
        return processor().setBusFormats(inputs, outputs);
    }

    // mic and ref: planar channels; returns the output's planar channels and each block's result.
    std::vector<std::vector<float>> run(const std::vector<std::vector<float>>& mic,
                                        const std::vector<std::vector<float>>& ref, uint32_t outChannels,
                                        uint32_t block, std::vector<bool>* results = nullptr) {
        // The first microphone channel sets the length. Every other microphone and reference
        // channel must hold at least as many samples, since the copies below do not check.
        const size_t n = mic[0].size();
        AudioBus micBus(uint32_t(mic.size()), block, kRate), refBus(uint32_t(ref.size()), block, kRate),
            outBus(outChannels, block, kRate);
        std::vector<std::vector<float>> out(outChannels, std::vector<float>(n, 0.0f));
        for (size_t at = 0; at < n; at += block) {
            // The last block may be short: 1000 samples in blocks of 480 run as 480, 480 and 40.
            const auto frames = uint32_t(std::min<size_t>(block, n - at));
            // All three buses are resized together, because the node refuses a reference shorter
            // than the microphone's block.
            for (AudioBus* bus : {&micBus, &refBus, &outBus}) bus->setNumberOfFrames(frames);
            for (size_t c = 0; c < mic.size(); ++c)
                std::copy_n(mic[c].begin() + std::ptrdiff_t(at), frames, micBus.getBuffer().getWritePointer(uint32_t(c)));
            for (size_t c = 0; c < ref.size(); ++c)
                std::copy_n(ref[c].begin() + std::ptrdiff_t(at), frames, refBus.getBuffer().getWritePointer(uint32_t(c)));
            // Clearing before each block makes a refused block show up as zeros instead of the
            // previous block's output.
            outBus.clear();
            // Input order is the contract here: microphone first, reference second, the reverse of
            // the engine's own `process` arguments.
            AudioBusList inputs({&micBus, &refBus}), outputs({&outBus});
            const bool ok = processor().process(inputs, outputs);
            // Results are appended and never cleared, so a vector reused over several runs holds
            // the latest block at the back.
            if (results) results->push_back(ok);
            for (uint32_t c = 0; c < outChannels; ++c)
                std::copy_n(outBus.getBuffer().getReadPointer(c), frames, out[c].begin() + std::ptrdiff_t(at));
        }
        return out;
    }
};

TEST(AECNode, StartsWithTheCancellersValuesAndTakesItsConfiguration) {
    const auto node = create("AEC");
    ASSERT_TRUE(node);
    EXPECT_EQ(node->getProperties().size(), 3u);
    EXPECT_EQ(property(node, "distance"), 0.0f);
    EXPECT_EQ(property(node, "doubleTalkSensitivity"), 0.5f);
    EXPECT_EQ(property(node, "qualityVsQuickAdapt"), 0.5f);
    // The node can be created by its short name or with the `Fulgor.` prefix. Configuration values
    // must already have the property's type: int for `distance`, float for the other two.
    const auto configured =
        create("Fulgor.AEC", TWAnyMap{{"distance", 2}, {"doubleTalkSensitivity", 0.25f}, {"qualityVsQuickAdapt", 0.8f}});
    EXPECT_EQ(property(configured, "distance"), 2.0f);
    EXPECT_EQ(property(configured, "doubleTalkSensitivity"), 0.25f);
    EXPECT_EQ(property(configured, "qualityVsQuickAdapt"), 0.8f);
    // A wrong type throws from the factory and from the setter rather than giving a failed Result.
    // There is no numeric conversion either: the int 1 is refused for a float property.
    EXPECT_THROW(create("AEC", TWAnyMap{{"distance", 1.5f}}), std::bad_any_cast);
    EXPECT_THROW(create("AEC", TWAnyMap{{"qualityVsQuickAdapt", "high"}}), std::bad_any_cast);
    EXPECT_THROW(node->setValue("doubleTalkSensitivity", TWAny(1)), std::bad_any_cast);
}

// Setters store as given; the canceller clamps at its next block and writes the value back.
TEST(AECNode, ValuesAreClampedAtTheNextBlock) {
    EchoRig rig{create("AEC")};
    ASSERT_TRUE(rig.node->setValue("doubleTalkSensitivity", TWAny(2.0f)).isSuccess());
    EXPECT_EQ(property(rig.node, "doubleTalkSensitivity"), 2.0f);
    // One silent block is enough to trigger the clamp, which brings 2.0 down to 1.0 regardless of
    // the signal.
    rig.run({std::vector<float>(256, 0.0f)}, {std::vector<float>(256, 0.0f)}, 1, 256);
    EXPECT_EQ(property(rig.node, "doubleTalkSensitivity"), 1.0f);
}

TEST(AECNode, BusFormats) {
    EchoRig rig{create("AEC")};
    // The microphone is mono while the reference and the output are stereo: each bus may pick its
    // own channel count.
    AudioBusFormatList mono({AudioBusFormat{kRate, 1, 480}, AudioBusFormat{kRate, 2, 480}});
    AudioBusFormatList out({AudioBusFormat{kRate, 2, 480}});
    EXPECT_TRUE(rig.processor().setBusFormats(mono, out));
    // Only the reference's rate differs here, so the refusal comes from the mismatch and not from
    // 44100 itself.
    AudioBusFormatList otherRate({AudioBusFormat{kRate, 1, 480}, AudioBusFormat{44100, 1, 480}});
    EXPECT_FALSE(rig.processor().setBusFormats(otherRate, out));
    // One frame above the 48000-frame limit, with rates and channels that would otherwise be
    // accepted.
    AudioBusFormatList huge({AudioBusFormat{kRate, 1, 48001}, AudioBusFormat{kRate, 1, 48001}});
    AudioBusFormatList hugeOut({AudioBusFormat{kRate, 1, 48001}});
    EXPECT_FALSE(rig.processor().setBusFormats(huge, hugeOut));
}

struct ChannelCase {
    uint32_t mic, ref, out;
};

// Stereo buses are summed to mono (left + right), a mono reference is its one channel, and a
// stereo output carries the same result twice: the output equals the canceller run directly on
// those sums.
TEST(AECNode, SumsStereoInputsAndDuplicatesTheResult) {
    const size_t n = 48000;
    const std::vector<float> a = signal(n, 300, 0.2, 1), b = signal(n, 700, 0.1, 2), c = signal(n, 450, 0.2, 3),
                             d = signal(n, 900, 0.1, 4);
    // The cases cover both widths on each of the three buses, including a stereo microphone with a
    // mono reference and the reverse.
    for (const ChannelCase& cc : {ChannelCase{2, 2, 2}, ChannelCase{2, 1, 1}, ChannelCase{1, 2, 2}, ChannelCase{1, 1, 1}}) {
        SCOPED_TRACE(std::to_string(cc.mic) + " " + std::to_string(cc.ref) + " " + std::to_string(cc.out));
        std::vector<std::vector<float>> mic = {a}, ref = {c};
        if (cc.mic == 2) mic.push_back(b);
        if (cc.ref == 2) ref.push_back(d);
        EchoRig rig{create("AEC", TWAnyMap{{"distance", 1}})};
        ASSERT_TRUE(rig.formats(cc.mic, cc.ref, cc.out, 480));
        const auto out = rig.run(mic, ref, cc.out, 480);

        std::vector<float> micMono(n), refMono(n), expected(n);
        for (size_t i = 0; i < n; ++i) {
            // A plain sum with no halving: 0.2 and 0.1 in the two channels give 0.3 in the mono
            // signal. Averaging in the node would fail the comparison.
            micMono[i] = cc.mic == 2 ? a[i] + b[i] : a[i];
            refMono[i] = cc.ref == 2 ? c[i] + d[i] : c[i];
        }
        // A new canceller for each case starts from the same state as the new node, and needs the
        // same `distance` to produce the same output.
        Fulgor::AEC aec;
        aec.distance = 1;
        // The block size matches the rig's 480, so both sides see the same calls. 48000 is exactly
        // 100 such blocks, so no call reads past the end.
        for (size_t at = 0; at < n; at += 480) aec.process(refMono.data() + at, micMono.data() + at, expected.data() + at, 480);
        // The comparison is exact, with no tolerance: the node may add nothing beyond the channel
        // sums, and both output channels must carry the identical result.
        for (uint32_t ch = 0; ch < cc.out; ++ch) EXPECT_EQ(out[ch], expected) << "channel " << ch;
    }
}

TEST(AECNode, RefusesBlocksItCannotTake) {
    EchoRig rig{create("AEC")};
    std::vector<bool> results;
    const std::vector<float> x(256, 0.25f);
    // A three-channel microphone or reference: false, output untouched (cleared by the rig).
    auto out = rig.run({x, x, x}, {x}, 1, 256, &results);
    // `results` keeps growing over the runs below, so only its last entry belongs to the run just
    // made.
    EXPECT_FALSE(results.back());
    EXPECT_EQ(out[0], std::vector<float>(256, 0.0f));
    out = rig.run({x}, {x, x, x}, 1, 256, &results);
    EXPECT_FALSE(results.back());
    // A three-channel output: the canceller runs, nothing is written.
    out = rig.run({x}, {x}, 3, 256, &results);
    EXPECT_FALSE(results.back());
    EXPECT_EQ(out[0], std::vector<float>(256, 0.0f));
    // Blocks over 48000 frames never reach the scratch buffers.
    const std::vector<float> big(48001, 0.25f);
    out = rig.run({big}, {big}, 1, 48001, &results);
    EXPECT_FALSE(results.back());
    EXPECT_EQ(out[0], std::vector<float>(48001, 0.0f));
    // A reference shorter than the microphone's block.
    AudioBus mic(1, 256, kRate), ref(1, 128, kRate), outBus(1, 256, kRate);
    AudioBusList inputs({&mic, &ref}), outputs({&outBus});
    EXPECT_FALSE(rig.processor().process(inputs, outputs));
    // Without a reference bus there is nothing to cancel against, and the node must return false
    // instead of reading a second input.
    AudioBusList oneInput({&mic});
    EXPECT_FALSE(rig.processor().process(oneInput, outputs));
}

TEST(AutomaticVocalPitchCorrectionNode, StartsEnabledWithTheCorrectorsValues) {
    const auto node = create("AutomaticVocalPitchCorrection");
    ASSERT_TRUE(node);
    EXPECT_EQ(node->getProperties().size(), 5u);
    EXPECT_EQ(property(node, "enabled"), 1.0f);
    EXPECT_EQ(property(node, "speed"), 2.0f);
    EXPECT_EQ(property(node, "range"), 0.0f);
    EXPECT_EQ(property(node, "scale"), 0.0f);
    EXPECT_EQ(property(node, "frequencyOfA"), 440.0f);
    // Every configured value differs from its default, so a key that was ignored would show up
    // below.
    const auto configured = create("Fulgor.AutomaticVocalPitchCorrection",
                                   TWAnyMap{{"enabled", false}, {"speed", 0}, {"range", 3}, {"scale", 5},
                                            {"frequencyOfA", 442.0f}});
    EXPECT_EQ(property(configured, "enabled"), 0.0f);
    EXPECT_EQ(property(configured, "speed"), 0.0f);
    EXPECT_EQ(property(configured, "range"), 3.0f);
    EXPECT_EQ(property(configured, "scale"), 5.0f);
    EXPECT_EQ(property(configured, "frequencyOfA"), 442.0f);
    // The int 1 does not stand in for true, nor 440 for 440.0f: each key takes exactly its own
    // type.
    EXPECT_THROW(create("AutomaticVocalPitchCorrection", TWAnyMap{{"enabled", 1}}), std::bad_any_cast);
    EXPECT_THROW(create("AutomaticVocalPitchCorrection", TWAnyMap{{"frequencyOfA", 440}}), std::bad_any_cast);
    EXPECT_THROW(node->setValue("scale", TWAny(1.0f)), std::bad_any_cast);
}

TEST(AutomaticVocalPitchCorrectionNode, DisabledCopiesAndReturnsFalse) {
    const auto node = create("AutomaticVocalPitchCorrection", TWAnyMap{{"enabled", false}});
    ASSERT_TRUE(acceptsFormat(node, 2, 512, kRate));
    // 1024 interleaved samples: frame i of channel c sits at 2 * i + c, while the buses are
    // planar.
    const std::vector<float> x = signal(2 * 512, 200, 0.3, 5);
    AudioBus in(2, 512, kRate), out(2, 512, kRate);
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < 512; ++i) in.getBuffer().getWritePointer(c)[i] = x[2 * i + c];
    // False here does not mean silence. A disabled node still fills the output with its input, so
    // the return value only tells that no correction took place.
    EXPECT_FALSE(processor(node).process(in, out));
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < 512; ++i) ASSERT_EQ(out.getBuffer().getReadPointer(c)[i], x[2 * i + c]);
}

TEST(AutomaticVocalPitchCorrectionNode, FrequencyOfAReadsBackUntilTheNextBlock) {
    const auto node = create("AutomaticVocalPitchCorrection");
    ASSERT_TRUE(node->setValue("frequencyOfA", TWAny(480.0f)).isSuccess());
    EXPECT_EQ(property(node, "frequencyOfA"), 480.0f);
    // The setter stores 480 unchanged; the corrector limits it to 470 when this block runs, and
    // the getter then sees the written-back value.
    run(node, std::vector<float>(256, 0.0f), 1, 256, kRate);
    EXPECT_EQ(property(node, "frequencyOfA"), 470.0f);
}

TEST(AutomaticVocalPitchCorrectionNode, BusFormats) {
    const auto node = create("AutomaticVocalPitchCorrection");
    EXPECT_TRUE(acceptsFormat(node, 1, 512, kRate));
    // 48000 frames is the largest block accepted. The cases below go one step over a limit each: a
    // third channel, then a 48001st frame.
    EXPECT_TRUE(acceptsFormat(node, 2, 48000, kRate));
    EXPECT_FALSE(acceptsFormat(node, 3, 512, kRate));
    EXPECT_FALSE(acceptsFormat(node, 2, 48001, kRate));
    EXPECT_FALSE(acceptsFormat(node, 2, 512, kRate, 1));
}

// Mono and stereo buses give what the corrector gives on the same samples.
TEST(AutomaticVocalPitchCorrectionNode, OutputEqualsTheCorrector) {
    for (uint32_t channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        const auto node = create("AutomaticVocalPitchCorrection", TWAnyMap{{"scale", 3}});
        // 24000 frames per channel, interleaved for stereo, which makes 50 blocks of 480 for
        // either layout.
        const std::vector<float> x = signal(channels * 24000, 207, 0.3, 6);
        const std::vector<float> out = run(node, x, channels, 480, kRate);
        Fulgor::AutomaticVocalPitchCorrection tuner;
        tuner.scale = 3;
        // The expected output is made in place on a copy, so the corrector reads and writes the
        // same buffer while `x` stays intact as the node's input.
        std::vector<float> expected = x;
        // The offset counts samples but the last argument counts frames: a stereo block advances
        // 960 samples for 480 frames.
        for (size_t at = 0; at < x.size(); at += 480 * channels)
            tuner.process(expected.data() + at, expected.data() + at, channels == 2, 480);
        EXPECT_EQ(out, expected);
    }
}

}  // namespace
