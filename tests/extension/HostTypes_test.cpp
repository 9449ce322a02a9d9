// The host stand-in's value, buffer and object types as the library relies on them.
#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tonweave/AudioBus.h"
#include "tonweave/AudioData.h"
#include "tonweave/Conversion.h"
#include "tonweave/Logger.h"
#include "tonweave/Node.h"
#include "tonweave/NodeTypeInfo.h"
#include "tonweave/Tonweave.h"
#include "tonweave/TonweaveObjectResolver.h"

using namespace tonweave;

// Checks the host types one by one, mostly on objects each test builds for itself. Values travel
// as TWAny, are gathered in TWAnyMap and come back inside Result; audio moves between planar and
// interleaved layouts through the conversion functions, buffers and buses; ProbeNode gives the
// property, action and id lookups a real node to work on. The resolver, the temporary path and the
// log handler are process-wide, so the tests that change the path or the handler reset it at their
// end.
TEST(TWAny, ConversionIsStrict) {
    EXPECT_EQ(TWAny(3).convert<int>(), 3);
    EXPECT_THROW(TWAny(3).convert<float>(), std::bad_any_cast);
    EXPECT_THROW(TWAny(3.0f).convert<double>(), std::bad_any_cast);
    EXPECT_THROW(TWAny("yes").convert<bool>(), std::bad_any_cast);
    EXPECT_THROW(TWAny().convert<int>(), std::bad_any_cast);
    EXPECT_EQ(TWAny("text").convert<std::string>(), "text");
    EXPECT_TRUE(TWAny().isEmpty());
}

TEST(TWAnyMap, LookupsKeepOrderAndFallBack) {
    TWAnyMap map{{"b", 1}, {"a", 2.5f}, {"c", true}};
    EXPECT_EQ(map.keys(), (std::vector<std::string>{"b", "a", "c"}));
    map.set("b", 7);  // replaced in place
    // Keys come back in the order they were inserted, not sorted: b, a, c.
    EXPECT_EQ(map.keys(), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(map.get<int>("b", 0), 7);
    EXPECT_EQ(map.get<float>("missing", 4.0f), 4.0f);
    // The fallback covers only a missing key. Here "a" exists but holds the float 2.5, so asking
    // for an int throws instead of returning 0.
    EXPECT_THROW(map.get<int>("a", 0), std::bad_any_cast);
    EXPECT_THROW(map.at("missing"), std::out_of_range);
    EXPECT_TRUE(map.remove("a"));
    EXPECT_FALSE(map.hasKey("a"));
}

TEST(Result, HelpersAndValueOfAFailure) {
    Result<TWAny> ok = makeSuccess(TWAny(5));
    EXPECT_EQ(ok.index(), 0u);
    EXPECT_EQ(ok.value().convert<int>(), 5);
    Result<TWAny> failed = makeError("it broke");
    EXPECT_EQ(failed.index(), 1u);
    EXPECT_EQ(failed.errorMessage(), "it broke");
    // Written as try and catch so that the message can be compared as well; FAIL catches a value()
    // that returns normally.
    try {
        failed.value();
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Result does not contain a value, operation failed.");
    }
    Result<void> voidFailure = makeError<void>("no");
    EXPECT_TRUE(voidFailure.isError());
    EXPECT_TRUE(Result<void>().isSuccess());
}

TEST(AudioData, PlanarZeroedAndAligned) {
    buffer::AudioData<float> data(2, 48000);
    // Channel 1 starts right after the 48000 samples of channel 0, with no padding between them.
    EXPECT_EQ(data.getBuffers()[1], data.getBuffer() + 48000);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data.getBuffer()) % 16, 0u);
    for (unsigned i = 0; i < 2 * 48000; ++i) ASSERT_EQ(data.getBuffer()[i], 0.0f);
}

namespace {

// Interleaves random samples and compares them with plain indexing, then de-interleaves the result
// and expects the starting samples back. The second half relies on the first having produced a
// correct block.
template <typename T>
void checkAgainstPlainLoop(unsigned channels, unsigned frames) {
    // The seed comes from the shape, so a failing case repeats with the same data: 2 channels of
    // 17 frames give 2017.
    std::mt19937 random(channels * 1000 + frames);
    std::vector<std::vector<T>> planar(channels, std::vector<T>(frames));
    std::vector<const T*> in;
    for (auto& channel : planar) {
        // Gives whole numbers from -32768 to 32767, the full range of a 16-bit short. A float
        // holds them exactly too, so the comparisons can ask for equality.
        for (T& sample : channel) sample = T(int(random() % 65536) - 32768);
        in.push_back(channel.data());
    }
    // One extra element holds 99 as a guard. It also keeps the vector non-empty for 0 frames, so
    // back() stays valid.
    std::vector<T> interleaved(std::size_t(channels) * frames + 1, T(99));
    conversion::interleave<T>(in.data(), interleaved.data(), channels, frames);
    for (unsigned f = 0; f < frames; ++f)
        for (unsigned k = 0; k < channels; ++k) ASSERT_EQ(interleaved[f * channels + k], planar[k][f]);
    EXPECT_EQ(interleaved.back(), T(99));  // nothing written past the block

    std::vector<std::vector<T>> back(channels, std::vector<T>(frames, T(0)));
    std::vector<T*> out;
    for (auto& channel : back) out.push_back(channel.data());
    conversion::deinterleave<T>(interleaved.data(), out.data(), channels, frames);
    EXPECT_EQ(back, planar);
}

}  // namespace

TEST(Conversion, EveryPathEqualsThePlainLoop) {
    for (unsigned channels : {1u, 2u, 3u, 4u, 5u})
        for (unsigned frames : {0u, 1u, 3u, 4u, 7u, 8u, 9u, 17u, 1024u}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, " << frames << " frames");
            checkAgainstPlainLoop<float>(channels, frames);
            checkAgainstPlainLoop<short>(channels, frames);
        }
}

TEST(Conversion, NoChannelsWritesNothing) {
    float block[4] = {1, 2, 3, 4};
    // With no channels the null pointer array must not be read, even though the frame count is 2.
    conversion::interleave<float>(nullptr, block, 0, 2);
    EXPECT_EQ(block[0], 1.0f);
    EXPECT_EQ(block[3], 4.0f);
}

TEST(Conversion, MonoViewWithTheChannelTwiceKeepsTheRightHalf) {
    // A mono bus seen as a stereo pair: de-interleaving writes the right half last.
    float channel[5] = {0, 0, 0, 0, 0};
    float* pair[2] = {channel, channel};
    AudioBuffer<float> planar(2, 5, false, 44100, pair);
    float block[10] = {1, -1, 2, -2, 3, -3, 4, -4, 5, -5};
    AudioBuffer<float> view(2, 5, 44100, block);
    deinterleave(view, planar);
    // Frame 2 holds 3 on the left and -3 on the right. Both go to channel[2], and the expected -3
    // shows that the right one was written last.
    for (int f = 0; f < 5; ++f) EXPECT_EQ(channel[f], -(f + 1.0f));
}

TEST(AudioBus, CopyFromAndClear) {
    AudioBus source(2, 8, 48000), target(2, 8, 48000);
    for (int f = 0; f < 8; ++f) {
        source.getBuffer().getWritePointer(0)[f] = float(f);
        // The opposite sign makes a swapped or repeated channel show up in the checks.
        source.getBuffer().getWritePointer(1)[f] = float(-f);
    }
    target.copyFrom(source);
    EXPECT_EQ(target.getBuffer().getReadPointer(1)[7], -7.0f);
    // An interleaved source of one channel fills only channel 0.
    float interleavedMono[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    target.copyFrom(AudioBuffer<float>(1, 8, 48000, interleavedMono));
    EXPECT_EQ(target.getBuffer().getReadPointer(0)[3], 9.0f);
    // Frame 3 still holds -3 from the first copy, so the mono copy left channel 1 alone.
    EXPECT_EQ(target.getBuffer().getReadPointer(1)[3], -3.0f);
    target.clear();
    EXPECT_EQ(target.getBuffer().getReadPointer(0)[3], 0.0f);
    EXPECT_EQ(target.getBuffer().getReadPointer(1)[7], 0.0f);
}

TEST(AudioBusFormat, Matching) {
    // The last two formats each differ from stereo in one field, mono in the channel count and
    // other in the sample rate.
    const AudioBusFormat stereo{48000, 2, 512}, mono{48000, 1, 512}, other{44100, 2, 512};
    EXPECT_TRUE(AudioBusFormat::matchBusFormats(stereo, stereo));
    EXPECT_FALSE(AudioBusFormat::matchBusFormats(stereo, mono));
    EXPECT_FALSE(AudioBusFormat::matchBusFormats(stereo, other));
    // Buses of one node share a clock but may differ in channels.
    EXPECT_TRUE(AudioBusFormatList::matchBusFormats(AudioBusFormatList({stereo, mono}), AudioBusFormatList({mono})));
    // The rates disagree inside the first list, which is enough to refuse the match.
    EXPECT_FALSE(AudioBusFormatList::matchBusFormats(AudioBusFormatList({stereo, other}), AudioBusFormatList({mono})));
    EXPECT_FALSE(AudioBusFormatList::matchBusFormats(AudioBusFormatList({stereo}), AudioBusFormatList()));
}

namespace {

// Registers one of each kind of member the host can look up: a writable property, a read-only one,
// a configuration and an action. The callbacks capture this, so they are valid only while the node
// lives.
class ProbeNode : public SingleBusAudioProcessorNode {
public:
    explicit ProbeNode(int start) : level(start) {
        TWAnyMap metadata{{"type", "int"}, {"readOnly", false}, {"description", "Level."}};
        registerProperty("level", metadata, TWAny(TWAny::PlainGetter([this] { return TWAny(level); })),
                         TWAny(TWAny::PlainSetter([this](const TWAny& value) { level = value.convert<int>(); })));
        // The empty TWAny stands where a setter would be, so there is nothing to write with,
        // although the shared metadata says readOnly is false.
        registerProperty("fixed", metadata, TWAny(TWAny::ResultGetter([] { return makeSuccess(TWAny(1)); })), TWAny());
        registerConfiguration("name", TWAnyMap{{"name", "name"}, {"type", "string"}}, TWAny("probe"));
        registerAction("double", TWAnyMap{{"description", "Doubles."}},
                       [this](const TWAnyMap&) -> Result<TWAny> { return makeSuccess(TWAny(level * 2)); });
    }
    bool setBusFormat(AudioBusFormat&, AudioBusFormat&) override { return true; }
    bool process(AudioBus& input, AudioBus& output) override {
        output.copyFrom(input);
        return true;
    }
    int level;
};

}  // namespace

TEST(TonweaveObject, PropertiesActionsAndConfiguration) {
    ProbeNode node(3);
    EXPECT_TRUE(node.setValue("level", TWAny(5)).isSuccess());
    EXPECT_EQ(node.getValue("level").value().convert<int>(), 5);
    // convert throws before the assignment in the setter, so level stays 5 and the "double" action
    // below returns 10.
    EXPECT_THROW(node.setValue("level", TWAny(5.0f)), std::bad_any_cast);  // passes to the caller
    EXPECT_TRUE(node.setValue("fixed", TWAny(2)).isError());                // read-only
    EXPECT_TRUE(node.setValue("missing", TWAny(2)).isError());
    EXPECT_EQ(node.getValue("name").value().convert<std::string>(), "probe");
    EXPECT_EQ(node.callAction("double", {}).value().convert<int>(), 10);
    EXPECT_TRUE(node.callAction("triple", {}).isError());
    EXPECT_EQ(node.getNumberOfInputBuses(), 1u);
    EXPECT_EQ(node.getNumberOfOutputBuses(), 1u);
}

TEST(TonweaveObjectResolver, NodesAreFoundByIdWhileTheyLive) {
    std::string id;
    {
        ProbeNode node(1);
        // The id is copied to a string outside the block because it is needed after the node is
        // destroyed. The lookup must then give null, not a pointer to the dead node.
        id = node.getId();
        EXPECT_EQ(TonweaveObjectResolver::getInstance().getObject(id), &node);
        ProbeNode other(2);
        EXPECT_NE(other.getId(), id);
    }
    EXPECT_EQ(TonweaveObjectResolver::getInstance().getObject(id), nullptr);
    EXPECT_EQ(TonweaveObjectResolver::getInstance().getObject("no-such-object"), nullptr);
}

TEST(Tonweave, TempDirPathCanBePointedElsewhereOrWithdrawn) {
    // Kept so that the last step can put the setting back for other tests in the same process.
    const Result<TWAny> initial = Tonweave::getValue("tonweave", "tempDirPath");
    ASSERT_TRUE(initial.isSuccess());
    ASSERT_TRUE(Tonweave::setValue("tonweave", "tempDirPath", TWAny(std::string("/tmp/private-test"))).isSuccess());
    EXPECT_EQ(Tonweave::getValue("tonweave", "tempDirPath").value().convert<std::string>(), "/tmp/private-test");
    ASSERT_TRUE(Tonweave::setValue("tonweave", "tempDirPath", TWAny(std::string())).isSuccess());
    // After an empty path is set, reading gives an error, not an empty string.
    EXPECT_TRUE(Tonweave::getValue("tonweave", "tempDirPath").isError());
    EXPECT_TRUE(Tonweave::getValue("nobody", "tempDirPath").isError());
    ASSERT_TRUE(Tonweave::setValue("tonweave", "tempDirPath", initial.value()).isSuccess());
}

TEST(Logger, HandlerReceivesErrorLines) {
    std::vector<std::string> lines;
    // The handler holds a reference to the local vector, so it has to be removed before the test
    // returns.
    Logger::setHandler([&lines](const std::string& level, const std::string& message) {
        lines.push_back(level + ":" + message);
    });
    Logger::error("[Probe] something failed.");
    Logger::debug("not shown at the default level");
    Logger::setHandler(nullptr);
    // Exactly one line arrives: the error with its level in front, and nothing from the debug
    // call.
    EXPECT_EQ(lines, (std::vector<std::string>{"error:[Probe] something failed."}));
}
