/*
 * Builds nodes from a static table and feeds each one audio through the interface its row names. A
 * row's create function makes the node, and BlockRunner then owns it together with its buses. The
 * constructor offers the node a format first, and runBlock then copies interleaved samples into
 * the buses, makes the one call that fits the row's Drive and copies the output bus back.
 * numericProperties reads a node's property descriptions into plain limits, from which the sweep
 * test picks the values it sets.
 */
#include "BuiltNodes.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>
#include <limits>

#include "../decoder/DecoderTestUtil.h"
#include "extension/FulgorNodeFactory.h"
#include "nodes/AnalyzerNode.h"
#include "nodes/DelayNode.h"
#include "support/TestData.h"
#include "tonweave/SchemaFields.h"

namespace nodetest {

namespace {

// The name is ignored; the parameter is there only so that the function fits BuiltNode::create.
std::shared_ptr<Node> delayNode(const char*) {
    return std::make_shared<extensions::fulgor::DelayNode>(TWAnyMap{});
}

std::shared_ptr<Node> analyzerNode(const char*) {
    return std::make_shared<extensions::fulgor::AnalyzerNode>(44100, 60);
}

// A player node that plays a 20 s tone at once: its reading threads, read list, resamplers and
// stretcher all run while it renders.
std::shared_ptr<Node> playingNode(const char* type) {
    // Built on the first call and kept for the process, so both player rows read the same file and
    // the tone is written once.
    static const std::string path = [] {
        std::vector<int16_t> pcm(44100 * 20 * 2);
        // Both channels get the same sine: 0.0627 rad per frame at 44100 Hz is about 440 Hz, and
        // its peak of 12000 fits int16_t with room to spare.
        for (size_t i = 0; i < pcm.size() / 2; i++)
            pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(12000.0 * std::sin(0.0627 * double(i)));
        const std::string file = fulgortest::makeTempDir("built_player") + "/tone.wav";
        dectest::writeBytes(file, dectest::makeWav16(pcm, 44100));
        return file;
    }();
    extensions::fulgor::FulgorNodeFactory factory;
    return factory.createNode(type, TWAnyMap{{"path", TWAny(path)}, {"playbackRate", TWAny(1.25)}});
}

// A row's drive must match the node's real base class, because setFormat and runBlock cast by it.
// Rows with isEffect set also lend their type to a test name, so it must be unique and
// alphanumeric, and their nodes must have at least one settable numeric property.
const BuiltNode rows[] = {
    {"Bitcrusher", byFactory, Drive::Processor, true},
    {"Compressor", byFactory, Drive::Processor, true},
    {"Echo", byFactory, Drive::Processor, true},
    {"Flanger", byFactory, Drive::Processor, true},
    {"Gate", byFactory, Drive::Processor, true},
    {"GuitarDistortion", byFactory, Drive::Processor, true},
    {"Filter", byFactory, Drive::Processor, true},
    {"PitchShift", byFactory, Drive::Processor, true},
    {"Reverb", byFactory, Drive::Processor, true},
    {"Roll", byFactory, Drive::Processor, true},
    {"ThreeBandEQ", byFactory, Drive::Processor, true},
    {"Whoosh", byFactory, Drive::Processor, true},
    {"Delay", delayNode, Drive::Processor, true},
    {"AEC", byFactory, Drive::TwoInputProcessor, false},
    {"AutomaticVocalPitchCorrection", byFactory, Drive::Processor, false},
    {"Analyzer", analyzerNode, Drive::Sink, false},
    {"AdvancedAudioPlayer", playingNode, Drive::Source, false},
    {"QuantizedAudioPlayer", playingNode, Drive::Source, false},
};

// Reads a limit by the type it is stored in and widens it to double, so an int 20 becomes 20.0. An
// absent limit gives NaN, which the sweep filters out with isfinite.
double limit(const TWAnyMap& metadata, const std::string& field) {
    if (!metadata.hasKey(field)) return std::numeric_limits<double>::quiet_NaN();
    const TWAny value = metadata.at(field);
    if (value.is<int>()) return value.convert<int>();
    if (value.is<float>()) return value.convert<float>();
    return value.convert<double>();
}

}  // namespace

std::shared_ptr<Node> byFactory(const char* type) {
    extensions::fulgor::FulgorNodeFactory factory;
    return factory.createNode(type, TWAnyMap{});
}

// The span only views the table, which has static storage, so it stays valid after the call.
std::span<const BuiltNode> builtNodes() { return rows; }

std::vector<NumericProperty> numericProperties(Node& node) {
    std::vector<NumericProperty> found;
    for (const auto& [key, entry] : node.getProperties()) {
        const TWAnyMap& metadata = entry.convert<TWAnyMap>();
        // A description without the read-only flag counts as settable.
        if (metadata.get<bool>(PROPERTY_FIELD_READ_ONLY, false)) continue;
        const std::string type = metadata.get<std::string>(PROPERTY_FIELD_TYPE, "");
        if (type != PROPERTY_TYPE_FLOAT && type != PROPERTY_TYPE_INT) continue;
        bool doubles = false;
        for (const std::string* field : {&PROPERTY_FIELD_DEFAULT_VALUE, &PROPERTY_FIELD_MIN_VALUE, &PROPERTY_FIELD_MAX_VALUE})
            if (metadata.hasKey(*field)) doubles = metadata.at(*field).is<double>();
        found.push_back({key, type == PROPERTY_TYPE_INT, limit(metadata, PROPERTY_FIELD_MIN_VALUE),
                         limit(metadata, PROPERTY_FIELD_MAX_VALUE), doubles});
    }
    return found;
}

// The bus lists hold the addresses of this object's own buses, so the buses are declared, and thus
// built, before them. setFormat runs in the body because it needs the node and the format lists
// ready.
BlockRunner::BlockRunner(const BuiltNode& row, uint32_t channels, uint32_t frames, uint32_t rate)
    : subject(row.create(row.type)), drive(row.drive), busChannels(channels), blockFrames(frames),
      input(channels, frames, rate), reference(channels, frames, rate), output(channels, frames, rate),
      inputs({&input, &reference}), outputs({&output}), inputFormats(std::vector<AudioBusFormat>(2)), outputFormats(std::vector<AudioBusFormat>(1)) {
    accepted = setFormat(channels, frames, rate);
}

// The reference dynamic_casts throw std::bad_cast when a row's drive does not fit its node, so a
// wrong row already fails in the constructor. A later call returns the node's answer but leaves
// accepted as construction set it.
bool BlockRunner::setFormat(uint32_t channels, uint32_t frames, uint32_t rate) {
    AudioBusFormat format{rate, channels, frames}, outputFormat = format;
    switch (drive) {
    case Drive::Processor:
        return dynamic_cast<SingleBusAudioProcessorNode&>(*subject).setBusFormat(format, outputFormat);
    case Drive::Source:
        return dynamic_cast<SingleBusAudioSourceNode&>(*subject).setBusFormat(outputFormat);
    case Drive::TwoInputProcessor:
        // Each call refills the lists made in the constructor, so nothing from an earlier offer
        // remains and no new list is needed.
        inputFormats[0] = inputFormats[1] = outputFormats[0] = format;
        return dynamic_cast<AudioProcessorNode&>(*subject).setBusFormats(inputFormats, outputFormats);
    case Drive::Sink:
        return dynamic_cast<SingleBusAudioSinkNode&>(*subject).setBusFormat(format);
    }
    return false;
}

// False means either an unknown key or a value the setter refused. The sweep ignores the result
// for "enabled", so a node without that switch can still be run.
bool BlockRunner::setProperty(const std::string& key, const TWAny& value) {
    if (!subject->getProperties().hasKey(key)) return false;
    return subject->setValue(key, value).isSuccess();
}

// The samples are read for every drive, so even a source needs a full input block. A sink does not
// write the output bus, so result then receives what that bus already holds.
void BlockRunner::runBlock(const float* samples, float* result, const float* farEnd) {
    if (farEnd == nullptr) farEnd = samples;
    for (uint32_t c = 0; c < busChannels; ++c) {
        float* in = input.getBuffer().getWritePointer(c);
        float* ref = reference.getBuffer().getWritePointer(c);
        for (uint32_t i = 0; i < blockFrames; ++i) {
            // Frame i of channel c sits at i * busChannels + c: with two channels, frame 3 of
            // channel 1 is sample 7.
            in[i] = samples[i * busChannels + c];
            ref[i] = farEnd[i * busChannels + c];
        }
    }
    // Unchecked casts are enough here, since the constructor's setFormat has already made the same
    // casts with a check.
    switch (drive) {
    case Drive::Processor:
        static_cast<SingleBusAudioProcessorNode&>(*subject).process(input, output);
        break;
    case Drive::Source:
        static_cast<SingleBusAudioSourceNode&>(*subject).produce(output);
        break;
    case Drive::TwoInputProcessor:
        static_cast<AudioProcessorNode&>(*subject).process(inputs, outputs);
        break;
    case Drive::Sink:
        static_cast<SingleBusAudioSinkNode&>(*subject).consume(input);
        break;
    }
    for (uint32_t c = 0; c < busChannels; ++c) {
        const float* out = output.getBuffer().getReadPointer(c);
        for (uint32_t i = 0; i < blockFrames; ++i) result[i * busChannels + c] = out[i];
    }
}

}  // namespace nodetest
