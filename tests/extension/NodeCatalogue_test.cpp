// Every node type description against the published catalogue: keys in order, value types of
// the metadata, read-only entries, configuration and action shapes, and the lookup errors.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "nodes/NodeCreators.h"
#include "nodes/AECNode.h"
#include "nodes/AdvancedAudioPlayerNode.h"
#include "nodes/AutomaticVocalPitchCorrectionNode.h"
#include "nodes/BitcrusherNode.h"
#include "nodes/CompressorNode.h"
#include "nodes/DelayNode.h"
#include "nodes/EchoNode.h"
#include "nodes/FilterNode.h"
#include "nodes/FlangerNode.h"
#include "nodes/GateNode.h"
#include "nodes/GuitarDistortionNode.h"
#include "nodes/PitchShiftNode.h"
#include "nodes/QuantizedAudioPlayerNode.h"
#include "nodes/ReverbNode.h"
#include "nodes/RollNode.h"
#include "nodes/ThreeBandEQNode.h"
#include "nodes/WhooshNode.h"

using namespace tonweave;
using namespace tonweave::extensions::fulgor;

namespace {

// NaN can stand for "absent" because it is not a number the table could need, whereas 0 and -1
// both occur as real limits. It never compares equal, even to itself, so a test for it has to use
// std::isnan, as expectValue does.
constexpr double kNone = NAN;  // no such entry

// One property: key, type, read-only, then min, max and default (kNone when absent; booleans
// as 0/1).
struct Prop {
    const char* key;
    const char* type;
    bool readOnly;
    // Held as double whatever the property's type is; expectValue converts the number to the
    // stored type before comparing. Each one may be absent by itself: lowCutHz of Reverb has a min
    // of 0 and a default of 0 but no max.
    double min, max, def;
};

// One expected row per node type. The rows are filled by position, so the order of these fields
// has to match the initializers in catalogue().
struct TypeCase {
    // A plain function pointer, so the test can build each description through the same call
    // without needing an instance of the node.
    NodeTypeInfo (*describe)();
    const char* type;
    const char* displayName;
    std::vector<std::string> categories;
    bool doubleFloats;  // the player types give float metadata as double
    std::vector<Prop> properties;
    // The test flattens each real entry into the same form before comparing, for instance
    // "maxDelayMs:float" for Delay.
    std::vector<std::string> configuration;  // key:type
    // The arrow part is left out when the action declares no return type, so an action with
    // neither parameters nor result reads "play()".
    std::vector<std::string> actions;        // name(param:type,...)->returnType
};

const double N = kNone;

// The order inside each property, configuration and action list is part of the expectation, since
// the test compares whole vectors. A property added to a node, removed or moved needs the same
// change here. The numbers are written out rather than taken from the node classes, so a changed
// limit in a node shows up as a failure.
std::vector<TypeCase> catalogue() {
    return {
        {AdvancedAudioPlayerNode::getNodeTypeInfo, "AdvancedAudioPlayer", "Advanced Audio Player", {"Music"}, true,
         {{"playbackRate", "float", false, N, N, 1.0}, {"isLoopingEnabled", "boolean", false, N, N, 0},
          {"isMaster", "boolean", false, N, N, 0}, {"isPlaying", "boolean", true, N, N, N},
          {"syncMode", "int", true, N, N, N}},
         {"path:string"},
         {"open(path:string)", "play()", "pause()", "playSynchronized()",
          "setBeatGridInformation(originalBPM:float,firstBeatMs:float)", "setNodeToSyncWith(nodeId:string)"}},
        {QuantizedAudioPlayerNode::getNodeTypeInfo, "QuantizedAudioPlayer", "Quantized Audio Player", {"Music"}, true,
         {{"remainingMsUntilTrigger", "float", true, N, N, N}, {"quantizationProgress", "float", true, N, N, N},
          {"isPlaybackQueued", "boolean", true, N, N, N}, {"cooldown", "float", false, -1, 4, 0},
          {"quantization", "float", false, -1, 4, 1}},
         {},
         {"playQuantized()->boolean"}},
        {AECNode::getNodeTypeInfo, "AEC", "Acoustic Echo Cancellation", {"Effects"}, false,
         {{"qualityVsQuickAdapt", "float", false, 0.1, 1, 0.5}, {"doubleTalkSensitivity", "float", false, 0, 1, 0.5},
          {"distance", "int", false, 0, 3, 0}},
         {}, {}},
        {AutomaticVocalPitchCorrectionNode::getNodeTypeInfo, "AutomaticVocalPitchCorrection",
         "Automatic Vocal Pitch Correction", {"Effects"}, false,
         {{"frequencyOfA", "float", false, 410, 470, 440}, {"enabled", "boolean", false, N, N, 0},
          {"speed", "int", false, N, N, 2}, {"range", "int", false, N, N, 0}, {"scale", "int", false, N, N, 0}},
         {}, {}},
        {BitcrusherNode::getNodeTypeInfo, "Bitcrusher", "Bitcrusher", {"Effects"}, false,
         {{"enabled", "boolean", false, N, N, 0}, {"frequency", "float", false, 20, 20000, 1000},
          {"bits", "int", false, 1, 24, 8}},
         {}, {}},
        {CompressorNode::getNodeTypeInfo, "Compressor", "Compressor", {"Effects"}, false,
         {{"enabled", "boolean", false, N, N, 0}, {"attack", "float", false, 0.0001, 1, 0.003},
          {"high-pass-cutoff-frequency", "float", false, 1, 10000, 1}, {"input-gain", "float", false, -24, 24, 0},
          {"output-gain", "float", false, -24, 24, 0}, {"ratio", "float", false, 1, 10, 3},
          {"release", "float", false, 0.1, 4, 0.3}, {"threshold", "float", false, -40, 0, 0},
          {"wet", "float", false, 0, 1, 1}},
         {}, {}},
        {EchoNode::getNodeTypeInfo, "Echo", "Echo", {"Effects"}, false,
         {{"enabled", "boolean", false, N, N, 0}, {"beats", "float", false, 0.03125, 2, 0.5},
          {"bpm", "float", false, 40, 250, 128}, {"decay", "float", false, 0, 0.99, 0.5},
          {"dry", "float", false, 0, 1, 1}, {"wet", "float", false, 0, 1, 0.5}},
         {}, {}},
        {FlangerNode::getNodeTypeInfo, "Flanger", "Flanger", {"Effects"}, false,
         {{"enabled", "boolean", false, N, N, 0}, {"stereo", "boolean", false, N, N, 0},
          {"wet", "float", false, 0, 1, 0.7}, {"depth", "float", false, 0, 1, 0.16},
          {"lfo-beats", "float", false, 0.25, 128, 16}, {"bpm", "float", false, 40, 250, 128},
          {"clipper-threshold", "float", false, -80, 0, -3}, {"clipper-maximum", "float", false, -80, 12, 6}},
         {}, {}},
        {GateNode::getNodeTypeInfo, "Gate", "Gate", {"Effects"}, false,
         {{"enabled", "boolean", false, N, N, 0}, {"beats", "float", false, 0.015625, 4, 1},
          {"bpm", "float", false, 40, 250, 128}, {"wet", "float", false, 0, 1, 0.5}},
         {}, {}},
        {GuitarDistortionNode::getNodeTypeInfo, "GuitarDistortion", "Guitar Distortion", {"Effects"}, false,
         {{"enabled", "boolean", false, N, N, 0}, {"distortion-sound-1", "boolean", false, N, N, 0},
          {"distortion-sound-2", "boolean", false, N, N, 0}, {"marshall-cabinet-simulation", "boolean", false, N, N, 0},
          {"ada-cabinet-simulation", "boolean", false, N, N, 0}, {"vtwin-cabinet-simulation", "boolean", false, N, N, 0},
          {"gain", "float", false, -96, 24, 0}, {"drive", "float", false, 0, 1, 0.5},
          {"bass-frequency", "float", false, 1, 250, 100}, {"treble-frequency", "float", false, 6000, 23900, 12000},
          {"eq-80hz", "float", false, -96, 24, 0}, {"eq-240hz", "float", false, -96, 24, 0},
          {"eq-750hz", "float", false, -96, 24, 0}, {"eq-2200hz", "float", false, -96, 24, 0},
          {"eq-6600hz", "float", false, -96, 24, 0}},
         {}, {}},
        {FilterNode::getNodeTypeInfo, "Filter", "Filter", {"Effects"}, false,
         {{"enabled", "boolean", false, N, N, 0}, {"type", "int", false, N, N, 0},
          {"frequency", "float", false, N, N, 1000}, {"octave", "float", false, N, N, 1},
          {"resonance", "float", false, N, N, 0}, {"slope", "float", false, N, N, 1},
          {"decibel", "float", false, N, N, 0}},
         {}, {}},
        {PitchShiftNode::getNodeTypeInfo, "PitchShift", "Pitch Shift", {"Effects"}, false,
         {{"pitchShiftCents", "int", false, -2400, 2400, 0}, {"enabled", "boolean", false, N, N, 0}},
         {}, {}},
        {ReverbNode::getNodeTypeInfo, "Reverb", "Reverb", {"Effects"}, false,
         {{"enabled", "boolean", false, N, N, 0}, {"dry", "float", false, 0, 1, 0},
          {"wet", "float", false, 0, 1, 0.587}, {"mix", "float", false, 0, 1, 0.4},
          {"width", "float", false, 0, 1, 1}, {"damp", "float", false, 0, 1, 0.5},
          {"roomSize", "float", false, 0, 1, 0.8}, {"predelayMs", "float", false, 0, 500, 0},
          {"lowCutHz", "float", false, 0, N, 0}},
         {}, {}},
        {RollNode::getNodeTypeInfo, "Roll", "Roll", {"Effects"}, false,
         {{"enabled", "boolean", false, N, N, 0}, {"beats", "float", false, 0.015625, 4, 1},
          {"bpm", "float", false, 40, 250, 40}, {"wet", "float", false, 0, 1, 1}},
         {}, {}},
        {ThreeBandEQNode::getNodeTypeInfo, "ThreeBandEQ", "Three Band EQ", {"Effects"}, false,
         {{"enabled", "boolean", false, N, N, 1}, {"low", "float", false, -8, 8, 0},
          {"mid", "float", false, -8, 8, 0}, {"high", "float", false, -8, 8, 0}},
         {}, {}},
        {WhooshNode::getNodeTypeInfo, "Whoosh", "Whoosh", {"Effects"}, false,
         {{"enabled", "boolean", false, N, N, 0}, {"frequency", "float", false, 0, 500, 250},
          {"wet", "float", false, 0, 0.4, 0.2}},
         {}, {}},
        {DelayNode::getNodeTypeInfo, "Delay", "Delay", {"Audio Processing", "Effects"}, false,
         {{"delayMs", "float", false, 0, 5000, 0}},
         {"maxDelayMs:float"}, {}},
    };
}

// The metadata value must be stored with the property's own type and equal the expected one.
void expectValue(const TWAnyMap& entry, const std::string& field, double expected, const std::string& type,
                 bool doubleFloats, const std::string& where) {
    // An absent number is a requirement too: the entry must not carry the field at all. isPlaying
    // of AdvancedAudioPlayer, for example, must have neither min, max nor default.
    if (std::isnan(expected)) {
        EXPECT_FALSE(entry.hasKey(field)) << where << " has an unexpected '" << field << "'";
        return;
    }
    // ASSERT leaves this helper at once, so at() is not called for a field that was just found
    // missing. The calling test goes on with its next check.
    ASSERT_TRUE(entry.hasKey(field)) << where << " lacks '" << field << "'";
    const TWAny value = entry.at(field);
    if (type == "boolean") {
        // The stored type is checked before the value is converted, so an int 0 in place of false
        // is reported with its type name and goes no further.
        ASSERT_TRUE(value.is<bool>()) << where << " " << field << " is " << value.typeName();
        EXPECT_EQ(value.convert<bool>(), expected != 0) << where;
    } else if (type == "int") {
        ASSERT_TRUE(value.is<int>()) << where << " " << field << " is " << value.typeName();
        // The cast loses nothing, as the int rows hold whole numbers such as -2400 and 2400.
        EXPECT_EQ(value.convert<int>(), int(expected)) << where;
    } else if (doubleFloats) {
        // This branch is reached for "float" properties of the two player types, whose metadata
        // holds doubles even though the declared type reads "float". The expected number is
        // compared without narrowing.
        ASSERT_TRUE(value.is<double>()) << where << " " << field << " is " << value.typeName();
        EXPECT_EQ(value.convert<double>(), expected) << where;
    } else {
        ASSERT_TRUE(value.is<float>()) << where << " " << field << " is " << value.typeName();
        // The expected number is narrowed first because 0.1 as a double differs from 0.1f widened
        // to double. With the cast, both sides round to the same float and exact equality holds
        // for values such as 0.587.
        EXPECT_EQ(value.convert<float>(), float(expected)) << where;
    }
}

}  // namespace

TEST(NodeCatalogue, EveryDescriptionMatchesTheCatalogue) {
    // The loop keeps the temporary vector alive until it ends, so the reference to each row stays
    // valid throughout the body.
    for (const TypeCase& c : catalogue()) {
        // Adds the type name to each failure below, including those raised inside expectValue and
        // those whose own message names just a key.
        SCOPED_TRACE(c.type);
        const NodeTypeInfo info = c.describe();
        EXPECT_EQ(info.typeNamespace, "Fulgor");
        EXPECT_EQ(info.type, c.type);
        // The qualified name joins namespace and type with a dot, giving "Fulgor.Echo" for the
        // Echo row.
        EXPECT_EQ(info.getFQTypeName(), std::string("Fulgor.") + c.type);
        EXPECT_EQ(info.displayName, c.displayName);
        EXPECT_FALSE(info.description.empty());
        EXPECT_EQ(info.categories, c.categories);
        EXPECT_TRUE(info.events.empty());

        std::vector<std::string> expectedKeys;
        for (const Prop& p : c.properties) expectedKeys.push_back(p.key);
        // Comparing the complete key lists catches missing, extra and reordered properties in one
        // step; the loop that follows looks up expected keys only and would not notice an extra
        // one.
        EXPECT_EQ(info.properties.keys(), expectedKeys);
        for (const Prop& p : c.properties) {
            const std::string where = std::string(c.type) + "." + p.key;
            // The EXPECT above does not stop the test, so an expected key that is missing still
            // gets here. getProperty then throws, and the rows after this one are not checked in
            // that run.
            const TWAnyMap entry = info.getProperty(p.key);
            EXPECT_EQ(entry.at("type").convert<std::string>(), p.type) << where;
            EXPECT_EQ(entry.at("readOnly").convert<bool>(), p.readOnly) << where;
            EXPECT_FALSE(entry.at("description").convert<std::string>().empty()) << where;
            expectValue(entry, "min", p.min, p.type, c.doubleFloats, where);
            expectValue(entry, "max", p.max, p.type, c.doubleFloats, where);
            expectValue(entry, "default", p.def, p.type, c.doubleFloats, where);
            // Closes the set of allowed fields. The checks above look up fields by name, so a
            // misspelt or additional one would otherwise go unnoticed.
            for (const std::string& field : entry.keys()) {
                EXPECT_TRUE(field == "type" || field == "readOnly" || field == "description" || field == "min" ||
                            field == "max" || field == "default")
                    << where << " carries '" << field << "'";
            }
        }

        std::vector<std::string> configuration;
        for (const std::string& key : info.configuration.keys()) {
            const TWAnyMap entry = info.getConfiguration(key);
            // Names and order must match exactly, which also means a configuration entry carries
            // no limits or default of its own.
            EXPECT_EQ(entry.keys(), (std::vector<std::string>{"name", "type", "description"})) << key;
            // The name is stored twice, as the map key and inside the entry, and the two must
            // agree.
            EXPECT_EQ(entry.at("name").convert<std::string>(), key);
            configuration.push_back(key + ":" + entry.at("type").convert<std::string>());
        }
        EXPECT_EQ(configuration, c.configuration);

        // Each action is rebuilt as one line of text, so a single vector comparison covers names,
        // parameters, their order and types, and return types. A failure then prints readable
        // signatures.
        std::vector<std::string> actions;
        for (const std::string& name : info.actions.keys()) {
            const TWAnyMap entry = info.getAction(name);
            EXPECT_FALSE(entry.at("description").convert<std::string>().empty()) << name;
            std::string signature = name + "(";
            if (entry.hasKey("parameters")) {
                const TWAnyMap parameters = entry.at("parameters").convert<TWAnyMap>();
                // An action without parameters has to omit the field. An empty map would produce
                // the same "play()" text, so the signature comparison alone could not tell the two
                // apart.
                EXPECT_FALSE(parameters.empty()) << name;
                bool first = true;
                // The map's iteration order goes straight into the signature, so swapping
                // originalBPM and firstBeatMs would fail the comparison.
                for (const auto& [parameterName, value] : parameters) {
                    const TWAnyMap parameter = value.convert<TWAnyMap>();
                    EXPECT_EQ(parameter.keys(),
                              (std::vector<std::string>{"name", "type", "description", "isOptional"}));
                    EXPECT_EQ(parameter.at("name").convert<std::string>(), parameterName);
                    // The signature text has no mark for optional parameters, so this check is
                    // what requires every one to be mandatory.
                    EXPECT_FALSE(parameter.at("isOptional").convert<bool>()) << name << "." << parameterName;
                    // The comma goes before every parameter except the first: two of them give
                    // "(originalBPM:float,firstBeatMs:float".
                    signature += (first ? "" : ",") + parameterName + ":" + parameter.at("type").convert<std::string>();
                    first = false;
                }
            }
            signature += ")";
            if (entry.hasKey("returnType")) {
                // A declared result must also be explained; in the table only playQuantized has
                // one.
                EXPECT_FALSE(entry.at("returnDescription").convert<std::string>().empty()) << name;
                signature += "->" + entry.at("returnType").convert<std::string>();
            }
            actions.push_back(signature);
        }
        EXPECT_EQ(actions, c.actions);
    }
}

// Bitcrusher lists enabled, frequency and bits, and has no configuration or actions, so "volume"
// is unknown to all three lookups.
TEST(NodeCatalogue, LookupsOfUnlistedKeysRaiseExactMessages) {
    const NodeTypeInfo bitcrusher = BitcrusherNode::getNodeTypeInfo();
    struct Case {
        // The three lookups share one signature, so a pointer to member lets a single loop drive
        // them all.
        TWAnyMap (NodeTypeInfo::*lookup)(const std::string&) const;
        const char* expected;
    } cases[] = {
        {&NodeTypeInfo::getProperty, "[NodeTypeInfo] Property key 'volume' not found for node type 'Fulgor.Bitcrusher'."},
        {&NodeTypeInfo::getConfiguration,
         "[NodeTypeInfo] Configuration key 'volume' not found for node type 'Fulgor.Bitcrusher'."},
        {&NodeTypeInfo::getAction, "[NodeTypeInfo] Action key 'volume' not found for node type 'Fulgor.Bitcrusher'."},
    };
    for (const Case& c : cases) {
        try {
            (bitcrusher.*c.lookup)("volume");
            // Reached only when the lookup returned normally. An exception of a type other than
            // runtime_error passes the handler below and fails the test as well.
            ADD_FAILURE() << "no exception for " << c.expected;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.expected);
        }
    }
}

TEST(NodeCatalogue, LookupOfAnEntryThatIsNotAMapRaisesTheConversionError) {
    NodeTypeInfo info = EchoNode::getNodeTypeInfo();
    // The key exists, so the lookup gets past the "not found" case and fails on turning the int 3
    // into a map. The resulting bad_any_cast is not a runtime_error, which keeps the two failures
    // distinguishable for callers.
    info.properties.set("broken", TWAny(3));
    EXPECT_THROW(info.getProperty("broken"), std::bad_any_cast);
}

TEST(NodeCatalogue, LookupsReturnCopies) {
    NodeTypeInfo info = GateNode::getNodeTypeInfo();
    TWAnyMap entry = info.getProperty("bpm");
    // Changes the returned map only. A second lookup must still give 128, which shows that callers
    // cannot alter a description through an entry they were handed.
    entry.set("default", TWAny(99.0f));
    EXPECT_EQ(info.getProperty("bpm").at("default").convert<float>(), 128.0f);
}

TEST(NodeCatalogue, DescriptionTextsWithQuotesAndBackticksAreVerbatim) {
    // The catalogue test merely requires descriptions to be non-empty, so the exact wording is
    // pinned here, with one sample each from a property, an action's return value and a
    // configuration entry.
    EXPECT_EQ(FlangerNode::getNodeTypeInfo().getProperty("lfo-beats").at("description").convert<std::string>(),
              "Length in beats between the \"lowest\" and \"highest\" jet sound. Depends on bpm.");
    EXPECT_EQ(QuantizedAudioPlayerNode::getNodeTypeInfo().getAction("playQuantized").at("returnDescription")
                  .convert<std::string>(),
              "`true` if this call queued a new play, `false` if one was already pending.");
    EXPECT_EQ(DelayNode::getNodeTypeInfo().getConfiguration("maxDelayMs").at("description").convert<std::string>(),
              "Maximum delay time in milliseconds. Determines buffer size and caps the delayMs property.");
}

TEST(NodeCatalogue, DelayRangeComesFromItsClassConstants) {
    // The catalogue row states the same limits as literals, 0 and 5000. Both tests pass only while
    // the metadata, the class constants and those literals agree, so a new maximum has to be
    // changed in the table too.
    const TWAnyMap delayMs = DelayNode::getNodeTypeInfo().getProperty("delayMs");
    EXPECT_EQ(delayMs.at("min").convert<float>(), DelayNode::MIN_DELAY_MS);
    EXPECT_EQ(delayMs.at("max").convert<float>(), DelayNode::MAX_DELAY_MS);
}
