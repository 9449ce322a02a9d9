/*
 * Builds a node by type name and pushes interleaved float samples through it, so a test can work
 * on plain vectors. A test creates the node, offers it a format, then runs its input; the run does
 * not set the format itself. The node carries its state from one call to the next.
 */
#pragma once
// Drives an effect node the way the host does: bus formats, then blocks of planar buses.
#include <memory>
#include <string>
#include <vector>

#include "extension/FulgorNodeFactory.h"
#include "tonweave/AudioBus.h"
#include "tonweave/Node.h"

namespace nodetest {

using namespace tonweave;

// The factory is gone when this returns; the caller's pointer keeps the node.
inline std::shared_ptr<Node> create(const std::string& type, const TWAnyMap& configuration = {}) {
    extensions::fulgor::FulgorNodeFactory factory;
    return factory.createNode(type, configuration);
}

// The node must not be null. One of another kind makes the cast throw std::bad_cast.
inline SingleBusAudioProcessorNode& processor(const std::shared_ptr<Node>& node) {
    return dynamic_cast<SingleBusAudioProcessorNode&>(*node);
}

inline bool acceptsFormat(const std::shared_ptr<Node>& node, uint32_t channels, uint32_t frames,
                          uint32_t rate = 44100, uint32_t outputChannels = 0) {
    // An outputChannels of 0 means as many as the input; channels 2 with outputChannels 1 asks for
    // stereo in, mono out.
    AudioBusFormat in{rate, channels, frames}, out{rate, outputChannels ? outputChannels : channels, frames};
    return processor(node).setBusFormat(in, out);
}

// Runs interleaved input (any channel count) through the node in blocks; returns the output,
// interleaved the same way.
inline std::vector<float> run(const std::shared_ptr<Node>& node, const std::vector<float>& input,
                              uint32_t channels, uint32_t block, uint32_t rate = 44100) {
    // Samples of an incomplete last frame are not processed, and their places in the output stay
    // 0.
    const size_t frames = input.size() / channels;
    std::vector<float> output(input.size());
    AudioBus in(channels, block, rate), out(channels, block, rate);
    for (size_t at = 0; at < frames; at += block) {
        // The last block may be shorter: 1000 frames in blocks of 480 go as 480, 480 and 40. A
        // block of 0 would never advance.
        const auto n = static_cast<uint32_t>(std::min<size_t>(block, frames - at));
        in.setNumberOfFrames(n);
        out.setNumberOfFrames(n);
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t i = 0; i < n; ++i) in.getBuffer().getWritePointer(c)[i] = input[(at + i) * channels + c];
        processor(node).process(in, out);
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t i = 0; i < n; ++i) output[(at + i) * channels + c] = out.getBuffer().getReadPointer(c)[i];
    }
    return output;
}

}  // namespace nodetest
