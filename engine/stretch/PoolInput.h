#pragma once
// Input of the frequency-domain helper and the stretcher: a copy of the caller's interleaved
// stereo floats in a fresh pool buffer, described as one list element.
#include <cstddef>
#include <cstring>

#include "player/AudiobufferPool.h"
#include "player/AudiopointerList.h"

namespace Fulgor {

// Fills `element` with a new pool buffer holding `numberOfFrames` stereo frames of `input`.
// The element holds the buffer's one reference: whoever consumes the element releases it.
// False (and nothing taken) for no input or when the pool has no buffer.
inline bool copyStereoIntoPoolElement(const float* input, int numberOfFrames, AudiopointerlistElement& element) {
    if (numberOfFrames < 1 || input == nullptr) return false;
    void* buffer = AudiobufferPool::getBuffer(static_cast<unsigned int>(numberOfFrames) * 8);
    if (buffer == nullptr) return false;
    std::memcpy(buffer, input, static_cast<size_t>(numberOfFrames) * 8);
    element = AudiopointerlistElement{};
    element.buffers[0] = buffer;
    element.firstFrame = 0;
    element.lastFrame = numberOfFrames;
    element.positionFrames = 0;
    element.lengthSamples = 0.0f;
    return true;
}

}  // namespace Fulgor
