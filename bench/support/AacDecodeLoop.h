#pragma once
// One pass of an AAC frame decoder over a whole ADTS stream held in memory, as the AAC and
// HE-AAC benchmarks time it.
#include <cstdint>
#include <vector>

#include "decoder/aac/aacDecoder.h"

namespace fulgorbench {

// Resets the decoder, decodes every frame of `bytes` into `out` (room for 2048 stereo frames)
// and returns the frames produced.
inline int64_t decodeAdtsOnce(Fulgor::aacDecoder& decoder, std::vector<unsigned char>& bytes,
                              std::vector<short>& out) {
    int64_t frames = 0;
    unsigned char* cursor = bytes.data();
    unsigned char* end = cursor + bytes.size();
    decoder.needsReset = true;
    decoder.reset();
    while (cursor < end) {
        int skipped = 0;
        if (decoder.decodeFrame(&skipped, &cursor, int(end - cursor), out.data()) != 0) break;
        frames += decoder.lastFrameCount();
    }
    return frames;
}

}  // namespace fulgorbench
