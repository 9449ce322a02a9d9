#pragma once

// Node base classes. The host creates nodes through an extension's NodeFactory, agrees bus
// formats with them on its audio thread and then, once per block, calls process (processors),
// produce (sources) or consume (sinks). Control threads call properties and actions meanwhile.
//
// Every node gets a unique id ("node-1", "node-2", ...) and is known to the
// TonweaveObjectResolver under it for as long as it lives.

#include <cstdint>
#include <string>

#include "tonweave/AudioBus.h"
#include "tonweave/TonweaveObject.h"
#include "tonweave/Visibility.h"

namespace tonweave {

// Overrides slot 3 (getValue answers configuration values too) and slot 4 (callAction names
// the node in its errors).
class TONWEAVE_API Node : public TonweaveObject {
public:
    Node();
    ~Node() override;

    Result<TWAny> getValue(const std::string& key) override;
    Result<TWAny> callAction(const std::string& name, const TWAnyMap& parameters) override;

    // The host names the node after its type's display name when it creates it.
    void setDisplayName(const std::string& name) { displayName = name; }

protected:
    std::string displayName;
};

// Slots 5 getDisplayName, 6 onGraphStart, 7 onGraphStop (both do nothing by default).
class TONWEAVE_API AudioNode : public Node {
public:
    AudioNode(uint32_t numberOfInputBuses, uint32_t numberOfOutputBuses);
    ~AudioNode() override;

    virtual std::string getDisplayName() const;
    virtual void onGraphStart();
    virtual void onGraphStop();

    uint32_t getNumberOfInputBuses() const { return inputBuses; }
    uint32_t getNumberOfOutputBuses() const { return outputBuses; }

private:
    uint32_t inputBuses;
    uint32_t outputBuses;
};

// Slots 8 setBusFormats, 9 process, over all input and output buses.
class TONWEAVE_API AudioProcessorNode : public AudioNode {
public:
    AudioProcessorNode(uint32_t numberOfInputBuses, uint32_t numberOfOutputBuses);
    ~AudioProcessorNode() override;

    // Audio thread, before the first block and whenever formats change; false refuses them.
    virtual bool setBusFormats(AudioBusFormatList& inputs, AudioBusFormatList& outputs) = 0;
    // Audio thread, once per block.
    virtual bool process(AudioBusList& inputs, AudioBusList& outputs) = 0;
};

// One input and one output bus: slots 8 and 9 forward to 10 setBusFormat and 11 process.
class TONWEAVE_API SingleBusAudioProcessorNode : public AudioProcessorNode {
public:
    SingleBusAudioProcessorNode();
    ~SingleBusAudioProcessorNode() override;

    bool setBusFormats(AudioBusFormatList& inputs, AudioBusFormatList& outputs) override;
    bool process(AudioBusList& inputs, AudioBusList& outputs) override;
    virtual bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) = 0;
    virtual bool process(AudioBus& input, AudioBus& output) = 0;
};

// No input bus: slots 8 setBusFormats and 9 produce over the output buses.
class TONWEAVE_API AudioSourceNode : public AudioNode {
public:
    explicit AudioSourceNode(uint32_t numberOfOutputBuses);
    ~AudioSourceNode() override;

    virtual bool setBusFormats(AudioBusFormatList& outputs) = 0;
    virtual bool produce(AudioBusList& outputs) = 0;
};

// One output bus: slots 8 and 9 forward to 10 setBusFormat and 11 produce.
class TONWEAVE_API SingleBusAudioSourceNode : public AudioSourceNode {
public:
    SingleBusAudioSourceNode();
    ~SingleBusAudioSourceNode() override;

    bool setBusFormats(AudioBusFormatList& outputs) override;
    bool produce(AudioBusList& outputs) override;
    virtual bool setBusFormat(AudioBusFormat& output) = 0;
    virtual bool produce(AudioBus& output) = 0;
};

// No output bus: slots 8 setBusFormats and 9 consume over the input buses.
class TONWEAVE_API AudioSinkNode : public AudioNode {
public:
    explicit AudioSinkNode(uint32_t numberOfInputBuses);
    ~AudioSinkNode() override;

    virtual bool setBusFormats(AudioBusFormatList& inputs) = 0;
    virtual bool consume(AudioBusList& inputs) = 0;
};

// One input bus: slots 8 and 9 forward to 10 setBusFormat and 11 consume.
class TONWEAVE_API SingleBusAudioSinkNode : public AudioSinkNode {
public:
    SingleBusAudioSinkNode();
    ~SingleBusAudioSinkNode() override;

    bool setBusFormats(AudioBusFormatList& inputs) override;
    bool consume(AudioBusList& inputs) override;
    virtual bool setBusFormat(AudioBusFormat& input) = 0;
    virtual bool consume(AudioBus& input) = 0;
};

}  // namespace tonweave
