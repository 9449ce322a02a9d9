#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tonweave/AudioBuffer.h"
#include "tonweave/AudioData.h"
#include "tonweave/Visibility.h"

namespace tonweave {

// The format the host and a node agree for one bus: sample rate, channels and the largest
// number of frames per block. Blocks may be shorter (the buffer tells each block's length).
struct TONWEAVE_API AudioBusFormat {
    uint32_t sampleRate = 0;
    uint32_t numberOfChannels = 0;
    uint32_t numberOfFrames = 0;

    uint32_t getSampleRate() const { return sampleRate; }
    uint32_t getNumberOfChannels() const { return numberOfChannels; }
    uint32_t getNumberOfFrames() const { return numberOfFrames; }

    // The input and output formats of a single-bus node agree when all three fields are equal.
    static bool matchBusFormats(const AudioBusFormat& input, const AudioBusFormat& output);
};

// The formats of a node's input or output buses, in bus order.
class TONWEAVE_API AudioBusFormatList {
public:
    AudioBusFormatList() = default;
    explicit AudioBusFormatList(std::vector<AudioBusFormat> list) : formats(std::move(list)) {}

    std::size_t size() const { return formats.size(); }
    AudioBusFormat& operator[](std::size_t index) { return formats[index]; }
    const AudioBusFormat& operator[](std::size_t index) const { return formats[index]; }
    void add(const AudioBusFormat& format) { formats.push_back(format); }

    // Buses of one node run in one clock: every input and output format has the same sample rate
    // and frames per block, and at least one output exists. Channel counts may differ between
    // buses (a stereo microphone with a mono reference).
    static bool matchBusFormats(const AudioBusFormatList& inputs, const AudioBusFormatList& outputs);

private:
    std::vector<AudioBusFormat> formats;
};

// One bus of audio: a planar float buffer, either owned by the bus (the host's graph buses) or
// a view of memory someone else owns.
class TONWEAVE_API AudioBus {
public:
    // Owned, zeroed planar storage.
    AudioBus(uint32_t numberOfChannels, uint32_t numberOfFrames, uint32_t sampleRate);
    // A view; the memory stays the caller's and must outlive the bus.
    explicit AudioBus(const AudioBuffer<float>& view);
    ~AudioBus();
    AudioBus(const AudioBus&) = delete;
    AudioBus& operator=(const AudioBus&) = delete;

    AudioBuffer<float>& getBuffer() { return buffer; }
    const AudioBuffer<float>& getBuffer() const { return buffer; }

    // Copies the channels and frames both buffers have; the rest of this bus is left as it is.
    // Audio thread: no allocation.
    void copyFrom(const AudioBus& source);
    void copyFrom(const AudioBuffer<float>& source);
    // Silences every channel of the current block.
    void clear();

    // Host side: the length of the next block, at most the storage's frames.
    void setNumberOfFrames(uint32_t frames);

private:
    std::unique_ptr<buffer::AudioData<float>> storage;
    AudioBuffer<float> buffer;
};

// A node's input or output buses, in bus order. Virtual slots: 0, 1 destructors;
// 2 getNumberOfBuses; 3 the const bus at an index; 4 the bus at an index (null past the end).
class TONWEAVE_API AudioBusList {
public:
    AudioBusList() = default;
    explicit AudioBusList(std::vector<AudioBus*> list) : buses(std::move(list)) {}
    virtual ~AudioBusList();

    virtual std::size_t getNumberOfBuses() const;
    virtual const AudioBus* getBus(std::size_t index) const;
    virtual AudioBus* getBus(std::size_t index);

    void add(AudioBus* bus) { buses.push_back(bus); }

private:
    std::vector<AudioBus*> buses;
};

}  // namespace tonweave
