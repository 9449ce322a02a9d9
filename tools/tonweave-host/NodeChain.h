#pragma once

// A chain of nodes run the way the host's audio graph runs them: formats agreed first, then
// every block through each node in turn. The whole chain runs on the calling thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FrameStream.h"
#include "tonweave/Node.h"
#include "tonweave/NodeFactory.h"

namespace tonweavehost {

// The largest block a node's scratch buffers hold.
constexpr uint32_t kMaxBlockFrames = 48000;
// A chain that starts with a player runs its blocks evenly at this many times real time; one that
// falls more than kPaceSlack behind that pace goes on from where it is.
constexpr double kSourceSpeedup = 8.0;
constexpr std::chrono::milliseconds kPaceSlack{5};

// key=value texts, in the order given.
using Settings = std::vector<std::pair<std::string, std::string>>;

// "Type" or "Fulgor.Type", then optionally ":key=value,key=value".
struct NodeStep {
    std::string type;
    Settings settings;
};

bool parseNodeStep(const std::string& text, NodeStep& step, std::string& error);

// A setting's text as the value that its metadata's "type" names: "boolean", "int", "float" (a
// double where the metadata's own values are doubles) or "string". False with a message naming
// `owner` when the text does not parse or the type is none of these.
bool typedValue(const std::string& owner, const tonweave::TWAnyMap& metadata, const std::string& key,
                const std::string& text, tonweave::TWAny& value, std::string& error);

// The creation map of a node: the settings whose keys the description lists as configuration
// entries, typed by their metadata. Every other setting goes to `properties`, in its order, to be
// set after creation (applyProperties).
bool buildConfiguration(const tonweave::NodeTypeInfo& info, const NodeStep& step, tonweave::TWAnyMap& configuration,
                        Settings& properties, std::string& error);

// Sets each property through the node's property interface, typed by the metadata the node
// registered for it, in order. Stops with a message naming `owner` at a key the node has no
// property for, a read-only property, a text that does not parse, or a value the node refuses.
bool applyProperties(tonweave::Node& node, const std::string& owner, const Settings& properties, std::string& error);

// The shape of a run: the buses every node is given, before the first block.
struct ChainFormat {
    uint32_t sampleRate = 0;
    uint32_t channels = 0;           // of the chain's input and output
    uint32_t blockFrames = 0;        // the largest block, 1 to kMaxBlockFrames
    uint32_t referenceChannels = 0;  // of a node's second and further inputs; 0: as `channels`
};

class NodeChain {
public:
    // Creates every node through the factory with its configuration entries, then sets its
    // properties (buildConfiguration, applyProperties). A creator's exception becomes the error
    // text.
    bool build(tonweave::NodeFactory& factory, const std::vector<std::string>& specs, std::string& error);

    // True when the first node makes its own audio (the input may then be "-").
    bool startsWithSource() const;

    // Agrees the bus formats with every node in chain order, the way the host does before its
    // first block. On failure returns false with a message naming the node.
    bool prepare(const ChainFormat& format, std::string& error);

    // After prepare(): runs `frames` frames through the chain a block at a time, reading each
    // block from `input` (silence when null) and writing the chain's output to `output`. A
    // node's second and further input buses (the echo canceller's far-end reference) carry
    // `reference` when given (the prepared reference channels; it gives silence past its end),
    // else silence. A chain that starts with a player runs at most kSourceSpeedup times faster
    // than real time. Stops with the error of a failed read or write.
    bool run(FrameSource* input, FrameSink& output, uint64_t frames, std::string& error,
             FrameSource* reference = nullptr);

private:
    struct Entry {
        std::string name;  // fully qualified type, for messages
        std::shared_ptr<tonweave::Node> node;
    };
    void processBlock(tonweave::AudioBus*& in, tonweave::AudioBus*& out, tonweave::AudioBus& extra);
    bool runBlocks(FrameSource* input, FrameSink& output, uint64_t frames, std::string& error, FrameSource* reference);

    std::vector<Entry> nodes;
    ChainFormat prepared;
    bool hasSecondInputs = false;  // some node reads the reference bus
};

}  // namespace tonweavehost
