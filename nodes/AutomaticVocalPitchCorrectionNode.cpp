// see AutomaticVocalPitchCorrectionNode.h
#include "nodes/AutomaticVocalPitchCorrectionNode.h"

#include <string>

#include "foundation/AudioThreadMark.h"
#include "nodes/MonoOrStereoBusFormat.h"
#include "nodes/NodeCreators.h"
#include "tonweave/Conversion.h"

namespace tonweave::extensions::fulgor {

namespace {
// Made when the library loads: the bus-format call runs on the audio thread, where building the
// text would allocate.
const std::string kOversizedBlockMessage =
    "[AutomaticVocalPitchCorrectionNode] Could not set bus formats. Blocks of more than 48000 frames are not supported.";
}  // namespace

using PitchCorrectionNode = AutomaticVocalPitchCorrectionNode;  // keeps the table rows short

// Registered and configured in this order; "enabled" falls back to true (the flag's start).
const std::array<PropertyBinding<PitchCorrectionNode>, 5> PitchCorrectionNode::properties = {
    bindProperty<PitchCorrectionNode, bool, &PitchCorrectionNode::isEnabled, &PitchCorrectionNode::setEnabled>("enabled", PropertyForm::Result),
    bindProperty<PitchCorrectionNode, int, &PitchCorrectionNode::getSpeed, &PitchCorrectionNode::setSpeed>("speed", PropertyForm::Result),
    bindProperty<PitchCorrectionNode, int, &PitchCorrectionNode::getRange, &PitchCorrectionNode::setRange>("range", PropertyForm::Result),
    bindProperty<PitchCorrectionNode, int, &PitchCorrectionNode::getScale, &PitchCorrectionNode::setScale>("scale", PropertyForm::Result),
    bindProperty<PitchCorrectionNode, float, &PitchCorrectionNode::getFrequencyOfA, &PitchCorrectionNode::setFrequencyOfA>("frequencyOfA", PropertyForm::Result),
};

// Returns a plain heap pointer that nothing here deletes. If the constructor throws on a wrongly
// typed entry, new releases the memory and the exception goes on to the caller.
Node* createAutomaticVocalPitchCorrectionNode(const TWAnyMap& configuration) {
    return new AutomaticVocalPitchCorrectionNode(configuration);
}

AutomaticVocalPitchCorrectionNode::AutomaticVocalPitchCorrectionNode(const TWAnyMap& config)
    : corrector(std::make_unique<Fulgor::AutomaticVocalPitchCorrection>()) {
    // The corrector must exist before this call, because four of the five bound properties read
    // and write its fields. The lambda hands each finished row to the node's own registerProperty.
    registerPropertyTable(*this, config,
                          [this](const char* key, const TWAnyMap& metadata, const TWAny& getter, const TWAny& setter) {
                              registerProperty(key, metadata, getter, setter);
                          });
}

AutomaticVocalPitchCorrectionNode::~AutomaticVocalPitchCorrectionNode() = default;

bool AutomaticVocalPitchCorrectionNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    Fulgor::markAudioThread();
    // The limit passed here equals the scratch size per channel, so a block of 48000 frames still
    // fits and one of 48001 does not.
    return acceptMonoOrStereoBusFormat(input, output, maximumFrames, kOversizedBlockMessage);
}

bool AutomaticVocalPitchCorrectionNode::process(AudioBus& input, AudioBus& output) {
    Fulgor::markAudioThread();
    // Comes first so that each early return below leaves the unprocessed input in the output; the
    // correction then works on the output alone.
    output.copyFrom(input);
    if (!isEnabled()) return false;
    AudioBuffer<float>& bus = output.getBuffer();
    const uint32_t frames = bus.getNumberOfFrames(), channels = bus.getNumberOfChannels();
    // Refused at bus-format time; a block that still arrives unfit passes through unchanged.
    if (frames > maximumFrames || channels < 1 || channels > 2) return false;
    // Set again for each block, so the corrector follows a bus whose sample rate changes.
    corrector->samplerate = bus.getSampleRate();
    // Mono samples with stride 1 already lie next to each other, which is the layout the corrector
    // gets from the scratch, so they are corrected in place without two extra copies. Mono with
    // another stride takes the path below.
    if (bus.isMono() && bus.getStride() == 1) {
        corrector->process(bus.getWritePointer(0), bus.getWritePointer(0), false, frames);
        return true;
    }
    // With one channel this only packs the samples together; with two it alternates left and
    // right. The largest case, 2 x 48000 samples, fills the scratch exactly.
    AudioBuffer<float> interleaved(channels, frames, bus.getSampleRate(), scratch.getBuffer());
    interleave(bus, interleaved);
    corrector->process(scratch.getBuffer(), scratch.getBuffer(), channels == 2, frames);
    // The corrected samples exist only in the scratch until this copies them back to the bus.
    deinterleave(interleaved, bus);
    return true;
}

}  // namespace tonweave::extensions::fulgor
