// tonweave-host: WAV reading and writing against sox, the node chain against fake nodes, and
// the built tool's commands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "DefaultJob.h"
#include "DescriptionJson.h"
#include "NodeChain.h"
#include "WavFile.h"
#include "support/TestData.h"
#include "tonweave/NodeFactory.h"

using namespace tonweave;
using namespace tonweavehost;

namespace {

class TempDir {
public:
    TempDir() : path(fulgortest::makeTempDir("host")) {}
    ~TempDir() { fulgortest::runCommand("rm -rf '" + path + "'"); }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

std::vector<float> rawFloats(const std::string& path) {
    const std::string bytes = fulgortest::readFile(path);
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

void requireSox() {
    ASSERT_TRUE(fulgortest::haveTool("sox")) << "sox is needed (scripts/setup installs it)";
}

}  // namespace

TEST(WavFile, ReadsWhatSoxWritesInEveryAcceptedForm) {
    requireSox();
    TempDir dir;
    struct Case {
        const char* soxFormat;
        SampleFormat expected;
        int channels;
    } cases[] = {
        {"-b 16 -e signed-integer", SampleFormat::Int16, 2},
        {"-b 32 -e floating-point", SampleFormat::Float32, 1},
        {"-b 16 -e signed-integer", SampleFormat::Int16, 3},  // sox writes WAVE_FORMAT_EXTENSIBLE
        {"-b 32 -e floating-point", SampleFormat::Float32, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.soxFormat + std::string(" ") + std::to_string(c.channels));
        const std::string wav = dir.file("in.wav"), raw = dir.file("in.f32");
        ASSERT_EQ(fulgortest::runCommand("sox -n -r 22050 -c " + std::to_string(c.channels) + " " + c.soxFormat + " " +
                                         wav + " synth 0.1 sine 300 sine 500 sine 700 sine 900 vol 0.8"),
                  0);
        // sox's own reading of the file, as 32-bit floats, is the reference.
        ASSERT_EQ(fulgortest::runCommand("sox " + wav + " -t raw -e floating-point -b 32 " + raw), 0);
        WavAudio audio;
        std::string error;
        ASSERT_TRUE(readWav(wav, audio, error)) << error;
        EXPECT_EQ(audio.format, c.expected);
        EXPECT_EQ(audio.sampleRate, 22050u);
        ASSERT_EQ(audio.numberOfChannels(), uint32_t(c.channels));
        const std::vector<float> reference = rawFloats(raw);
        ASSERT_EQ(reference.size(), audio.numberOfFrames() * c.channels);
        for (std::size_t f = 0; f < audio.numberOfFrames(); ++f)
            for (int k = 0; k < c.channels; ++k)
                ASSERT_EQ(audio.channels[k][f], reference[f * c.channels + k]) << "frame " << f;
    }
}

TEST(WavFile, WhatItWritesSoxReadsBack) {
    requireSox();
    TempDir dir;
    WavAudio audio;
    audio.sampleRate = 32000;
    audio.channels = {{0.0f, 0.5f, -0.5f, 0.999f, -1.0f, 0.25f}, {0.125f, -0.125f, 0.75f, -0.75f, 0.0f, 0.875f}};
    for (SampleFormat format : {SampleFormat::Int16, SampleFormat::Float32}) {
        audio.format = format;
        const std::string wav = dir.file("out.wav"), raw = dir.file("out.f32");
        std::string error;
        ASSERT_TRUE(writeWav(wav, audio, error)) << error;
        ASSERT_EQ(fulgortest::runCommand("sox -V1 " + wav + " -t raw -e floating-point -b 32 " + raw), 0);
        const std::vector<float> back = rawFloats(raw);
        ASSERT_EQ(back.size(), 12u);
        for (std::size_t f = 0; f < 6; ++f) {
            for (int k = 0; k < 2; ++k) {
                float expected = audio.channels[k][f];
                if (format == SampleFormat::Int16) expected = std::round(expected * 32768.0f) / 32768.0f;
                EXPECT_EQ(back[f * 2 + k], expected) << "frame " << f << " channel " << k;
            }
        }
    }
}

TEST(WavFile, SixteenBitOutputRoundsAndClips) {
    TempDir dir;
    WavAudio audio;
    audio.sampleRate = 8000;
    audio.channels = {{1.5f, -1.5f, 1.0f, -1.0f, 0.3f / 32768.0f, 0.7f / 32768.0f, NAN}};
    std::string error;
    ASSERT_TRUE(writeWav(dir.file("clip.wav"), audio, error)) << error;
    WavAudio back;
    ASSERT_TRUE(readWav(dir.file("clip.wav"), back, error)) << error;
    const std::vector<float> expected = {32767.0f / 32768.0f, -1.0f, 32767.0f / 32768.0f, -1.0f, 0.0f, 1.0f / 32768.0f, 0.0f};
    EXPECT_EQ(back.channels[0], expected);
}

TEST(WavFile, RefusesWhatItCannotRead) {
    TempDir dir;
    const std::string path = dir.file("bad.wav");
    std::string error;
    WavAudio audio;
    EXPECT_FALSE(readWav(dir.file("missing.wav"), audio, error));
    const char header[] = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
    std::ofstream(path, std::ios::binary).write(header, sizeof header);
    EXPECT_FALSE(readWav(path, audio, error));
    EXPECT_NE(error.find("lacks"), std::string::npos) << error;
    ASSERT_TRUE(fulgortest::haveTool("sox")) << "sox is needed (scripts/setup installs it)";
    ASSERT_EQ(fulgortest::runCommand("sox -n -r 8000 -c 1 -b 24 " + path + " synth 0.01 sine 100"), 0);
    EXPECT_FALSE(readWav(path, audio, error));
    EXPECT_NE(error.find("24 bits"), std::string::npos) << error;
}

TEST(WavFile, ATruncatedDataChunkYieldsTheWholeFramesPresent) {
    TempDir dir;
    WavAudio audio;
    audio.sampleRate = 8000;
    audio.channels = {std::vector<float>(100, 0.5f), std::vector<float>(100, -0.5f)};
    std::string error;
    const std::string path = dir.file("cut.wav");
    ASSERT_TRUE(writeWav(path, audio, error));
    std::string bytes = fulgortest::readFile(path);
    bytes.resize(bytes.size() - 6);  // one and a half frames short
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    WavAudio back;
    ASSERT_TRUE(readWav(path, back, error)) << error;
    EXPECT_EQ(back.numberOfFrames(), 98u);
}

namespace {

// A processor that doubles its input, counting blocks and frames.
class DoublerNode : public SingleBusAudioProcessorNode {
public:
    explicit DoublerNode(uint32_t channels) : maxChannels(channels) {}
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override {
        return AudioBusFormat::matchBusFormats(input, output) && input.numberOfChannels <= maxChannels;
    }
    bool process(AudioBus& input, AudioBus& output) override {
        output.copyFrom(input);
        AudioBuffer<float>& buffer = output.getBuffer();
        for (uint32_t k = 0; k < buffer.getNumberOfChannels(); ++k)
            for (uint32_t f = 0; f < buffer.getNumberOfFrames(); ++f) buffer.getWritePointer(k)[f] *= 2.0f;
        blockSizes.push_back(buffer.getNumberOfFrames());
        return true;
    }
    uint32_t maxChannels;
    std::vector<uint32_t> blockSizes;
};

// A source that counts frames.
class RampNode : public SingleBusAudioSourceNode {
public:
    bool setBusFormat(AudioBusFormat& output) override { return output.numberOfChannels == 2; }
    bool produce(AudioBus& output) override {
        AudioBuffer<float>& buffer = output.getBuffer();
        for (uint32_t f = 0; f < buffer.getNumberOfFrames(); ++f, ++position)
            for (uint32_t k = 0; k < 2; ++k) buffer.getWritePointer(k)[f] = float(position);
        return true;
    }
    uint64_t position = 0;
};

DoublerNode* lastDoubler = nullptr;

class FakeFactory : public NodeFactory {
public:
    FakeFactory() {
        NodeTypeInfo doubler;
        doubler.typeNamespace = "Test";
        doubler.type = "Doubler";
        doubler.properties = TWAnyMap{
            {"maxChannels", TWAnyMap{{"type", "int"}, {"readOnly", false}, {"description", "Channels."}}},
            {"gain", TWAnyMap{{"type", "float"}, {"readOnly", false}, {"description", "A float."}, {"default", 1.0f}}},
            {"rate", TWAnyMap{{"type", "float"}, {"readOnly", false}, {"description", "A double."}, {"default", 1.0}}},
            {"on", TWAnyMap{{"type", "boolean"}, {"readOnly", false}, {"description", "A switch."}}},
            {"level", TWAnyMap{{"type", "float"}, {"readOnly", true}, {"description", "Read-only."}}}};
        doubler.configuration = TWAnyMap{{"path", TWAnyMap{{"name", "path"}, {"type", "string"}, {"description", "A text."}}}};
        registerNode(doubler, [](const TWAnyMap& configuration) -> Node* {
            lastConfiguration = configuration;
            lastDoubler = new DoublerNode(uint32_t(configuration.get<int>("maxChannels", 2)));
            return lastDoubler;
        });
        NodeTypeInfo ramp;
        ramp.typeNamespace = "Test";
        ramp.type = "Ramp";
        registerNode(ramp, [](const TWAnyMap&) -> Node* { return new RampNode(); });
        NodeTypeInfo broken;
        broken.typeNamespace = "Test";
        broken.type = "Broken";
        registerNode(broken, [](const TWAnyMap&) -> Node* { throw std::runtime_error("Node type 'Test.Broken' is not built yet."); });
    }
    std::string getNodeTypePrefix() const override { return "Test"; }
    static TWAnyMap lastConfiguration;
};
TWAnyMap FakeFactory::lastConfiguration;

WavAudio counting(uint32_t channels, uint32_t frames) {
    WavAudio audio;
    audio.sampleRate = 44100;
    audio.channels.assign(channels, std::vector<float>(frames));
    for (uint32_t k = 0; k < channels; ++k)
        for (uint32_t f = 0; f < frames; ++f) audio.channels[k][f] = float(f) + 0.25f * float(k);
    return audio;
}

}  // namespace

TEST(NodeChain, RunsEveryBlockIncludingAShortLastOne) {
    FakeFactory factory;
    NodeChain chain;
    std::string error;
    ASSERT_TRUE(chain.build(factory, {"Doubler", "Test.Doubler"}, error)) << error;
    WavAudio audio = counting(2, 1100);
    ASSERT_TRUE(chain.run(audio, 512, error)) << error;
    EXPECT_EQ(lastDoubler->blockSizes, (std::vector<uint32_t>{512, 512, 76}));
    for (uint32_t f = 0; f < 1100; ++f) {
        ASSERT_EQ(audio.channels[0][f], 4.0f * float(f));
        ASSERT_EQ(audio.channels[1][f], 4.0f * (float(f) + 0.25f));
    }
}

TEST(NodeChain, ConfigurationIsTypedByTheDescription) {
    FakeFactory factory;
    NodeChain chain;
    std::string error;
    ASSERT_TRUE(chain.build(factory, {"Doubler:maxChannels=1,gain=0.5,rate=1.25,on=true,path=/a/b c.wav"}, error)) << error;
    const TWAnyMap& c = FakeFactory::lastConfiguration;
    EXPECT_EQ(c.at("maxChannels").convert<int>(), 1);
    EXPECT_EQ(c.at("gain").convert<float>(), 0.5f);
    EXPECT_EQ(c.at("rate").convert<double>(), 1.25);  // the description's values are doubles
    EXPECT_TRUE(c.at("on").convert<bool>());
    EXPECT_EQ(c.at("path").convert<std::string>(), "/a/b c.wav");
}

TEST(NodeChain, ErrorsNameTheProblem) {
    FakeFactory factory;
    struct Case {
        std::vector<std::string> specs;
        const char* message;
    } cases[] = {
        {{"Nothing"}, "unknown node type 'Nothing'"},
        {{"Doubler:gain"}, "expected key=value"},
        {{"Doubler:volume=1"}, "Test.Doubler has no property or configuration entry 'volume'"},
        {{"Doubler:maxChannels=two"}, "'two' is not a valid int for 'maxChannels'"},
        {{"Doubler:on=maybe"}, "'maybe' is not a valid boolean for 'on'"},
        {{"Doubler:level=1"}, "property 'level' is read-only"},
        {{"Broken"}, "cannot create Test.Broken: Node type 'Test.Broken' is not built yet."},
    };
    for (const Case& c : cases) {
        NodeChain chain;
        std::string error;
        EXPECT_FALSE(chain.build(factory, c.specs, error)) << c.specs[0];
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(NodeChain, RefusedFormatsAndOversizedBlocksStopTheRun) {
    FakeFactory factory;
    std::string error;
    NodeChain chain;
    ASSERT_TRUE(chain.build(factory, {"Doubler:maxChannels=1"}, error));
    WavAudio stereo = counting(2, 10);
    EXPECT_FALSE(chain.run(stereo, 512, error));
    EXPECT_EQ(error, "Test.Doubler refused the bus format (44100 Hz, 2 channels, 512 frames)");
    WavAudio mono = counting(1, 10);
    EXPECT_FALSE(chain.run(mono, 48001, error));
    EXPECT_NE(error.find("outside 1 to 48000"), std::string::npos) << error;
    EXPECT_TRUE(chain.run(mono, 48000, error)) << error;
}

TEST(NodeChain, ASourceStartsTheChainOnly) {
    FakeFactory factory;
    std::string error;
    NodeChain chain;
    ASSERT_TRUE(chain.build(factory, {"Ramp", "Doubler"}, error));
    EXPECT_TRUE(chain.startsWithSource());
    WavAudio audio = counting(2, 700);
    ASSERT_TRUE(chain.run(audio, 256, error)) << error;
    EXPECT_EQ(audio.channels[1][699], 2.0f * 699.0f);

    NodeChain misplaced;
    ASSERT_TRUE(misplaced.build(factory, {"Doubler", "Ramp"}, error));
    EXPECT_FALSE(misplaced.run(audio, 256, error));
    EXPECT_NE(error.find("can only start a chain"), std::string::npos) << error;
}

namespace {

struct ToolRun {
    int status;
    std::string out, err;
};

ToolRun runTool(const std::string& arguments) {
    TempDir dir;
    ToolRun run;
    run.status = fulgortest::runCommand(std::string(TONWEAVE_HOST_PATH) + " " + arguments + " >" + dir.file("out") +
                                        " 2>" + dir.file("err"));
    run.out = fulgortest::readFile(dir.file("out"));
    run.err = fulgortest::readFile(dir.file("err"));
    return run;
}

}  // namespace

TEST(TonweaveHostTool, ListsTheCatalogue) {
    const ToolRun run = runTool("list");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "Fulgor.AdvancedAudioPlayer\tAdvanced Audio Player\tMusic\n"
              "Fulgor.QuantizedAudioPlayer\tQuantized Audio Player\tMusic\n"
              "Fulgor.AEC\tAcoustic Echo Cancellation\tEffects\n"
              "Fulgor.AutomaticVocalPitchCorrection\tAutomatic Vocal Pitch Correction\tEffects\n"
              "Fulgor.Bitcrusher\tBitcrusher\tEffects\n"
              "Fulgor.Compressor\tCompressor\tEffects\n"
              "Fulgor.Echo\tEcho\tEffects\n"
              "Fulgor.Flanger\tFlanger\tEffects\n"
              "Fulgor.Gate\tGate\tEffects\n"
              "Fulgor.GuitarDistortion\tGuitar Distortion\tEffects\n"
              "Fulgor.Filter\tFilter\tEffects\n"
              "Fulgor.PitchShift\tPitch Shift\tEffects\n"
              "Fulgor.Reverb\tReverb\tEffects\n"
              "Fulgor.Roll\tRoll\tEffects\n"
              "Fulgor.ThreeBandEQ\tThree Band EQ\tEffects\n"
              "Fulgor.Whoosh\tWhoosh\tEffects\n");
}

TEST(TonweaveHostTool, DescribesATypeAsJsonThatPythonReads) {
    TempDir dir;
    const std::string json = dir.file("reverb.json");
    ASSERT_EQ(fulgortest::runCommand(std::string(TONWEAVE_HOST_PATH) + " describe Fulgor.Reverb >" + json), 0);
    // An independent JSON reader checks syntax, order and values.
    const std::string check =
        "/usr/bin/python3 -c \"import json,sys; d=json.load(open('" + json + "'));"
        "assert d['type']=='Fulgor.Reverb' and d['categories']==['Effects'] and d['events']=={};"
        "p=d['properties']; assert list(p)[:3]==['enabled','dry','wet'], list(p);"
        "assert p['wet']['default']==0.587 and p['lowCutHz']=={'type':'float','readOnly':False,"
        "'description':'Low cut frequency in Hz (-12 dB point). 0 means no low cut.','min':0,'default':0}, p['lowCutHz']\"";
    EXPECT_EQ(fulgortest::runCommand(check), 0);
    const ToolRun unknown = runTool("describe Fulgor.Delay");
    EXPECT_NE(unknown.status, 0);
    EXPECT_NE(unknown.err.find("unknown node type 'Fulgor.Delay'"), std::string::npos) << unknown.err;
}

TEST(TonweaveHostTool, AnEmptyChainPassesAudioThroughUnchanged) {
    requireSox();
    TempDir dir;
    const std::string in = dir.file("in.wav"), out = dir.file("out.wav");
    ASSERT_EQ(fulgortest::runCommand("sox -n -r 44100 -c 2 -b 16 " + in + " synth 0.3 sine 440 sine 660 vol 0.9"), 0);
    const ToolRun run = runTool("process --block 333 " + in + " " + out);
    ASSERT_EQ(run.status, 0) << run.err;
    // The samples of both files as sox reads them.
    ASSERT_EQ(fulgortest::runCommand("sox " + in + " -t raw " + dir.file("in.raw")), 0);
    ASSERT_EQ(fulgortest::runCommand("sox " + out + " -t raw " + dir.file("out.raw")), 0);
    const std::string expected = fulgortest::readFile(dir.file("in.raw"));
    EXPECT_FALSE(expected.empty());
    EXPECT_TRUE(expected == fulgortest::readFile(dir.file("out.raw")));
}

TEST(TonweaveHostTool, FailuresExitNonZeroWithAMessage) {
    TempDir dir;
    const std::string in = dir.file("in.wav");
    WavAudio audio = counting(2, 100);
    std::string error;
    ASSERT_TRUE(writeWav(in, audio, error));
    struct Case {
        std::string arguments;
        const char* message;
    } cases[] = {
        {"process " + dir.file("none.wav") + " " + dir.file("o.wav"), "cannot open"},
        {"process " + in + " " + dir.file("o.wav") + " NoSuchNode", "unknown node type 'NoSuchNode'"},
        {"process " + in + " " + dir.file("o.wav") + " Echo:bpm=fast", "'fast' is not a valid float for 'bpm'"},
        {"process --block 48001 " + in + " " + dir.file("o.wav"), "--block must be"},
        {"process - " + dir.file("o.wav") + " Echo", "input '-' needs --seconds"},
        {"--library /nonexistent/lib.so list", "cannot load extension library"},
        {"frobnicate", "usage"},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(c.arguments);
        EXPECT_NE(run.status, 0) << c.arguments;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << ": " << run.err;
    }
}

TEST(TonweaveHostTool, DefaultJobPlaysItsSignalThroughAPlayer) {
    TempDir dir;
    const ToolRun run = runTool("default " + dir.file("default.wav"));
    ASSERT_EQ(run.status, 0) << run.err;
    WavAudio audio;
    std::string error;
    ASSERT_TRUE(readWav(dir.file("default.wav"), audio, error)) << error;
    EXPECT_EQ(audio.sampleRate, 44100u);
    EXPECT_EQ(audio.numberOfChannels(), 2u);
    EXPECT_EQ(audio.numberOfFrames(), uint64_t(kDefaultSeconds * 44100));
    double sum = 0;
    for (std::size_t f = 44100; f < 88200; ++f) sum += double(audio.channels[0][f]) * double(audio.channels[0][f]);
    EXPECT_GT(std::sqrt(sum / 44100), 0.05) << "the player plays the signal";
    EXPECT_EQ(defaultPlayerChain("x.wav").front(), "AdvancedAudioPlayer:path=x.wav");
    EXPECT_EQ(defaultPlayerChain("x.wav").size(), defaultChain().size() + 1);
}
