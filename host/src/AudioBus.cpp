/*
 * Implements audio buses over memory they own or borrow, plus the format checks for connecting
 * them. An owning bus allocates storage and points its buffer view into it; a borrowing bus has
 * the view alone. Copying and clearing go through the view channel by channel, stepping by its
 * stride.
 */
#include "tonweave/AudioBus.h"

#include <algorithm>
#include <cstring>

namespace tonweave {

bool AudioBusFormat::matchBusFormats(const AudioBusFormat& input, const AudioBusFormat& output) {
    return input.sampleRate == output.sampleRate && input.numberOfChannels == output.numberOfChannels &&
           input.numberOfFrames == output.numberOfFrames;
}

// Takes the first output as the reference for rate and frame count and ignores channel counts: a
// 1-channel input at 48000 Hz with 256 frames matches a 2-channel output with the same two
// figures. No inputs is a match; no outputs is not.
bool AudioBusFormatList::matchBusFormats(const AudioBusFormatList& inputs, const AudioBusFormatList& outputs) {
    if (outputs.size() == 0) return false;
    const AudioBusFormat& clock = outputs[0];
    auto sameClock = [&clock](const AudioBusFormat& format) {
        return format.sampleRate == clock.sampleRate && format.numberOfFrames == clock.numberOfFrames;
    };
    for (std::size_t i = 0; i < inputs.size(); ++i)
        if (!sameClock(inputs[i])) return false;
    for (std::size_t i = 0; i < outputs.size(); ++i)
        if (!sameClock(outputs[i])) return false;
    return true;
}

// Allocates at least one channel and one frame even for zero sizes, while the view keeps the
// requested counts. The view's initializer reads storage, so storage must stay declared before
// buffer in the class.
AudioBus::AudioBus(uint32_t numberOfChannels, uint32_t numberOfFrames, uint32_t sampleRate)
    : storage(std::make_unique<buffer::AudioData<float>>(std::max(numberOfChannels, 1u),
                                                         std::max(numberOfFrames, 1u))),
      buffer(numberOfChannels, numberOfFrames, false, sampleRate, storage->getBuffers()) {}

AudioBus::AudioBus(const AudioBuffer<float>& view) : buffer(view) {}

AudioBus::~AudioBus() = default;

void AudioBus::copyFrom(const AudioBus& source) { copyFrom(source.getBuffer()); }

// Copies just the overlap of both sizes; further channels and frames of this bus keep their
// contents.
void AudioBus::copyFrom(const AudioBuffer<float>& source) {
    const uint32_t channels = std::min(source.getNumberOfChannels(), buffer.getNumberOfChannels());
    const uint32_t frames = std::min(source.getNumberOfFrames(), buffer.getNumberOfFrames());
    const uint32_t inStride = source.getStride(), outStride = buffer.getStride();
    for (uint32_t k = 0; k < channels; ++k) {
        const float* in = source.getReadPointer(k);
        float* out = buffer.getWritePointer(k);
        if (in == out && inStride == outStride) continue;
        if (inStride == 1 && outStride == 1) {
            // memmove, because source and destination may overlap.
            std::memmove(out, in, sizeof(float) * frames);
        } else {
            // Widening to size_t before multiplying keeps the offset from wrapping at 32 bits;
            // with a stride of 2, frame 3 sits at offset 6.
            for (uint32_t f = 0; f < frames; ++f) out[std::size_t(f) * outStride] = in[std::size_t(f) * inStride];
        }
    }
}

void AudioBus::clear() {
    const uint32_t stride = buffer.getStride();
    for (uint32_t k = 0; k < buffer.getNumberOfChannels(); ++k) {
        float* out = buffer.getWritePointer(k);
        for (uint32_t f = 0; f < buffer.getNumberOfFrames(); ++f) out[std::size_t(f) * stride] = 0.0f;
    }
}

void AudioBus::setNumberOfFrames(uint32_t frames) {
    // A borrowed view has no storage to give a limit, so there the caller must stay within the
    // memory behind it.
    if (storage) frames = std::min(frames, storage->getMaxNumberOfFrames());
    buffer.setNumberOfFrames(frames);
}

AudioBusList::~AudioBusList() = default;
std::size_t AudioBusList::getNumberOfBuses() const { return buses.size(); }
const AudioBus* AudioBusList::getBus(std::size_t index) const {
    return index < buses.size() ? buses[index] : nullptr;
}
AudioBus* AudioBusList::getBus(std::size_t index) { return index < buses.size() ? buses[index] : nullptr; }

}  // namespace tonweave
