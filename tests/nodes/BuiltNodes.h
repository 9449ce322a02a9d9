#pragma once
// Every node type that handles audio today, in one table, for the tests that must cover them all
// (the real-time contract, the property sweep), and a runner that drives one node block by block
// the way the host does. A node built later joins with one row of `builtNodes`.
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "tonweave/AudioBus.h"
#include "tonweave/Node.h"

namespace nodetest {

using namespace tonweave;

// How the host drives a node once per block.
enum class Drive {
    Processor,          // SingleBusAudioProcessorNode::process(input, output)
    Source,             // SingleBusAudioSourceNode::produce(output)
    TwoInputProcessor,  // AudioProcessorNode::process({input, reference}, {output})
    Sink,               // SingleBusAudioSinkNode::consume(input); the output stays silent
};

struct BuiltNode {
    const char* type;                                    // without the "Fulgor." prefix
    std::shared_ptr<Node> (*create)(const char* type);   // byFactory or a node's own constructor
    Drive drive;
    bool isEffect;                                       // an effect node: its properties are swept
};

std::shared_ptr<Node> byFactory(const char* type);

// Names the row in test output.
inline void PrintTo(const BuiltNode& row, std::ostream* out) { *out << row.type; }

std::span<const BuiltNode> builtNodes();

// The node's numeric properties that a host may set: key and the type the node reads.
struct NumericProperty {
    std::string key;
    bool isInt;
    double min, max;  // NaN when the description gives no limit
    bool isDouble;    // a "float" whose description gives its values as doubles (the players')

    // The value in the type the node's setter converts.
    TWAny valueOf(double value) const {
        if (isInt) return TWAny(static_cast<int>(value));
        if (isDouble) return TWAny(value);
        return TWAny(static_cast<float>(value));
    }
};
std::vector<NumericProperty> numericProperties(Node& node);

// Owns the node and its buses for one format. Construction and setProperty run on the "control"
// side and may allocate; runBlock is the audio side and allocates nothing itself.
class BlockRunner {
public:
    BlockRunner(const BuiltNode& row, uint32_t channels, uint32_t frames, uint32_t rate);

    bool formatAccepted() const { return accepted; }
    Node& node() { return *subject; }
    uint32_t frames() const { return blockFrames; }
    uint32_t channels() const { return busChannels; }

    // Offers the node another format for its buses (the buses keep theirs); its answer. Makes no
    // allocation of its own.
    bool setFormat(uint32_t channels, uint32_t frames, uint32_t rate);

    // Sets a property through the host's setter; false when the node has no such property.
    bool setProperty(const std::string& key, const TWAny& value);

    // One block: `input` and `output` hold channels x frames interleaved samples. A node with a
    // second input (the canceller's far end) takes `reference` there, laid out alike; null gives
    // it the input.
    void runBlock(const float* input, float* output, const float* reference = nullptr);

private:
    std::shared_ptr<Node> subject;
    Drive drive;
    uint32_t busChannels, blockFrames;
    AudioBus input, reference, output;
    AudioBusList inputs, outputs;
    AudioBusFormatList inputFormats, outputFormats;  // made once: offering formats allocates nothing
    bool accepted = false;
};

}  // namespace nodetest
