// The time and modulation effect nodes (delay, echo, reverb, flanger, gate, roll, whoosh)
// through the stand-in host: creation with configuration, starting values, bus formats, output
// equal to the engines called directly, and the delay node's configuration entry.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "NodeHarness.h"
#include "effects/Echo.h"
#include "effects/Reverb.h"
#include "nodes/DelayChain.h"
#include "nodes/DelayNode.h"
#include "support/FloatSignals.h"
#include "tonweave/SchemaFields.h"

using namespace nodetest;
using tonweave::extensions::fulgor::DelayNode;

namespace {

// One float stands for flags and numbers alike, so a table row can mix them; expectProperties
// picks the comparison from the type the node reports.
struct Expect {
    const char* key;
    float value; // booleans as 0 / 1
};

void expectProperties(const std::shared_ptr<Node>& node, const std::vector<Expect>& expected) {
    for (const auto& e : expected) {
        const Result<TWAny> got = node->getValue(e.key);
        ASSERT_TRUE(got.isSuccess()) << e.key;
        const TWAny v = got.value();
        // Numbers are compared exactly, without a tolerance: a configured 0.3f has to come back as
        // that same float, with no rounding on the way. For a flag, a nonzero number means true.
        if (v.is<bool>()) EXPECT_EQ(v.convert<bool>(), e.value != 0.0f) << e.key;
        else EXPECT_EQ(v.convert<float>(), e.value) << e.key;
    }
}

// The starting list must hold the node's complete set of properties, since its size is compared
// with the node's property map, and its last entry must be a float, since the creation test takes
// that key for its type and range checks. The configured list is what a node created with the
// configuration reads back.
struct NodeCase {
    const char* type;
    std::vector<Expect> starting;
    TWAnyMap configuration;
    std::vector<Expect> configured;
};

// The configured values differ from the starting ones, key by key, so a node that ignored a
// configured key would still report its starting value and fail. For example, the echo's bpm
// starts at 128 and is configured as 90.
std::vector<NodeCase> cases() {
    return {
        {"Echo",
         {{"enabled", 0}, {"beats", 0.5f}, {"bpm", 128}, {"decay", 0.5f}, {"dry", 1}, {"wet", 0.5f}},
         TWAnyMap{{"enabled", true}, {"beats", 1.0f}, {"bpm", 90.0f}, {"decay", 0.25f}, {"dry", 0.75f}, {"wet", 0.3f}},
         {{"enabled", 1}, {"beats", 1.0f}, {"bpm", 90}, {"decay", 0.25f}, {"dry", 0.75f}, {"wet", 0.3f}}},
        {"Reverb",
         {{"enabled", 0}, {"dry", 0.98768836f}, {"wet", 0.5877852f}, {"mix", 0.4f}, {"width", 1}, {"damp", 0.5f},
          {"roomSize", 0.8f}, {"predelayMs", 0}, {"lowCutHz", 0}},
         TWAnyMap{{"enabled", true}, {"dry", 0.1f}, {"wet", 0.2f}, {"mix", 0.3f}, {"width", 0.4f}, {"damp", 0.6f},
                  {"roomSize", 0.7f}, {"predelayMs", 80.0f}, {"lowCutHz", 120.0f}},
         {{"enabled", 1}, {"dry", 0.1f}, {"wet", 0.2f}, {"mix", 0.3f}, {"width", 0.4f}, {"damp", 0.6f},
          {"roomSize", 0.7f}, {"predelayMs", 80}, {"lowCutHz", 120}}},
        // The gate and whoosh engines start away from the metadata's defaults.
        {"Gate",
         {{"enabled", 0}, {"beats", 1}, {"bpm", 40}, {"wet", 1}},
         TWAnyMap{{"enabled", true}, {"beats", 0.25f}, {"bpm", 100.0f}, {"wet", 0.5f}},
         {{"enabled", 1}, {"beats", 0.25f}, {"bpm", 100}, {"wet", 0.5f}}},
        {"Roll",
         {{"enabled", 0}, {"beats", 1}, {"bpm", 40}, {"wet", 1}},
         TWAnyMap{{"enabled", true}, {"beats", 0.5f}, {"bpm", 140.0f}, {"wet", 0.75f}},
         {{"enabled", 1}, {"beats", 0.5f}, {"bpm", 140}, {"wet", 0.75f}}},
        {"Whoosh",
         {{"enabled", 0}, {"frequency", 500}, {"wet", 0.4f}},
         TWAnyMap{{"enabled", true}, {"frequency", 250.0f}, {"wet", 0.2f}},
         {{"enabled", 1}, {"frequency", 250}, {"wet", 0.2f}}},
        {"Flanger",
         {{"enabled", 0}, {"stereo", 0}, {"wet", 0.7f}, {"depth", 0.16f}, {"lfo-beats", 16}, {"bpm", 128},
          {"clipper-threshold", -3}, {"clipper-maximum", 6}},
         TWAnyMap{{"enabled", true}, {"stereo", true}, {"wet", 0.5f}, {"depth", 0.3f}, {"lfo-beats", 500.0f},
                  {"bpm", 90.0f}, {"clipper-threshold", -6.0f}, {"clipper-maximum", 3.0f}},
         {{"enabled", 1}, {"stereo", 1}, {"wet", 0.5f}, {"depth", 0.3f}, {"lfo-beats", 500}, {"bpm", 90},
          {"clipper-threshold", -6}, {"clipper-maximum", 3}}},
    };
}

// Runs a stereo signal through an engine in place in blocks.
template <typename Engine>
std::vector<float> direct(Engine& engine, std::vector<float> signal, size_t block) {
    // The index counts frames while the vector holds interleaved left and right samples, hence the
    // halved size and the doubled offsets. The last block takes what remains: 48000 frames in
    // blocks of 512 make 93 full blocks and one of 384.
    for (size_t at = 0; at < signal.size() / 2; at += block)
        engine.process(signal.data() + 2 * at, signal.data() + 2 * at,
                       static_cast<unsigned int>(std::min(block, signal.size() / 2 - at)));
    // The signal came in by value, so the caller's vector is still unprocessed and can go through
    // the node as well.
    return signal;
}

}  // namespace

// A row makes two nodes that are read back: one by the bare type name with nothing configured, the
// other by the name with the "Fulgor." prefix and the row's configuration. Both spellings must
// reach the factory.
TEST(TimeNodes, CreatedByFactoryReportEngineStartValues) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.type);
        auto node = create(c.type);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->getProperties().size(), c.starting.size());
        expectProperties(node, c.starting);
        auto configured = create(std::string("Fulgor.") + c.type, c.configuration);
        ASSERT_TRUE(configured);
        expectProperties(configured, c.configured);
        EXPECT_THROW(create(c.type, TWAnyMap{{"enabled", "text"}}), std::bad_any_cast);
        const char* floatKey = c.starting.back().key; // a float property in every node
        // The literal 1 is an int, and creation does not widen an int to a float: numbers for
        // float properties have to be given as floats.
        EXPECT_THROW(create(c.type, TWAnyMap{{floatKey, 1}}), std::bad_any_cast);
        // Out of range values are stored as given until the engine's next block.
        ASSERT_TRUE(node->setValue(floatKey, 1000.0f).isSuccess());
        expectProperties(node, {{floatKey, 1000.0f}});
    }
}

// The reverb's engine rewrites dry and wet from mix at its first enabled block.
TEST(TimeNodes, ReverbDryGivesWayToTheMixLawAtTheFirstBlock) {
    // Only dry is configured; mix keeps its starting 0.4, which decides both gains once the engine
    // applies it.
    auto node = create("Reverb", TWAnyMap{{"dry", 0.5f}});
    expectProperties(node, {{"dry", 0.5f}});
    ASSERT_TRUE(acceptsFormat(node, 2, 256));
    std::vector<float> block(512, 0.0f);
    run(node, block, 2, 256);
    expectProperties(node, {{"dry", 0.5f}}); // off: nothing applied
    ASSERT_TRUE(node->setValue("enabled", true).isSuccess());
    run(node, block, 2, 256);
    expectProperties(node, {{"dry", 0.98768836f}, {"wet", 0.5877852f}, {"mix", 0.4f}});
}

TEST(TimeNodes, BusFormats) {
    struct Row {
        const char* type;
        uint32_t channels, frames;
        bool accepted;
    };
    // Rows sit on both sides of the limits. Reverb, Whoosh and Flanger refuse mono and 63 frames
    // but take 64, while Echo, Gate and Roll take mono and blocks of a few frames. Reverb takes
    // 48000 frames and Echo refuses 48001.
    const Row rows[] = {
        {"Echo", 1, 1, true},      {"Echo", 2, 63, true},    {"Echo", 3, 512, false},
        {"Echo", 2, 48001, false}, {"Reverb", 2, 64, true},  {"Reverb", 2, 63, false},
        {"Reverb", 1, 512, false}, {"Reverb", 3, 512, false}, {"Reverb", 2, 48000, true},
        {"Gate", 1, 5, true},      {"Gate", 3, 64, false},    {"Roll", 1, 5, true},
        {"Roll", 3, 64, false},    {"Whoosh", 1, 512, false}, {"Whoosh", 2, 63, false},
        {"Whoosh", 2, 64, true},   {"Flanger", 2, 64, true},  {"Flanger", 2, 63, false},
        {"Flanger", 1, 512, false},
    };
    for (const auto& row : rows) {
        auto node = create(row.type);
        EXPECT_EQ(acceptsFormat(node, row.channels, row.frames), row.accepted)
            << row.type << " " << row.channels << "ch " << row.frames << " frames";
    }
    DelayNode delay{TWAnyMap{}};
    AudioBusFormat mono{44100, 1, 7}, three{44100, 3, 512};
    EXPECT_TRUE(delay.setBusFormat(mono, mono));
    EXPECT_FALSE(delay.setBusFormat(three, three));
}

// The nodes' output equals the engines called directly at the bus rate; a mono bus through the
// echo keeps the right half of a pair of equal channels; switched off, output equals input.
TEST(TimeNodes, OutputEqualsTheEnginesCalledDirectly) {
    auto signal = fulgortest::stereoSine(440, 48000, 48000, 0.4);
    for (size_t i = 0; i < 48000; ++i) signal[2 * i + 1] *= 0.5f; // the two sides differ

    // Settings not named here, such as bpm and the gains, stay at their starting values in node
    // and engine. Both also get the same 480-frame blocks at 48000, and the outputs must match
    // exactly.
    auto echoNode = create("Echo", TWAnyMap{{"enabled", true}, {"beats", 0.25f}, {"decay", 0.6f}});
    ASSERT_TRUE(acceptsFormat(echoNode, 2, 480, 48000));
    Fulgor::Echo echo(48000, 48000);
    echo.enabled = true;
    echo.beats = 0.25f;
    echo.decay = 0.6f;
    EXPECT_EQ(run(echoNode, signal, 2, 480, 48000), direct(echo, signal, 480));

    auto reverbNode = create("Reverb", TWAnyMap{{"enabled", true}, {"roomSize", 0.5f}, {"predelayMs", 12.0f}});
    Fulgor::Reverb reverb(48000, 48000);
    reverb.enabled = true;
    reverb.roomSize = 0.5f;
    reverb.predelayMs = 12.0f;
    EXPECT_EQ(run(reverbNode, signal, 2, 2000, 48000), direct(reverb, signal, 2000));

    std::vector<float> mono(48000), pair(2 * 48000);
    for (size_t i = 0; i < 48000; ++i) mono[i] = pair[2 * i] = pair[2 * i + 1] = signal[2 * i];
    auto monoEcho = create("Echo", TWAnyMap{{"enabled", true}});
    Fulgor::Echo pairEcho(44100, 48000);
    pairEcho.enabled = true;
    const auto monoOut = run(monoEcho, mono, 1, 512);
    const auto pairOut = direct(pairEcho, pair, 512);
    // Sample i of the mono bus is set against index 2 * i + 1, the right half of the pair. ASSERT
    // stops at the first difference instead of reporting thousands.
    for (size_t i = 0; i < 48000; ++i) ASSERT_EQ(monoOut[i], pairOut[2 * i + 1]) << i;

    // Created with no configuration, these six nodes start with enabled at false.
    for (const char* type : {"Echo", "Reverb", "Gate", "Roll", "Whoosh", "Flanger"}) EXPECT_EQ(run(create(type), signal, 2, 512), signal) << type;
}

// Delay node: dry plus the line's output at unity, after the mixer's fade-in over its first
// 1024 frames.
TEST(TimeNodes, DelayNodeAddsTheDelayedSignalToTheDry) {
    auto node = std::make_shared<DelayNode>(TWAnyMap{{"delayMs", 10.0f}});
    expectProperties(node, {{"delayMs", 10.0f}});
    for (uint32_t channels : {1u, 2u}) {
        // A new node for each channel count starts with an empty line and its fade-in still ahead.
        auto fresh = std::make_shared<DelayNode>(TWAnyMap{{"delayMs", 10.0f}});
        AudioBusFormat format{44100, channels, 512};
        ASSERT_TRUE(fresh->setBusFormat(format, format));
        std::vector<float> input(size_t(channels) * 8000, 0.0f);
        // The impulse sits past the 1024-frame fade-in, so the dry and the delayed copy both come
        // out at full level, and 3000 + 441 = 3441 still lies within the 8000 frames.
        for (uint32_t c = 0; c < channels; ++c) input[3000 * channels + c] = 0.5f;
        const auto out = run(fresh, input, channels, 512);
        for (size_t f = 0; f < 8000; ++f) {
            const float expected = f == 3000 || f == 3441 ? 0.5f : 0.0f; // 10 ms = 441 frames
            for (uint32_t c = 0; c < channels; ++c)
                ASSERT_FLOAT_EQ(out[f * channels + c], expected) << channels << "ch frame " << f;
        }
    }
}

TEST(TimeNodes, DelayNodeConfiguration) {
    // No row expects -123, so a missing entry or field shows up as a mismatch.
    auto reported = [](DelayNode& node) {
        const TWAnyMap entry = node.getConfiguration().get<TWAnyMap>("maxDelayMs", TWAnyMap{});
        return entry.get<float>(CONFIGURATION_FIELD_VALUE, -123.0f);
    };
    struct Case { TWAnyMap configuration; float reported; unsigned int ringFrames; float clampedTo; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The reported value is the configured one untouched, while the line drops the fraction
    // (1000.7 gives 1000), raises a negative to 0 and stops at 60000. A smaller maximum does not
    // shrink the ring: the first three rows share 768000 frames, and the last one gets more.
    const Case rows[] = {
        {TWAnyMap{}, 5000.0f, 768000, 5000.0f},
        {TWAnyMap{{"maxDelayMs", 1000.7f}}, 1000.7f, 768000, 1000.0f},
        {TWAnyMap{{"maxDelayMs", -5.0f}}, -5.0f, 768000, 0.0f},
        {TWAnyMap{{"maxDelayMs", 1e12f}}, 1e12f, 2887680, 60000.0f},
    };
    for (const Case& c : rows) {
        DelayNode node(c.configuration);
        EXPECT_EQ(reported(node), c.reported);
        EXPECT_EQ(node.engine->delay->ringFrames(), c.ringFrames);
        // The metadata keeps its advertised maximum whatever the line holds.
        EXPECT_EQ(node.getProperties().get<TWAnyMap>("delayMs", TWAnyMap{}).get<float>("max", 0.0f), 5000.0f);
        // The line clamps to its own maximum at its next block.
        node.setDelayMs(1e9f);
        AudioBusFormat format{44100, 2, 64};
        ASSERT_TRUE(node.setBusFormat(format, format));
        AudioBus in(2, 64, 44100), out(2, 64, 44100);
        node.process(in, out);
        EXPECT_EQ(node.getDelayMs(), c.clampedTo);
    }
    // NaN does not equal itself, so the EXPECT_EQ in the loop could not check this case.
    DelayNode notANumber(TWAnyMap{{"maxDelayMs", nan}});
    EXPECT_TRUE(std::isnan(reported(notANumber)));
    notANumber.setDelayMs(1e9f);
    AudioBus in(2, 64, 44100), out(2, 64, 44100);
    notANumber.process(in, out);
    // A NaN maximum leaves the line with the same 5000 ms limit as an empty configuration.
    EXPECT_EQ(notANumber.getDelayMs(), 5000.0f);
    EXPECT_THROW(DelayNode(TWAnyMap{{"maxDelayMs", 5000}}), std::bad_any_cast);
    EXPECT_THROW(DelayNode(TWAnyMap{{"delayMs", "1"}}), std::bad_any_cast);
}
