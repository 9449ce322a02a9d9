// The tone and dynamics effect nodes through the stand-in host: creation by factory with
// configuration, every property read back, conversion errors, bus formats and output equal to
// the engine called directly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "NodeHarness.h"
#include "effects/Bitcrusher.h"
#include "effects/Compressor.h"
#include "effects/Filter.h"
#include "effects/GuitarDistortion.h"
#include "effects/ThreeBandEQ.h"
#include "nodes/FilterNode.h"
#include "nodes/GuitarDistortionNode.h"
#include "support/FloatSignals.h"

using namespace nodetest;

namespace {

// A property value: its TWAny type and value.
struct Expect {
    const char* key;
    // Kept as a TWAny so that the type is part of the expectation: 8 is an int and 8.0f a float,
    // and a property that came back as the other kind would fail even with the same number.
    TWAny value;
};

void expectProperties(const std::shared_ptr<Node>& node, const std::vector<Expect>& expected) {
    for (const auto& e : expected) {
        const Result<TWAny> got = node->getValue(e.key);
        ASSERT_TRUE(got.isSuccess()) << e.key;
        const TWAny v = got.value();
        // The type is checked before the value because convert could turn one numeric type into
        // another and hide the difference. A failed ASSERT leaves this helper only; the calling
        // test goes on.
        ASSERT_STREQ(v.typeName(), e.value.typeName()) << e.key;
        if (v.is<bool>()) {
            EXPECT_EQ(v.convert<bool>(), e.value.convert<bool>()) << e.key;
        } else if (v.is<int>()) {
            EXPECT_EQ(v.convert<int>(), e.value.convert<int>()) << e.key;
        } else {
            EXPECT_EQ(v.convert<float>(), e.value.convert<float>()) << e.key;
        }
    }
}

// The starting list serves three purposes: its size is checked against the node's property map,
// its values against a fresh node, and its types decide which wrong value the conversion test
// tries. It must therefore hold the complete set with exact types.
struct NodeCase {
    const char* type;
    std::vector<Expect> starting;     // empty configuration
    TWAnyMap configuration;           // a value for every property
    std::vector<Expect> configured;   // read back
};

// The configured values differ from the starting ones, key by key, so a key the node ignored would
// show. ThreeBandEQ is the one type here that starts switched on, so its row has to configure
// enabled as false to differ.
std::vector<NodeCase> cases() {
    return {
        {"Filter",
         {{"enabled", false}, {"type", 0}, {"frequency", 1000.0f}, {"octave", 1.0f},
          {"resonance", 0.5f}, {"slope", 0.001f}, {"decibel", 0.0f}},
         TWAnyMap{{"enabled", true}, {"type", 6}, {"frequency", 2500.0f}, {"octave", 2.0f},
                  {"resonance", 0.25f}, {"slope", 0.5f}, {"decibel", -3.0f}},
         {{"enabled", true}, {"type", 6}, {"frequency", 2500.0f}, {"octave", 2.0f},
          {"resonance", 0.25f}, {"slope", 0.5f}, {"decibel", -3.0f}}},
        {"Bitcrusher",
         {{"enabled", false}, {"frequency", 8000.0f}, {"bits", 8}},
         TWAnyMap{{"enabled", true}, {"frequency", 4000.0f}, {"bits", 4}},
         {{"enabled", true}, {"frequency", 4000.0f}, {"bits", 4}}},
        {"Compressor",
         {{"enabled", false}, {"attack", 0.003f}, {"high-pass-cutoff-frequency", 1.0f},
          {"input-gain", 0.0f}, {"output-gain", 0.0f}, {"ratio", 3.0f}, {"release", 0.3f},
          {"threshold", 0.0f}, {"wet", 1.0f}},
         TWAnyMap{{"enabled", true}, {"attack", 0.01f}, {"high-pass-cutoff-frequency", 100.0f},
                  {"input-gain", 3.0f}, {"output-gain", -3.0f}, {"ratio", 20.0f}, {"release", 1.0f},
                  {"threshold", -12.0f}, {"wet", 0.5f}},
         {{"enabled", true}, {"attack", 0.01f}, {"high-pass-cutoff-frequency", 100.0f},
          {"input-gain", 3.0f}, {"output-gain", -3.0f}, {"ratio", 20.0f}, {"release", 1.0f},
          {"threshold", -12.0f}, {"wet", 0.5f}}},
        {"GuitarDistortion",
         {{"enabled", false}, {"distortion-sound-1", false}, {"distortion-sound-2", false},
          {"marshall-cabinet-simulation", false}, {"ada-cabinet-simulation", false},
          {"vtwin-cabinet-simulation", false}, {"gain", 0.0f}, {"drive", 0.0f},
          {"bass-frequency", 1.0f}, {"treble-frequency", 21950.0f}, {"eq-80hz", 0.0f},
          {"eq-240hz", 0.0f}, {"eq-750hz", 0.0f}, {"eq-2200hz", 0.0f}, {"eq-6600hz", 0.0f}},
         TWAnyMap{{"enabled", true}, {"distortion-sound-1", true}, {"distortion-sound-2", true},
                  {"marshall-cabinet-simulation", true}, {"ada-cabinet-simulation", true},
                  {"vtwin-cabinet-simulation", true}, {"gain", -6.0f}, {"drive", 0.5f},
                  {"bass-frequency", 100.0f}, {"treble-frequency", 12000.0f}, {"eq-80hz", 1.0f},
                  {"eq-240hz", 2.0f}, {"eq-750hz", 3.0f}, {"eq-2200hz", 4.0f}, {"eq-6600hz", 5.0f}},
         {{"enabled", true}, {"distortion-sound-1", true}, {"distortion-sound-2", true},
          {"marshall-cabinet-simulation", true}, {"ada-cabinet-simulation", true},
          {"vtwin-cabinet-simulation", true}, {"gain", -6.0f}, {"drive", 0.5f},
          {"bass-frequency", 100.0f}, {"treble-frequency", 12000.0f}, {"eq-80hz", 1.0f},
          {"eq-240hz", 2.0f}, {"eq-750hz", 3.0f}, {"eq-2200hz", 4.0f}, {"eq-6600hz", 5.0f}}},
        {"ThreeBandEQ",
         {{"enabled", true}, {"low", 1.0f}, {"mid", 1.0f}, {"high", 1.0f}},
         TWAnyMap{{"enabled", false}, {"low", 2.0f}, {"mid", 0.5f}, {"high", 0.0f}},
         {{"enabled", false}, {"low", 2.0f}, {"mid", 0.5f}, {"high", 0.0f}}},
    };
}

}  // namespace

TEST(ToneNodes, CreatedByFactoryReportEngineStartValues) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.type);
        auto node = create(c.type);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->getProperties().size(), c.starting.size());
        expectProperties(node, c.starting);
        auto fq = create(std::string("Fulgor.") + c.type, c.configuration);
        ASSERT_TRUE(fq);
        expectProperties(fq, c.configured);
    }
}

// A configuration value of the wrong type raises the host's conversion exception and creates no
// node; so does a property value of the wrong type, before anything is stored.
TEST(ToneNodes, WrongTypesRaiseTheConversionException) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.type);
        for (const auto& e : c.starting) {
            // A float property gets an int; a flag or an int property gets a float. Neither
            // direction converts quietly: 1 is refused for frequency and 1.5 for bits.
            const TWAny wrong = e.value.is<float>() ? TWAny(1) : TWAny(1.5f);
            EXPECT_THROW(create(c.type, TWAnyMap{{e.key, wrong}}), std::bad_any_cast) << e.key;
            EXPECT_THROW(create(c.type, TWAnyMap{{e.key, "text"}}), std::bad_any_cast) << e.key;
            auto node = create(c.type);
            // setValue throws here instead of returning a failed Result. Reading back the complete
            // starting set afterwards shows that neither this property nor another one changed.
            EXPECT_THROW(node->setValue(e.key, wrong), std::bad_any_cast) << e.key;
            expectProperties(node, c.starting);
        }
    }
}

// The node neither clamps nor checks: values outside the advertised range read back unchanged
// until the engine's next block.
TEST(ToneNodes, SettersStoreWithoutClamping) {
    auto filter = create("Filter");
    ASSERT_TRUE(filter->setValue("type", 9).isSuccess());
    ASSERT_TRUE(filter->setValue("resonance", 5.0f).isSuccess());
    expectProperties(filter, {{"type", 9}, {"resonance", 5.0f}});
    ASSERT_TRUE(filter->setValue("type", 0).isSuccess());
    ASSERT_TRUE(acceptsFormat(filter, 2, 256));
    std::vector<float> block(512, 0.0f);
    // The filter is still switched off, yet one block is enough for the limit to be applied: a
    // resonance of 5 reads back as 1.
    run(filter, block, 2, 256);
    expectProperties(filter, {{"resonance", 1.0f}}); // the engine's clamp, written back
    auto eq = create("ThreeBandEQ");
    ASSERT_TRUE(eq->setValue("low", -3.0f).isSuccess());
    expectProperties(eq, {{"low", -3.0f}});
}

TEST(ToneNodes, BusFormats) {
    struct Row {
        const char* type;
        uint32_t channels, frames, outputChannels;
        bool accepted;
    };
    // ThreeBandEQ is stereo only, from 64 to 48000 frames, with rows just outside both ends.
    // Filter is wider: it takes mono, four channels and a single frame, but not zero channels,
    // 48001 frames, or 2 channels in with 1 out.
    const Row rows[] = {
        {"ThreeBandEQ", 2, 64, 0, true},  {"ThreeBandEQ", 2, 63, 0, false},
        {"ThreeBandEQ", 1, 512, 0, false}, {"ThreeBandEQ", 3, 512, 0, false},
        {"ThreeBandEQ", 2, 48000, 0, true}, {"ThreeBandEQ", 2, 48001, 0, false},
        {"Bitcrusher", 1, 512, 0, false}, {"Bitcrusher", 2, 64, 0, true},
        {"Compressor", 2, 63, 0, false},  {"Compressor", 2, 64, 0, true},
        {"GuitarDistortion", 2, 64, 0, true}, {"GuitarDistortion", 1, 64, 0, false},
        {"Filter", 1, 1, 0, true},        {"Filter", 2, 63, 0, true},
        {"Filter", 4, 512, 0, true},      {"Filter", 2, 512, 1, false},
        {"Filter", 0, 512, 0, false},     {"Filter", 2, 48001, 0, false},
    };
    for (const auto& row : rows) {
        auto node = create(row.type);
        EXPECT_EQ(acceptsFormat(node, row.channels, row.frames, 44100, row.outputChannels), row.accepted)
            << row.type << " " << row.channels << "ch " << row.frames << " frames";
    }
    // Different rates on the two sides do not match.
    auto node = create("Filter");
    // The two formats go to the processor directly because acceptsFormat is given a single rate.
    // They agree in channels and frames, so the rates alone cause the refusal.
    AudioBusFormat in{44100, 2, 512}, out{48000, 2, 512};
    EXPECT_FALSE(processor(node).setBusFormat(in, out));
}

// The node's output equals the engine called directly on the same stereo signal at the bus rate;
// switched off it equals the input.
TEST(ToneNodes, OutputEqualsTheEngineCalledDirectly) {
    const auto signal = fulgortest::stereoSine(700, 48000, 4096, 0.4);
    // Type 6 has to select the same filter as Filter::Parametric, which the engine below is built
    // with; the outputs match only while the property's number and that enumerator agree.
    auto node = create("Filter", TWAnyMap{{"enabled", true}, {"type", 6}, {"frequency", 900.0f}, {"decibel", 9.0f}});
    ASSERT_TRUE(acceptsFormat(node, 2, 512, 48000));
    const auto ours = run(node, signal, 2, 512, 48000);
    Fulgor::Filter engine(Fulgor::Filter::Parametric, 48000);
    engine.enabled = true;
    engine.frequency = 900.0f;
    engine.decibel = 9.0f;
    // Resonance and octave are not configured on the node, so the engine is given the node's
    // starting values for them.
    engine.resonance = 0.5f;
    engine.octave = 1.0f;
    auto direct = signal;
    // The index counts frames, two samples each. 4096 frames are exactly 8 blocks of 512; a length
    // that is not a multiple of 512 would make the last call run past the end of the vector.
    for (size_t at = 0; at < 4096; at += 512) engine.process(direct.data() + at * 2, direct.data() + at * 2, 512);
    ASSERT_EQ(ours.size(), direct.size());
    for (size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(ours[i], direct[i]) << i;

    auto eq = create("ThreeBandEQ", TWAnyMap{{"mid", 3.0f}});
    const auto eqOut = run(eq, signal, 2, 512, 48000);
    Fulgor::ThreeBandEQ eqEngine(48000);
    eqEngine.enabled = true;
    eqEngine.mid = 3.0f;
    // By now this vector holds the filter's output; it has to go back to the input, or the
    // equaliser engine would process a different signal from its node.
    direct = signal;
    for (size_t at = 0; at < 4096; at += 512) eqEngine.process(direct.data() + at * 2, direct.data() + at * 2, 512);
    for (size_t i = 0; i < eqOut.size(); ++i) ASSERT_EQ(eqOut[i], direct[i]) << i;

    auto off = create("Filter", TWAnyMap{{"type", 1}, {"frequency", 5000.0f}});
    EXPECT_EQ(run(off, signal, 2, 512, 48000), signal);
}

// A mono bus is processed as a pair of equal channels and keeps the right half; on four
// channels the last two pass unchanged.
TEST(ToneNodes, MonoAndMultichannelBusesThroughTheFilter) {
    const auto stereo = fulgortest::stereoSine(3000, 44100, 2048, 0.5);
    // The node below names no type and so stays at its starting 0, which has to be this low-pass.
    // The 3000 Hz tone lies well above the 500 Hz cutoff, so the filter changes it clearly.
    Fulgor::Filter engine(Fulgor::Filter::Resonant_Lowpass, 44100);
    engine.enabled = true;
    engine.frequency = 500.0f;
    auto direct = stereo;
    for (size_t at = 0; at < 2048; at += 256) engine.process(direct.data() + at * 2, direct.data() + at * 2, 256);

    std::vector<float> mono(2048);
    // The mono bus carries the left samples but is compared with the engine's right output, which
    // works only while both sides of the stereo signal hold the same samples.
    for (size_t i = 0; i < 2048; ++i) mono[i] = stereo[2 * i];
    auto node = create("Filter", TWAnyMap{{"enabled", true}, {"frequency", 500.0f}});
    ASSERT_TRUE(acceptsFormat(node, 1, 256));
    const auto monoOut = run(node, mono, 1, 256);
    for (size_t i = 0; i < 2048; ++i) ASSERT_EQ(monoOut[i], direct[2 * i + 1]) << i;

    std::vector<float> quad(2048 * 4);
    for (size_t i = 0; i < 2048; ++i) {
        quad[4 * i] = quad[4 * i + 1] = stereo[2 * i];
        // The last two channels carry a ramp from 0 to 0.6 in seven steps and a constant, so a
        // node that filtered, swapped or cleared them would be seen.
        quad[4 * i + 2] = 0.1f * float(i % 7);
        quad[4 * i + 3] = -0.25f;
    }
    auto four = create("Filter", TWAnyMap{{"enabled", true}, {"frequency", 500.0f}});
    ASSERT_TRUE(acceptsFormat(four, 4, 256));
    const auto quadOut = run(four, quad, 4, 256);
    for (size_t i = 0; i < 2048; ++i) {
        ASSERT_EQ(quadOut[4 * i], direct[2 * i]);
        ASSERT_EQ(quadOut[4 * i + 1], direct[2 * i + 1]);
        ASSERT_EQ(quadOut[4 * i + 2], quad[4 * i + 2]);
        ASSERT_EQ(quadOut[4 * i + 3], quad[4 * i + 3]);
    }
}

// Setting "mid" to 0 on the equaliser node silences the mid band.
TEST(ToneNodes, ThreeBandEQNodeKillsTheMidBand) {
    auto eq = create("ThreeBandEQ");
    ASSERT_TRUE(eq->setValue("mid", 0.0f).isSuccess());
    const auto signal = fulgortest::stereoSine(1500, 44100, 44100, 0.5);
    const auto out = run(eq, signal, 2, 4410);
    // Measured on channel 0 over the last 4410 frames, a tenth of a second that holds 150 whole
    // cycles of 1500 Hz, long after the start of the signal.
    const double level = fulgortest::goertzelAmplitude(out, 2, 0, 1500, 44100, 44100 - 4410, 4410);
    // The input amplitude is 0.5, so -40 dB means that what is left must be below 0.005.
    EXPECT_LT(20 * std::log10(level / 0.5), -40.0);
}

// The bitcrusher node's conversions: frequency truncated to 64 bits, low 32 stored; bits the low
// byte of the int, read back truncated to int. The engine's clamps apply at its next block.
TEST(ToneNodes, BitcrusherConversions) {
    struct Row {
        const char* key;
        TWAny set, expected;
    };
    // Worked through: 300 is 256 + 44, so its low byte is 44; 256 leaves 0 and -1 leaves 255. For
    // frequency, 99.9 loses its fraction, and -1 has its low 32 bits set, which is 4294967295; as
    // a float that literal rounds to 4294967296. NaN and 1e30 do not fit a 64-bit integer, and 0
    // is expected for both.
    const Row rows[] = {
        {"frequency", 99.9f, 99.0f},
        {"frequency", -1.0f, 4294967295.0f},
        {"frequency", std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {"frequency", 1e30f, 0.0f},
        {"bits", 300, 44},
        {"bits", 256, 0},
        {"bits", -1, 255},
    };
    for (const auto& row : rows) {
        auto node = create("Bitcrusher");
        ASSERT_TRUE(node->setValue(row.key, row.set).isSuccess());
        expectProperties(node, {{row.key, row.expected}});
    }
    // Conversion comes first and the clamp second: 300 is stored as 44 and then limited to 16, and
    // 50000 is limited to 20000. The node is switched off, and the limits apply nonetheless.
    auto node = create("Bitcrusher", TWAnyMap{{"bits", 300}, {"frequency", 50000.0f}});
    ASSERT_TRUE(acceptsFormat(node, 2, 64));
    std::vector<float> block(128, 0.1f);
    run(node, block, 2, 64);
    expectProperties(node, {{"bits", 16}, {"frequency", 20000.0f}});
}

// The guitar distortion node takes its rate from the accepted format; process leaves it.
TEST(ToneNodes, GuitarDistortionRateFromTheBusFormat) {
    auto node = create("GuitarDistortion", TWAnyMap{{"enabled", true}});
    // The engine's rate is not among the node's properties, so the test reaches into the node
    // itself. Casting to a reference throws std::bad_cast if the factory returned another type.
    auto& gd = dynamic_cast<extensions::fulgor::GuitarDistortionNode&>(*node);
    ASSERT_TRUE(acceptsFormat(node, 2, 512, 48000));
    EXPECT_EQ(gd.engine->samplerate.load(), 48000u);
    std::vector<float> block(1024, 0.1f);
    // This run is given 44100 while the accepted format said 48000; the engine must keep the
    // accepted rate.
    run(node, block, 2, 512, 44100);
    EXPECT_EQ(gd.engine->samplerate.load(), 48000u);
    expectProperties(node, {{"treble-frequency", 21950.0f}});
}

// The dynamics and distortion nodes give what their engines give on the same signal.
TEST(ToneNodes, MoreNodesEqualTheirEngines) {
    // An amplitude of 0.8 is about -1.9 dB, well over the -20 dB threshold, so the compressor has
    // gain to take away. 8192 frames are 16 full blocks of 512, as the direct loops need.
    const auto signal = fulgortest::stereoSine(220, 44100, 8192, 0.8);
    {
        auto node = create("Compressor", TWAnyMap{{"enabled", true}, {"threshold", -20.0f}, {"ratio", 4.0f}});
        ASSERT_TRUE(acceptsFormat(node, 2, 512));
        const auto ours = run(node, signal, 2, 512);
        Fulgor::Compressor engine(44100);
        engine.enabled = true;
        engine.thresholdDb = -20.0f;
        engine.ratio = 4.0f;
        auto direct = signal;
        for (size_t at = 0; at < 8192; at += 512) engine.process(direct.data() + at * 2, direct.data() + at * 2, 512);
        EXPECT_EQ(ours, direct);
    }
    {
        auto node = create("GuitarDistortion", TWAnyMap{{"enabled", true}, {"distortion-sound-1", true},
                                                         {"marshall-cabinet-simulation", true}, {"drive", 0.7f}});
        ASSERT_TRUE(acceptsFormat(node, 2, 512));
        const auto ours = run(node, signal, 2, 512);
        Fulgor::GuitarDistortion engine(44100);
        engine.enabled = true;
        // The key distortion-sound-1 goes with the engine field numbered 0, not 1.
        engine.distortion0 = true;
        engine.marshall = true;
        engine.drive = 0.7f;
        auto direct = signal;
        for (size_t at = 0; at < 8192; at += 512) engine.process(direct.data() + at * 2, direct.data() + at * 2, 512);
        EXPECT_EQ(ours, direct);
    }
    {
        auto node = create("Bitcrusher", TWAnyMap{{"enabled", true}, {"bits", 3}, {"frequency", 5000.0f}});
        ASSERT_TRUE(acceptsFormat(node, 2, 512));
        const auto ours = run(node, signal, 2, 512);
        Fulgor::Bitcrusher engine(44100);
        engine.enabled = true;
        engine.bits = 3;
        engine.frequency = 5000;
        auto direct = signal;
        for (size_t at = 0; at < 8192; at += 512) engine.process(direct.data() + at * 2, direct.data() + at * 2, 512);
        EXPECT_EQ(ours, direct);
    }
}
