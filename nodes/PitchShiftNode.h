#pragma once

#include <atomic>
#include <memory>

#include "tonweave/AudioData.h"
#include "tonweave/Node.h"
#include "tonweave/NodeTypeInfo.h"

namespace Fulgor {
class TimeStretching;
}

namespace tonweave::extensions::fulgor {

// Node type "Fulgor.PitchShift": shifts the pitch of one- or two-channel audio through a time
// stretcher at rate 1. While disabled, blocks pass through unchanged. Offered by the node factory
// (see extension/FulgorNodeFactory.cpp); the description is in PitchShiftNodeTypeInfo.cpp.
//
// Threads: construction and destruction on a control thread (they allocate); setBusFormat and
// process on the audio thread (no allocation, no locks); property getters and setters on any
// control thread (relaxed atomics, picked up at the next block).
class PitchShiftNode : public SingleBusAudioProcessorNode {
public:
    // A new description on every call; nothing caches it.
    static NodeTypeInfo getNodeTypeInfo();

    // Applies "enabled" (fallback false) and "pitchShiftCents" (fallback 0) through the setters;
    // a value of the wrong type raises the host's conversion exception.
    explicit PitchShiftNode(const TWAnyMap& config);
    ~PitchShiftNode() override;

    // Matching formats of at most two channels and at most the scratch size per block.
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
    bool process(AudioBus& input, AudioBus& output) override;

    static constexpr unsigned int maximumFrames = 48000;  // the scratch buffer's size

private:
    std::unique_ptr<Fulgor::TimeStretching> stretcher;
    buffer::AudioData<float> scratch;  // 2 x 48000: one interleaved stereo block
    std::atomic<bool> enabled;
    bool wasEnabled = false;  // audio thread only: switching on restarts the stretcher
};

}  // namespace tonweave::extensions::fulgor
