#pragma once

// A chain of nodes run the way the host's audio graph runs them: formats agreed first, then
// every block through each node in turn. The whole chain runs on the calling thread.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "WavFile.h"
#include "tonweave/Node.h"
#include "tonweave/NodeFactory.h"

namespace tonweavehost {

// The largest block a node's scratch buffers hold.
constexpr uint32_t kMaxBlockFrames = 48000;
// A chain that starts with a player runs at most this many times faster than real time.
constexpr double kSourceSpeedup = 8.0;

// "Type" or "Fulgor.Type", then optionally ":key=value,key=value".
struct NodeStep {
    std::string type;
    std::vector<std::pair<std::string, std::string>> settings;
};

bool parseNodeStep(const std::string& text, NodeStep& step, std::string& error);

// The configuration map of a node: each value typed by its key's metadata ("boolean", "int",
// "float" (a double where the description's own values are doubles), "string"). Keys that the
// description does not list, read-only properties and unparsable values are errors.
bool buildConfiguration(const tonweave::NodeTypeInfo& info, const NodeStep& step, tonweave::TWAnyMap& configuration,
                        std::string& error);

class NodeChain {
public:
    // Creates every node through the factory. A creator's exception becomes the error text.
    bool build(tonweave::NodeFactory& factory, const std::vector<std::string>& specs, std::string& error);

    // True when the first node makes its own audio (the input may then be "-").
    bool startsWithSource() const;

    // Runs the audio through the chain in blocks and replaces it with the chain's output. A node's
    // second and further input buses (the echo canceller's far-end reference) carry `reference`
    // when given (same sample rate, any channel count; silence past its end), else silence.
    bool run(WavAudio& audio, uint32_t blockFrames, std::string& error, const WavAudio* reference = nullptr);

private:
    struct Entry {
        std::string name;  // fully qualified type, for messages
        std::shared_ptr<tonweave::Node> node;
    };
    std::vector<Entry> nodes;
};

}  // namespace tonweavehost
