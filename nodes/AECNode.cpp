// see AECNode.h
#include "nodes/AECNode.h"

#include <string>

#include "foundation/AudioThreadMark.h"
#include "foundation/SampleOps.h"
#include "nodes/NodeCreators.h"
#include "tonweave/Conversion.h"
#include "tonweave/Logger.h"

namespace tonweave::extensions::fulgor {

namespace {
// Made when the library loads: the bus-format call runs on the audio thread, where building the
// text would allocate.
const std::string kOversizedBlockMessage =
    "[AECNode] Could not set bus formats. Blocks of more than 48000 frames are not supported.";
}  // namespace

// The names are also the keys of the properties in getNodeTypeInfo, so a rename has to be made in
// both places. "distance" is exposed as an int, while its accessors use the canceller's enum.
const std::array<PropertyBinding<AECNode>, 3> AECNode::properties = {
    bindProperty<AECNode, int, &AECNode::getDistance, &AECNode::setDistance>("distance", PropertyForm::Result),
    bindProperty<AECNode, float, &AECNode::getDoubleTalkSensitivity, &AECNode::setDoubleTalkSensitivity>(
        "doubleTalkSensitivity", PropertyForm::Result),
    bindProperty<AECNode, float, &AECNode::getQualityVsQuickAdapt, &AECNode::setQualityVsQuickAdapt>(
        "qualityVsQuickAdapt", PropertyForm::Result),
};

Node* createAECNode(const TWAnyMap& configuration) { return new AECNode(configuration); }

// The canceller is made in the initialiser list because the property accessors reach through it,
// and the table is registered in the body. The scratch buffers are allocated here too, which
// spares the audio thread from doing it.
AECNode::AECNode(const TWAnyMap& config) : AudioProcessorNode(2, 1), canceller(std::make_unique<Fulgor::AEC>()) {
    registerPropertyTable(*this, config,
                          [this](const char* key, const TWAnyMap& metadata, const TWAny& getter, const TWAny& setter) {
                              registerProperty(key, metadata, getter, setter);
                          });
}

AECNode::~AECNode() = default;

bool AECNode::setBusFormats(AudioBusFormatList& inputs, AudioBusFormatList& outputs) {
    Fulgor::markAudioThread();
    if (!AudioBusFormatList::matchBusFormats(inputs, outputs)) return false;
    // Checking one output is enough once the formats match, since all buses then share one block
    // length. 48000 frames pass, 48001 are refused.
    if (outputs[0].getNumberOfFrames() > maximumFrames) {
        Logger::error(kOversizedBlockMessage);
        return false;
    }
    return true;
}

// Channel 0 of a mono bus as it is, or left + right of a stereo bus in `mono`; null otherwise.
const float* AECNode::monoInput(AudioBus& bus, uint32_t frames, buffer::AudioData<float>& mono) {
    AudioBuffer<float>& buffer = bus.getBuffer();
    // No copy: the pointer leads into the bus's own buffer.
    if (buffer.getNumberOfChannels() == 1) return buffer.getReadPointer(0);
    if (buffer.getNumberOfChannels() != 2) return nullptr;
    // A view on stereoScratch, not an allocation. Both inputs may use this scratch in turn,
    // because its content has been summed into `mono` before the next call overwrites it.
    AudioBuffer<float> interleaved(2, frames, buffer.getSampleRate(), stereoScratch.getBuffer());
    interleave(buffer, interleaved);
    // All gains are 1, so the sum is not halved: 0.25 left and 0.5 right give 0.75.
    Fulgor::StereoToMono(stereoScratch.getBuffer(), mono.getBuffer(), 1.0f, 1.0f, 1.0f, 1.0f, frames);
    return mono.getBuffer();
}

bool AECNode::process(AudioBusList& inputs, AudioBusList& outputs) {
    Fulgor::markAudioThread();
    AudioBus* microphoneBus = inputs.getBus(0);
    AudioBus* referenceBus = inputs.getBus(1);
    AudioBus* outputBus = outputs.getBus(0);
    if (microphoneBus == nullptr || referenceBus == nullptr || outputBus == nullptr) return false;
    const AudioBuffer<float>& microphoneBuffer = microphoneBus->getBuffer();
    const uint32_t frames = microphoneBuffer.getNumberOfFrames();
    // The microphone's block length serves every bus: the others must hold at least as much.
    if (frames > maximumFrames || referenceBus->getBuffer().getNumberOfFrames() < frames ||
        outputBus->getBuffer().getNumberOfFrames() < frames)
        return false;

    // Microphone and reference need a scratch each: both pointers are in use at once in the
    // canceller's call, and a shared one would hold only the reference.
    const float* microphone = monoInput(*microphoneBus, frames, microphoneScratch);
    if (microphone == nullptr) return false;
    const float* reference = monoInput(*referenceBus, frames, referenceScratch);
    if (reference == nullptr) return false;
    // Set for each block from the microphone's buffer, as setBusFormats keeps no rate.
    canceller->samplerate = microphoneBuffer.getSampleRate();
    canceller->process(reference, microphone, resultScratch.getBuffer(), frames);

    const uint32_t outputChannels = outputBus->getBuffer().getNumberOfChannels();
    // The output bus is still untouched here, because the canceller wrote to resultScratch.
    if (outputChannels != 1 && outputChannels != 2) return false;
    // Both channel pointers lead to the same samples, which puts the mono result on both sides of
    // a stereo output; a mono output uses the first.
    float* result[2] = {resultScratch.getBuffer(), resultScratch.getBuffer()};
    const AudioBuffer<float> view(outputChannels, frames, false, outputBus->getBuffer().getSampleRate(), result);
    outputBus->copyFrom(view);
    return true;
}

}  // namespace tonweave::extensions::fulgor
