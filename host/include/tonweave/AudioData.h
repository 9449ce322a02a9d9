#pragma once

// buffer::AudioData<T>: an owned, zeroed, 16-byte aligned block of channels x frames samples,
// planar (channel k at k x frames), with a table of channel pointers. Nodes use it as scratch
// memory, either planar (getBuffers) or as one interleaved block (getBuffer: a 2 x 48000 buffer
// holds 48000 interleaved stereo frames). Built off the audio thread; it allocates.

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tonweave::buffer {

struct BufferAllocator {
    // frames x channels samples of T, 16-byte aligned and zeroed. Out of memory ends the process:
    // a node cannot run without its scratch and has no way to report it from a constructor the
    // host calls on the audio graph's set-up path.
    template <typename T>
    static void allocateBuffer(T** out, unsigned int frames, unsigned int channels) {
        const std::size_t bytes = std::size_t(frames) * channels * sizeof(T);
        void* memory = nullptr;
        if (posix_memalign(&memory, 16, bytes ? bytes : 16) != 0 || memory == nullptr) std::abort();
        std::memset(memory, 0, bytes);
        *out = static_cast<T*>(memory);
    }
};

template <typename T>
class AudioData {
public:
    AudioData(unsigned int channels, unsigned int frames)
        : maxNumberOfChannels(channels), maxNumberOfFrames(frames) {
        assert(maxNumberOfChannels > 0 && "maxNumberOfChannels > 0");
        assert(maxNumberOfFrames > 0 && "maxNumberOfFrames > 0");
        BufferAllocator::allocateBuffer<T>(&buffer, maxNumberOfFrames, maxNumberOfChannels);
        buffers = static_cast<T**>(std::malloc(sizeof(T*) * (maxNumberOfChannels ? maxNumberOfChannels : 1)));
        if (buffers == nullptr) std::abort();
        for (unsigned int k = 0; k < maxNumberOfChannels; ++k)
            buffers[k] = buffer + std::size_t(k) * maxNumberOfFrames;
    }
    ~AudioData() {
        std::free(buffer);
        std::free(buffers);
    }
    AudioData(const AudioData&) = delete;
    AudioData& operator=(const AudioData&) = delete;

    T* getBuffer() const { return buffer; }
    T** getBuffers() const { return buffers; }
    unsigned int getMaxNumberOfChannels() const { return maxNumberOfChannels; }
    unsigned int getMaxNumberOfFrames() const { return maxNumberOfFrames; }

private:
    uint32_t maxNumberOfChannels;
    uint32_t maxNumberOfFrames;
    T* buffer = nullptr;
    T** buffers = nullptr;
};

}  // namespace tonweave::buffer
