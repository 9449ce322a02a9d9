#pragma once

#include <array>
#include <memory>

#include "nodes/EffectNode.h"
#include "tonweave/AudioData.h"
#include "tonweave/Node.h"
#include "tonweave/NodeTypeInfo.h"
#include "voice/AEC.h"

namespace tonweave::extensions::fulgor {

// Node type "Fulgor.AEC": removes the echo of the far-end reference (input bus 1) from the
// microphone (input bus 0) with a Fulgor::AEC; one output bus. Stereo inputs are summed to mono
// (left + right); a stereo output carries the result on both channels. Offered by the node
// factory; the description is in AECNodeTypeInfo.cpp.
//
// Threads: construction and destruction on a control thread (they allocate); setBusFormats and
// process on the audio thread (no allocation, no locks); property getters and setters on any
// thread (the canceller's relaxed-atomic fields, applied at its next block).
class AECNode : public AudioProcessorNode {
public:
    // A new description on every call; nothing caches it.
    static NodeTypeInfo getNodeTypeInfo();

    // Applies "distance", "doubleTalkSensitivity" and "qualityVsQuickAdapt" (each falling back to
    // the canceller's value); a value of the wrong type raises the host's conversion exception.
    explicit AECNode(const TWAnyMap& config);
    ~AECNode() override;

    // The host's matching (one rate and block length for every bus), and blocks of at most
    // maximumFrames.
    bool setBusFormats(AudioBusFormatList& inputs, AudioBusFormatList& outputs) override;
    // False, output untouched, when a bus is missing, shorter than the microphone's block, longer
    // than maximumFrames or has neither 1 nor 2 channels.
    bool process(AudioBusList& inputs, AudioBusList& outputs) override;

    // Any thread: plain reads and stores; the canceller clamps at its next block.
    Fulgor::MicToSpeakerDistance getDistance() const {
        return static_cast<Fulgor::MicToSpeakerDistance>(canceller->distance.load());
    }
    void setDistance(Fulgor::MicToSpeakerDistance value) { canceller->distance = value; }
    float getDoubleTalkSensitivity() const { return canceller->doubleTalkSensitivity; }
    void setDoubleTalkSensitivity(float value) { canceller->doubleTalkSensitivity = value; }
    float getQualityVsQuickAdapt() const { return canceller->qualityVsQuickAdapt; }
    void setQualityVsQuickAdapt(float value) { canceller->qualityVsQuickAdapt = value; }

    static constexpr uint32_t maximumFrames = 48000;  // the scratch buffers' size
    static const std::array<PropertyBinding<AECNode>, 3> properties;

private:
    const float* monoInput(AudioBus& bus, uint32_t frames, buffer::AudioData<float>& mono);

    std::unique_ptr<Fulgor::AEC> canceller;
    buffer::AudioData<float> microphoneScratch{1, maximumFrames};  // mono sum of a stereo microphone
    buffer::AudioData<float> referenceScratch{1, maximumFrames};
    buffer::AudioData<float> resultScratch{1, maximumFrames};
    buffer::AudioData<float> stereoScratch{2, maximumFrames};      // a stereo input, interleaved
};

}  // namespace tonweave::extensions::fulgor
