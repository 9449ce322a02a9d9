#pragma once

#include <cstdint>

namespace tonweave {

// A view of float (or other) samples in caller memory: either one interleaved block (sample f
// of channel n at f x channels + n) or one pointer per channel (planar). It owns nothing and
// never allocates, so the audio thread builds views on the stack.
template <typename T>
class AudioBuffer {
public:
    // One interleaved block of channels x frames samples.
    AudioBuffer(uint32_t numberOfChannels, uint32_t numberOfFrames, uint32_t sampleRate,
                T* interleavedSamples)
        : channels(numberOfChannels), frames(numberOfFrames), rate(sampleRate), interleaved(true),
          block(interleavedSamples), channelPointers(nullptr) {}
    // Planar channels; isInterleaved must be false (the flag keeps the host's argument order).
    AudioBuffer(uint32_t numberOfChannels, uint32_t numberOfFrames, bool isInterleaved,
                uint32_t sampleRate, T** channelSamples)
        : channels(numberOfChannels), frames(numberOfFrames), rate(sampleRate),
          interleaved(isInterleaved), block(isInterleaved ? channelSamples[0] : nullptr),
          channelPointers(isInterleaved ? nullptr : channelSamples) {}

    uint32_t getNumberOfChannels() const { return channels; }
    uint32_t getNumberOfFrames() const { return frames; }
    uint32_t getSampleRate() const { return rate; }
    bool isMono() const { return channels == 1; }
    bool isInterleaved() const { return interleaved; }
    // Distance between two samples of one channel.
    uint32_t getStride() const { return interleaved ? channels : 1; }

    // First sample of a channel (step getStride() to the next frame).
    const T* getReadPointer(uint32_t channel) const {
        return interleaved ? block + channel : channelPointers[channel];
    }
    T* getWritePointer(uint32_t channel) {
        return interleaved ? block + channel : channelPointers[channel];
    }
    // The whole interleaved block; for a planar view, channel 0.
    T* getWritePointer() { return interleaved ? block : channelPointers[0]; }
    // The channel pointer table of a planar view; null for an interleaved one.
    T* const* getChannelPointers() const { return channelPointers; }

    // Host side: a bus may carry fewer frames than its storage holds (a short last block).
    void setNumberOfFrames(uint32_t numberOfFrames) { frames = numberOfFrames; }

private:
    uint32_t channels;
    uint32_t frames;
    uint32_t rate;
    bool interleaved;
    T* block;
    T** channelPointers;
};

}  // namespace tonweave
