#pragma once
// The player's own status codes and the size limits shared by its reading side and its audio
// thread.
#include <cstdint>

#include "player/AudiobufferPool.h"

namespace Fulgor {

namespace playerStatus {
constexpr int32_t ok = 0;
constexpr int32_t fileTooShort = 2000;   // fewer than 512 frames
constexpr int32_t invalidHls = 2001;
constexpr int32_t emptyHls = 2002;
}  // namespace playerStatus

// Extra room of a threaded response buffer beyond the request and one decoder chunk.
inline constexpr unsigned responseSpareBytes = 16384;

// The largest number of frames one read request may ask for, so that its response buffer
// (request + one chunk, 4 bytes a frame, plus the spare bytes) is one the pool can grant.
[[nodiscard]] constexpr int32_t maximumRequestFrames(int32_t framesPerChunk) {
    constexpr int32_t poolFrames = static_cast<int32_t>((AudiobufferPool::largestPayloadBytes - responseSpareBytes) / 4);
    const int32_t chunk = framesPerChunk > 0 ? framesPerChunk : 0;
    return chunk < poolFrames ? poolFrames - chunk : 0;
}

[[nodiscard]] constexpr int32_t capRequestFrames(int32_t frames, int32_t framesPerChunk) {
    const int32_t limit = maximumRequestFrames(framesPerChunk);
    return frames < limit ? frames : limit;
}

}  // namespace Fulgor
