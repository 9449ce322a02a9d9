/*
 * Gives every node a process-wide unique id and keeps it listed in the object resolver from
 * construction to destruction, so that a node can be reached by its id alone. The single-bus
 * classes adapt the list-based bus calls to one bus: they check the list, then forward to the
 * overload that takes the bus or format itself. Sources pass 0 input buses to AudioNode and sinks
 * 0 output buses.
 */
#include "tonweave/Node.h"

#include <atomic>

#include "tonweave/SchemaFields.h"
#include "tonweave/TonweaveObjectResolver.h"

namespace tonweave {

namespace {
// fetch_add returns the count before the addition, hence the + 1: the first id is "node-1".
// Relaxed order is enough, as the ids only have to differ.
std::string nextNodeId() {
    static std::atomic<unsigned long> counter{0};
    return "node-" + std::to_string(counter.fetch_add(1, std::memory_order_relaxed) + 1);
}
}  // namespace

Node::Node() : TonweaveObject(nextNodeId()) {
    TonweaveObjectResolver::getInstance().registerObject(getId(), this);
}

// Passes `this` along with the id, so that the entry goes only if it still points to this node.
Node::~Node() { TonweaveObjectResolver::getInstance().unregisterObject(getId(), this); }

// A property wins over a configuration entry of the same key. An unknown key goes on to the base
// class, which returns the error.
Result<TWAny> Node::getValue(const std::string& key) {
    if (!getProperties().hasKey(key) && getConfiguration().hasKey(key))
        return getConfiguration().at(key).convert<TWAnyMap>().at(CONFIGURATION_FIELD_VALUE);
    return TonweaveObject::getValue(key);
}

// Checked here before the base class does it, so that the error can also carry the display name.
Result<TWAny> Node::callAction(const std::string& name, const TWAnyMap& parameters) {
    if (!getActions().hasKey(name))
        return Error{"Action '" + name + "' not found on node '" + getId() + "' (" + displayName + ")."};
    return TonweaveObject::callAction(name, parameters);
}

AudioNode::AudioNode(uint32_t numberOfInputBuses, uint32_t numberOfOutputBuses)
    : inputBuses(numberOfInputBuses), outputBuses(numberOfOutputBuses) {}
AudioNode::~AudioNode() = default;
std::string AudioNode::getDisplayName() const { return displayName; }
void AudioNode::onGraphStart() {}
void AudioNode::onGraphStop() {}

AudioProcessorNode::AudioProcessorNode(uint32_t numberOfInputBuses, uint32_t numberOfOutputBuses)
    : AudioNode(numberOfInputBuses, numberOfOutputBuses) {}
AudioProcessorNode::~AudioProcessorNode() = default;

SingleBusAudioProcessorNode::SingleBusAudioProcessorNode() : AudioProcessorNode(1, 1) {}
SingleBusAudioProcessorNode::~SingleBusAudioProcessorNode() = default;

// The counts are checked before anything is indexed: inputs[0] and outputs[0] need one entry each.
bool SingleBusAudioProcessorNode::setBusFormats(AudioBusFormatList& inputs, AudioBusFormatList& outputs) {
    if (inputs.size() != 1 || outputs.size() != 1) return false;
    return setBusFormat(inputs[0], outputs[0]);
}

bool SingleBusAudioProcessorNode::process(AudioBusList& inputs, AudioBusList& outputs) {
    AudioBus* input = inputs.getBus(0);
    AudioBus* output = outputs.getBus(0);
    if (input == nullptr || output == nullptr) return false;
    return process(*input, *output);
}

AudioSourceNode::AudioSourceNode(uint32_t numberOfOutputBuses) : AudioNode(0, numberOfOutputBuses) {}
AudioSourceNode::~AudioSourceNode() = default;

SingleBusAudioSourceNode::SingleBusAudioSourceNode() : AudioSourceNode(1) {}
SingleBusAudioSourceNode::~SingleBusAudioSourceNode() = default;

bool SingleBusAudioSourceNode::setBusFormats(AudioBusFormatList& outputs) {
    if (outputs.size() != 1) return false;
    return setBusFormat(outputs[0]);
}

// A missing bus is reported as false, and the single-bus overload is then not called.
bool SingleBusAudioSourceNode::produce(AudioBusList& outputs) {
    AudioBus* output = outputs.getBus(0);
    return output != nullptr && produce(*output);
}

AudioSinkNode::AudioSinkNode(uint32_t numberOfInputBuses) : AudioNode(numberOfInputBuses, 0) {}
AudioSinkNode::~AudioSinkNode() = default;

SingleBusAudioSinkNode::SingleBusAudioSinkNode() : AudioSinkNode(1) {}
SingleBusAudioSinkNode::~SingleBusAudioSinkNode() = default;

bool SingleBusAudioSinkNode::setBusFormats(AudioBusFormatList& inputs) {
    if (inputs.size() != 1) return false;
    return setBusFormat(inputs[0]);
}

bool SingleBusAudioSinkNode::consume(AudioBusList& inputs) {
    AudioBus* input = inputs.getBus(0);
    return input != nullptr && consume(*input);
}

}  // namespace tonweave
