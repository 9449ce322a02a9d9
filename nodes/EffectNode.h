#pragma once
// The frame that every effect node shares: one input and one output bus, the engine object,
// a 2 x 48000 scratch block, property registration from one table per node, configuration
// applied through the setters, the bus-format rules and the processing forms.
//
// Implementation notes
// - A node is a table of PropertyBinding rows plus its engine. Each row names the key, the
//   callable form and the node's own getter and setter; the frame builds the host callables,
//   registers them with the metadata of the node's type description, and applies the
//   configuration map through the setters in the table's order (an absent key keeps the
//   engine's value; a value of the wrong type raises the host's conversion exception, which
//   passes out of the constructor so that no node comes into being).
// - Setters store into the engine's public fields, which are relaxed atomics: control threads
//   may call them while the audio thread is inside process; the engine applies them at its next
//   block.
// - process runs every block through the engine in place in the interleaved scratch block,
//   built on the stack as host views over preallocated memory: no allocation, no locks. Blocks
//   longer than the scratch (48000 frames) are refused at setBusFormat; should one arrive
//   anyway, it passes through unprocessed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>

#include "foundation/AudioThreadMark.h"
#include "tonweave/AudioData.h"
#include "tonweave/Conversion.h"
#include "tonweave/Node.h"
#include "tonweave/NodeTypeInfo.h"
#include "tonweave/TWAny.h"

namespace tonweave::extensions::fulgor {

// Every node's scratch: one interleaved stereo block of this many frames.
inline constexpr uint32_t EFFECT_NODE_MAX_FRAMES = 48000;

// The two shapes of property callables: result (Result<TWAny>() / Result<void>(const TWAny&))
// and plain (TWAny() / void(const TWAny&)). Neither ever reports an error.
enum class PropertyForm { Result, Plain };

enum class BusRule {
    StereoOnly,         // exactly 2 channels and at least 64 frames
    StereoOnlySetsRate, // the same, and the engine takes the format's sample rate
    UpToStereo,         // 1 or 2 channels
    Matching,           // any pair the host matches
};

enum class ProcessForm {
    Stereo,             // channels 0 and 1 of the output; the engine rate from the input bus
    StereoFixedRate,    // the same, leaving the engine's rate alone (set by setBusFormat)
    MonoCapable,        // a mono bus feeds both sides; the engine rate from the output bus
};

// One property of a node: its key, callable form, and how the frame reads, writes and
// configures it through the node's accessors. Build rows with bindProperty.
template <typename NodeT>
struct PropertyBinding {
    const char* key;
    PropertyForm form;
    TWAny (*get)(const NodeT& node);                  // a TWAny of the property's type
    void (*set)(NodeT& node, const TWAny& value);     // converts strictly, then the setter
    // The configuration's value under the key (the current value when absent) through the setter.
    void (*configure)(NodeT& node, const TWAnyMap& configuration, const char* key);
};

namespace detail {  // nothing outside the effect-node frame uses these

template <typename>
struct SetterArgument;
template <typename C, typename A>
struct SetterArgument<void (C::*)(A)> {
    using type = std::remove_cvref_t<A>;
};

}  // namespace detail

// A row for the property `key` of value type Value (bool, float or int) with the node's getter
// and setter. The getter's answer is converted to Value (the bitcrusher's "bits" getter answers
// a float that the callable truncates); the value goes to the setter converted to its
// parameter type (the filter's "type" setter takes an enumeration).
template <typename NodeT, typename Value, auto Getter, auto Setter>
constexpr PropertyBinding<NodeT> bindProperty(const char* key, PropertyForm form) {
    using Argument = typename detail::SetterArgument<decltype(Setter)>::type;
    return {
        key,
        form,
        [](const NodeT& node) { return TWAny(static_cast<Value>((node.*Getter)())); },
        [](NodeT& node, const TWAny& value) {
            (node.*Setter)(static_cast<Argument>(value.convert<Value>()));
        },
        [](NodeT& node, const TWAnyMap& config, const char* propertyKey) {
            const auto current = static_cast<Value>((node.*Getter)());
            (node.*Setter)(static_cast<Argument>(config.get<Value>(propertyKey, current)));
        },
    };
}

// Registers every row of `table` on `self` (setter, then getter, then the metadata of a fresh
// type description) through registerOne(key, metadata, getter, setter), and then applies the
// configuration through the setters in the same order. Raises what TWAnyMap::get raises for a
// value of the wrong type. Shared by every node that describes its properties with a table.
template <typename NodeT, typename RegisterOne>
void registerPropertyTable(NodeT& self, std::span<const PropertyBinding<NodeT>> table, const TWAnyMap& config,
                           RegisterOne registerOne) {
    for (const PropertyBinding<NodeT>& row : table) {
        TWAny setter, getter;
        if (row.form == PropertyForm::Result) {
            setter = TWAny::ResultSetter([&self, set = row.set](const TWAny& value) -> Result<void> {
                set(self, value);
                return {};
            });
            getter = TWAny::ResultGetter([&self, get = row.get]() -> Result<TWAny> { return get(self); });
        } else {
            setter = TWAny::PlainSetter([&self, set = row.set](const TWAny& value) { set(self, value); });
            getter = TWAny::PlainGetter([&self, get = row.get]() { return get(self); });
        }
        const TWAnyMap metadata = NodeT::getNodeTypeInfo().getProperty(row.key);
        registerOne(row.key, metadata, getter, setter);
    }
    for (const PropertyBinding<NodeT>& row : table) row.configure(self, config, row.key);
}

// The same over the node's own table, NodeT::properties.
template <typename NodeT, typename RegisterOne>
void registerPropertyTable(NodeT& self, const TWAnyMap& config, RegisterOne registerOne) {
    registerPropertyTable(self, std::span<const PropertyBinding<NodeT>>(NodeT::properties), config, registerOne);
}

// The bus-format rule of an effect node: whether it takes this pair of formats (the rule that
// sets the engine's rate sets it here).
template <typename Engine>
bool acceptEffectBusFormat(BusRule busRule, Engine& engine, AudioBusFormat& input, AudioBusFormat& output) {
    Fulgor::markAudioThread();
    if (!AudioBusFormat::matchBusFormats(input, output)) return false;
    const uint32_t channels = input.getNumberOfChannels();
    // No rule accepts an empty bus or a block larger than the scratch.
    if (channels == 0 || input.getNumberOfFrames() > EFFECT_NODE_MAX_FRAMES) return false;
    switch (busRule) {
    case BusRule::StereoOnly:
        return channels == 2 && input.getNumberOfFrames() > 63;
    case BusRule::StereoOnlySetsRate:
        if (channels != 2 || input.getNumberOfFrames() <= 63) return false;
        engine.samplerate = input.getSampleRate();
        return true;
    case BusRule::UpToStereo:
        return channels <= 2;
    case BusRule::Matching:
        return true;
    }
    return false;
}

// One block of an effect node through its engine, in place in the interleaved scratch block of
// EFFECT_NODE_MAX_FRAMES frames; channelPointers is the node's pair of output channel pointers.
// No allocation, no locks. Always true: a switched-off engine leaves the scratch untouched, so
// the output bus keeps its copy of the input.
template <typename Engine>
bool processEffectBlock(ProcessForm processForm, Engine& engine, float* scratch, float* (&channelPointers)[2],
                        AudioBus& input, AudioBus& output) {
    Fulgor::markAudioThread();
    AudioBuffer<float>& out = output.getBuffer();
    const uint32_t frames = out.getNumberOfFrames();
    if (processForm == ProcessForm::Stereo) engine.samplerate = input.getBuffer().getSampleRate();
    output.copyFrom(input);
    if (frames > EFFECT_NODE_MAX_FRAMES || out.getNumberOfChannels() == 0) return true;
    AudioBuffer<float> interleaved(2, frames, out.getSampleRate(), scratch);
    if (processForm == ProcessForm::MonoCapable) {
        engine.samplerate = out.getSampleRate();
        channelPointers[0] = out.getWritePointer(0);
        channelPointers[1] = out.isMono() ? out.getWritePointer(0) : out.getWritePointer(1);
        AudioBuffer<float> planar(2, frames, false, out.getSampleRate(), channelPointers);
        interleave(planar, interleaved);
        engine.process(scratch, scratch, frames);
        deinterleave(interleaved, planar);
    } else {
        if (out.getNumberOfChannels() < 2) return true; // refused by the bus rule
        interleave(out, interleaved);
        engine.process(scratch, scratch, frames);
        deinterleave(interleaved, out);
    }
    return true;
}

// The shared frame. NodeT derives from EffectNode<NodeT, Engine> and provides a static
// getNodeTypeInfo() and a static `properties` table (std::span of PropertyBinding rows).
template <typename NodeT, typename Engine>
class EffectNode : public SingleBusAudioProcessorNode {
public:
    // Audio thread (acceptEffectBusFormat).
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override {
        return acceptEffectBusFormat(busRule, *engine, input, output);
    }

    // Audio thread; no allocation, no locks (processEffectBlock). Always true.
    bool process(AudioBus& input, AudioBus& output) override {
        return processEffectBlock(processForm, *engine, scratch.getBuffer(), channelPointers, input, output);
    }

    std::unique_ptr<Engine> engine;
    buffer::AudioData<float> scratch{2, EFFECT_NODE_MAX_FRAMES};
    float* channelPointers[2] = {nullptr, nullptr};

protected:
    EffectNode(std::unique_ptr<Engine> effect, BusRule rule, ProcessForm form)
        : engine(std::move(effect)), busRule(rule), processForm(form) {}

    // Registers every row of the table and applies the configuration (registerPropertyTable).
    void registerAndConfigure(const TWAnyMap& config) {
        registerPropertyTable(static_cast<NodeT&>(*this), config,
                              [this](const char* key, const TWAnyMap& metadata, const TWAny& getter,
                                     const TWAny& setter) { registerProperty(key, metadata, getter, setter); });
    }

private:
    BusRule busRule;
    ProcessForm processForm;
};

}  // namespace tonweave::extensions::fulgor
