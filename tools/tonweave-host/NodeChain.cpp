/*
 * Builds a chain of nodes from text specs and drives audio through it block by block. The calls go
 * in order: build() creates and sets up the nodes, prepare() agrees one bus format with all of
 * them, and run() starts them, moves the blocks and stops them. Setting values arrive as text and
 * are typed by the metadata of the node type or node; what belongs to creation goes into the
 * configuration map, the rest through the property setters. Failures come back as false with a
 * message in `error`.
 */
#include "NodeChain.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <thread>

#include "tonweave/SchemaFields.h"

namespace tonweavehost {

using namespace tonweave;

namespace {

// Matches these lowercase words exactly; any other text fails and leaves `value` as it was.
bool parseBool(const std::string& text, bool& value) {
    if (text == "true" || text == "1" || text == "yes" || text == "on") value = true;
    else if (text == "false" || text == "0" || text == "no" || text == "off") value = false;
    else return false;
    return true;
}

// Takes the whole text or nothing: for "12x" the end pointer stops at the x and the parse fails.
bool parseInt(const std::string& text, int& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // Where long has 64 bits, 3000000000 parses without ERANGE, so the int range needs its own
    // test before the cast.
    if (*end != '\0' || errno == ERANGE || parsed < -2147483647L - 1 || parsed > 2147483647L) return false;
    value = int(parsed);
    return true;
}

// Fails on empty text, on trailing characters and on a result out of double's range. `value` is
// written even then, so the return value decides.
bool parseDouble(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return *end == '\0' && errno != ERANGE;
}

// The player types describe their float values as doubles and read them as doubles.
bool floatsAreDoubles(const TWAnyMap& entry) {
    // The first of the three fields present decides, even if a later one has another type; with
    // none of them the value is set as a float.
    for (const std::string* field : {&PROPERTY_FIELD_DEFAULT_VALUE, &PROPERTY_FIELD_MIN_VALUE, &PROPERTY_FIELD_MAX_VALUE})
        if (entry.hasKey(*field)) return entry.at(*field).is<double>();
    return false;
}

std::string describeFormat(const AudioBusFormat& format) {
    return std::to_string(format.sampleRate) + " Hz, " + std::to_string(format.numberOfChannels) + " channels, " +
           std::to_string(format.numberOfFrames) + " frames";
}

}  // namespace

// Splits at the first colon, then at commas, then at each pair's first equals sign. A value may
// therefore hold colons and equals signs but no comma; "key=" gives an empty value.
bool parseNodeStep(const std::string& text, NodeStep& step, std::string& error) {
    const std::size_t colon = text.find(':');
    step.type = text.substr(0, colon);
    step.settings.clear();
    if (step.type.empty()) {
        error = "empty node type in '" + text + "'";
        return false;
    }
    if (colon == std::string::npos) return true;
    std::size_t start = colon + 1;
    // With "Echo:bpm=120" (12 characters), start is 5, the missing comma counts as 12, and start
    // becomes 13, which ends the loop. The `<=` lets an empty last pair in, so "Echo:" and a
    // trailing comma are reported as errors.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string pair = text.substr(start, comma - start);
        const std::size_t equals = pair.find('=');
        if (equals == std::string::npos || equals == 0) {
            error = "expected key=value in '" + text + "', found '" + pair + "'";
            return false;
        }
        step.settings.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
        start = comma + 1;
    }
    return true;
}

// Converts the text to the type the metadata names, so configuration entries and properties share
// the same parsing and messages. On a failed parse `value` may already hold a placeholder, so
// callers must check the result before using it.
bool typedValue(const std::string& owner, const TWAnyMap& metadata, const std::string& key, const std::string& text,
                TWAny& value, std::string& error) {
    const std::string type = metadata.get<std::string>(PROPERTY_FIELD_TYPE, "");
    bool ok = true;
    if (type == PROPERTY_TYPE_BOOLEAN) {
        bool parsed = false;
        ok = parseBool(text, parsed);
        value = TWAny(parsed);
    } else if (type == PROPERTY_TYPE_INT) {
        int parsed = 0;
        ok = parseInt(text, parsed);
        value = TWAny(parsed);
    } else if (type == PROPERTY_TYPE_FLOAT) {
        double parsed = 0;
        ok = parseDouble(text, parsed);
        value = floatsAreDoubles(metadata) ? TWAny(parsed) : TWAny(float(parsed));
    } else if (type == PROPERTY_TYPE_STRING) {
        value = TWAny(text);
    } else {
        error = owner + ": '" + key + "' has type '" + type + "', which the tool cannot set";
        return false;
    }
    if (!ok) error = owner + ": '" + text + "' is not a valid " + type + " for '" + key + "'";
    return ok;
}

// Sorts the settings by the type's description: listed keys are typed into the creation map,
// others go to `properties` unjudged. Unknown keys are only reported later, by applyProperties(),
// once the node exists and can show what it registered.
bool buildConfiguration(const NodeTypeInfo& info, const NodeStep& step, TWAnyMap& configuration, Settings& properties,
                        std::string& error) {
    for (const auto& [key, text] : step.settings) {
        if (!info.configuration.hasKey(key)) {
            properties.emplace_back(key, text);
            continue;
        }
        TWAny value;
        if (!typedValue(info.getFQTypeName(), info.getConfiguration(key), key, text, value, error)) return false;
        configuration.set(key, value);
    }
    return true;
}

namespace {

// One property through the node's setter; a refusal, or an exception of the setter, is the error.
bool setProperty(Node& node, const std::string& owner, const std::string& key, const std::string& text,
                 const TWAny& value, std::string& error) {
    // Both ways a setter can say no end in the same message, so a throwing node does not end the
    // tool.
    std::string refusal;
    try {
        const Result<void> set = node.setValue(key, value);
        if (!set.isError()) return true;
        refusal = set.errorMessage();
    } catch (const std::exception& exception) {
        refusal = exception.what();
    }
    error = owner + " refused " + key + "=" + text + ": " + refusal;
    return false;
}

}  // namespace

// Sets the properties in the order given and stops at the first failure; those set before it stay
// set.
bool applyProperties(Node& node, const std::string& owner, const Settings& properties, std::string& error) {
    const TWAnyMap& registered = node.getProperties();
    for (const auto& [key, text] : properties) {
        if (!registered.hasKey(key)) {
            error = owner + " has no property or configuration entry '" + key + "'";
            return false;
        }
        // The metadata comes from the node itself, not from its type's description, so the node's
        // own registrations decide type and access.
        const TWAnyMap metadata = registered.at(key).convert<TWAnyMap>();
        if (metadata.get<bool>(PROPERTY_FIELD_READ_ONLY, false)) {
            error = owner + ": property '" + key + "' is read-only";
            return false;
        }
        TWAny value;
        if (!typedValue(owner, metadata, key, text, value, error)) return false;
        if (!setProperty(node, owner, key, text, value, error)) return false;
    }
    return true;
}

namespace {

// Gives a node or null, and with null always a message, whether the factory threw or returned
// nothing. The factory is asked by the type name without its prefix.
std::shared_ptr<Node> createNode(NodeFactory& factory, const NodeTypeInfo& info, const TWAnyMap& configuration,
                                 std::string& error) {
    std::shared_ptr<Node> node;
    try {
        node = factory.createNode(info.type, configuration);
    } catch (const std::exception& exception) {
        error = "cannot create " + info.getFQTypeName() + ": " + exception.what();
        return nullptr;
    }
    if (!node) error = "the factory did not create " + info.getFQTypeName();
    return node;
}

// A type may take configuration entries of the type it derives from that its own description
// does not list (the quantized player takes the advanced player's "path"); the node shows them
// by registering them. Moves such settings into the creation map, typed by the node's metadata;
// `moved` tells whether there were any.
bool moveRegisteredConfiguration(const Node& node, const std::string& owner, TWAnyMap& configuration,
                                 Settings& properties, bool& moved, std::string& error) {
    moved = false;
    const TWAnyMap& registered = node.getConfiguration();
    // The iterator advances either by hand or through erase(), which returns the next element.
    // `key` and `text` refer into the current element, so they must not be used after the erase.
    for (auto setting = properties.begin(); setting != properties.end();) {
        const auto& [key, text] = *setting;
        // A key that is also a property stays one, so that it goes through the setter and causes
        // no second creation.
        if (node.getProperties().hasKey(key) || !registered.hasKey(key)) {
            ++setting;
            continue;
        }
        TWAny value;
        if (!typedValue(owner, registered.at(key).convert<TWAnyMap>(), key, text, value, error)) return false;
        configuration.set(key, value);
        setting = properties.erase(setting);
        moved = true;
    }
    return true;
}

}  // namespace

// Makes and sets up one node per spec and appends it only when all its settings were accepted.
// Nodes from earlier specs stay in the chain when a later one fails.
bool NodeChain::build(NodeFactory& factory, const std::vector<std::string>& specs, std::string& error) {
    const std::vector<NodeTypeInfo> types = factory.getNodeTypes();
    const std::string prefix = factory.getNodeTypePrefix() + ".";
    for (const std::string& text : specs) {
        NodeStep step;
        if (!parseNodeStep(text, step, error)) return false;
        // The type may be given with or without the factory's prefix; it is cut off here because
        // the descriptions are compared by their bare type.
        const std::string type = step.type.compare(0, prefix.size(), prefix) == 0 ? step.type.substr(prefix.size()) : step.type;
        const auto info = std::find_if(types.begin(), types.end(), [&](const NodeTypeInfo& t) { return t.type == type; });
        if (info == types.end()) {
            error = "unknown node type '" + step.type + "' (see 'tonweave-host list')";
            return false;
        }
        const std::string name = info->getFQTypeName();
        TWAnyMap configuration;
        Settings properties;
        if (!buildConfiguration(*info, step, configuration, properties, error)) return false;
        std::shared_ptr<Node> node = createNode(factory, *info, configuration, error);
        if (!node) return false;
        bool moved = false;
        if (!moveRegisteredConfiguration(*node, name, configuration, properties, moved, error)) return false;
        // Configuration is handed over at creation, so the moved entries need a new node. The
        // properties are applied after this, to the node that stays.
        if (moved) {
            node.reset();  // the first one goes before its replacement is made
            node = createNode(factory, *info, configuration, error);
            if (!node) return false;
        }
        if (!applyProperties(*node, name, properties, error)) return false;
        nodes.push_back(Entry{name, node});
    }
    return true;
}

// False for an empty chain. Looking at the front is enough, since prepare() refuses a source
// anywhere else.
bool NodeChain::startsWithSource() const {
    return !nodes.empty() && dynamic_cast<AudioSourceNode*>(nodes.front().node.get()) != nullptr;
}

// Offers each node its bus formats and stops at the first refusal. The former agreement is dropped
// at the start and the new one stored only after the last node accepted, so a half-agreed chain is
// not recorded as ready.
bool NodeChain::prepare(const ChainFormat& chainFormat, std::string& error) {
    prepared = ChainFormat{};
    hasSecondInputs = false;
    const uint32_t blockFrames = chainFormat.blockFrames;
    if (blockFrames == 0 || blockFrames > kMaxBlockFrames) {
        error = "block size " + std::to_string(blockFrames) + " is outside 1 to " + std::to_string(kMaxBlockFrames) + " frames";
        return false;
    }
    const AudioBusFormat format{chainFormat.sampleRate, chainFormat.channels, blockFrames};
    // Zero reference channels means as many as the chain has. A stereo chain with a mono reference
    // gives first inputs of 2 channels and further inputs of 1.
    const uint32_t extraChannels = chainFormat.referenceChannels ? chainFormat.referenceChannels : chainFormat.channels;
    const AudioBusFormat extraFormat{chainFormat.sampleRate, extraChannels, blockFrames};

    for (std::size_t i = 0; i < nodes.size(); ++i) {
        Entry& entry = nodes[i];
        auto* audioNode = dynamic_cast<AudioNode*>(entry.node.get());
        bool accepted = false;
        if (auto* processor = dynamic_cast<AudioProcessorNode*>(entry.node.get())) {
            // Every input starts with the extra format, then the first gets the chain's own; the
            // size test covers a processor without input buses.
            AudioBusFormatList inputs(std::vector<AudioBusFormat>(audioNode->getNumberOfInputBuses(), extraFormat));
            if (inputs.size() > 0) inputs[0] = format;
            AudioBusFormatList outputs(std::vector<AudioBusFormat>(audioNode->getNumberOfOutputBuses(), format));
            accepted = processor->setBusFormats(inputs, outputs);
            hasSecondInputs = hasSecondInputs || inputs.size() > 1;
        } else if (auto* source = dynamic_cast<AudioSourceNode*>(entry.node.get())) {
            // Further along, a source would write over the audio the nodes before it had made.
            if (i != 0) {
                error = entry.name + " makes its own audio and can only start a chain";
                return false;
            }
            AudioBusFormatList outputs(std::vector<AudioBusFormat>(audioNode->getNumberOfOutputBuses(), format));
            accepted = source->setBusFormats(outputs);
        } else if (auto* sink = dynamic_cast<AudioSinkNode*>(entry.node.get())) {
            AudioBusFormatList inputs(std::vector<AudioBusFormat>(audioNode->getNumberOfInputBuses(), format));
            accepted = sink->setBusFormats(inputs);
        } else {
            error = entry.name + " is not an audio node";
            return false;
        }
        if (!accepted) {
            error = entry.name + " refused the bus format (" + describeFormat(format) + ")";
            return false;
        }
    }
    prepared = chainFormat;
    // Stores the count actually used, so runBlocks() can size the extra bus without repeating the
    // zero rule.
    prepared.referenceChannels = extraChannels;
    return true;
}

// Needs a successful prepare(). A null `input` or `reference` stands for silence. The nodes get
// their stop call even when a read or write ended the run early.
bool NodeChain::run(FrameSource* input, FrameSink& output, uint64_t frames, std::string& error, FrameSource* reference) {
    if (prepared.blockFrames == 0) {
        error = "the chain's bus formats are not agreed";
        return false;
    }
    // The reference cast would throw for a node of another kind, but prepare() has already refused
    // those.
    for (Entry& entry : nodes) dynamic_cast<AudioNode&>(*entry.node).onGraphStart();
    const bool completed = runBlocks(input, output, frames, error, reference);
    for (Entry& entry : nodes) dynamic_cast<AudioNode&>(*entry.node).onGraphStop();
    return completed;
}

namespace {

// Holds a run to `framesPerSecond`: waits until each block is due. A run that fell behind (a
// loaded machine) goes on from where it is rather than catching up in a burst.
class SteadyPace {
public:
    // `rate` is in frames per second and counts from construction, so the object should be made
    // just before the first block.
    explicit SteadyPace(double framesPerSecond) : rate(framesPerSecond) {}

    void waitFor(uint64_t frames) {
        // Each due time is reckoned from the baseline, not from the last block, so sleep errors do
        // not add up. At a rate of 96000, frame 4800 is due 50 ms after a start at frame 0.
        const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(double(frames - startFrames) / rate));
        const auto now = Clock::now();
        if (due > now) {
            std::this_thread::sleep_until(due);
        } else if (now - due > kPaceSlack) {
            // Only a delay beyond the slack moves the baseline to here; a smaller one leaves it,
            // and the next blocks make up the time.
            start = now;
            startFrames = frames;
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    double rate;
    // `start` and `startFrames` form one baseline and must change together: frame `startFrames`
    // was due at `start`.
    Clock::time_point start = Clock::now();
    uint64_t startFrames = 0;
};

}  // namespace

// Runs one block through every node. The block starts in `in` and ends there: each processor
// writes `out` (what it leaves untouched passes through), then the two trade places.
void NodeChain::processBlock(AudioBus*& in, AudioBus*& out, AudioBus& extra) {
    // The pointers are taken by reference, so the caller sees the swaps: after an odd number of
    // processors `in` names the other bus.
    for (Entry& entry : nodes) {
        auto* audioNode = dynamic_cast<AudioNode*>(entry.node.get());
        if (auto* processor = dynamic_cast<AudioProcessorNode*>(entry.node.get())) {
            AudioBusList inputs({in});
            // All further inputs share the one extra bus, so each hears the same reference or
            // silence.
            for (uint32_t b = 1; b < audioNode->getNumberOfInputBuses(); ++b) inputs.add(&extra);
            AudioBusList outputs({out});
            out->copyFrom(*in);
            processor->process(inputs, outputs);
            std::swap(in, out);
        } else if (auto* source = dynamic_cast<AudioSourceNode*>(entry.node.get())) {
            // A source fills the current bus directly, so no swap follows.
            AudioBusList outputs({in});
            source->produce(outputs);
        } else if (auto* sink = dynamic_cast<AudioSinkNode*>(entry.node.get())) {
            // A sink only reads the block, which then goes on to the next node and to the output.
            AudioBusList inputs({in});
            sink->consume(inputs);
        }
    }
}

// Per block: wait if paced, size the buses, fill the second inputs and the first, run the nodes,
// write the result. A failed read or write ends the run at once with its message.
bool NodeChain::runBlocks(FrameSource* input, FrameSink& output, uint64_t total, std::string& error,
                          FrameSource* reference) {
    const uint32_t blockFrames = prepared.blockFrames, rate = prepared.sampleRate;
    AudioBus current(prepared.channels, blockFrames, rate);
    AudioBus next(prepared.channels, blockFrames, rate);
    AudioBus extra(prepared.referenceChannels, blockFrames, rate);  // second inputs
    AudioBus* in = &current;
    AudioBus* out = &next;
    SteadyPace pace(rate * kSourceSpeedup);
    // Chains fed from a FrameSource or silence run as fast as they can.
    const bool paced = startsWithSource();
    for (uint64_t done = 0; done < total;) {
        // A player reads its source on its own threads while the blocks run, and its reading
        // threads forecast when the next block comes from the pace so far: the blocks go at an
        // even kSourceSpeedup times real time, never in bursts.
        if (paced) pace.waitFor(done);
        // The last block may be shorter: 1000 frames in blocks of 512 run as 512 and 488.
        const uint32_t frames = uint32_t(std::min<uint64_t>(blockFrames, total - done));
        // All three are resized, since either of the first two may be the current one after the
        // swaps.
        for (AudioBus* bus : {&current, &next, &extra}) bus->setNumberOfFrames(frames);
        if (reference) {
            if (!reference->read(extra.getBuffer().getChannelPointers(), frames, error)) return false;
        } else if (hasSecondInputs) {
            extra.clear();
        }
        if (input) {
            if (!input->read(in->getBuffer().getChannelPointers(), frames, error)) return false;
        } else {
            // The bus still holds an earlier block's audio, which would otherwise run through the
            // chain again.
            in->clear();
        }
        processBlock(in, out, extra);
        // Read through `in` after processBlock(), as the finished block may lie in either bus.
        if (!output.write(in->getBuffer().getChannelPointers(), frames, error)) return false;
        done += frames;
    }
    return true;
}

}  // namespace tonweavehost
