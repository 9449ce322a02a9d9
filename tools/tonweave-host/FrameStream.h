#pragma once

// The two ends of a run through the node chain: planar float frames read and written a block
// at a time, in order, on the calling thread. Pointers passed in belong to the caller and hold
// at least the frames asked for, one array per channel of the stream.

#include <cstdint>
#include <string>

namespace tonweavehost {

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Fills the next `frames` frames of every channel; past the end of the audio, silence. False,
    // with a message, when the underlying file cannot be read.
    [[nodiscard]] virtual bool read(float* const* channels, uint32_t frames, std::string& error) = 0;
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Takes the next `frames` frames of every channel. False, with a message, when they cannot be
    // stored.
    [[nodiscard]] virtual bool write(const float* const* channels, uint32_t frames, std::string& error) = 0;
};

}  // namespace tonweavehost
