#pragma once
// Finds the codec frames of an HLS segment's audio (ADTS AAC or MPEG-1 Layer III), so that
// decoding and seeking are table lookups.
//
// IMPLEMENTATION NOTES
// - ADTS first: a valid header is recorded and its frame skipped; anything else advances one byte
//   and counts as a bad byte. The scan stops at the end, at a frame cut off by the end, or when
//   the bad bytes reach a tenth of the audio. The sample rate is the last header's.
// - When ADTS found fewer than 3 frames or stopped on bad bytes, MP3 is scanned the same way;
//   its result wins when it has fewer bad bytes and more frames. Its sample rate is the one most
//   headers give (32000 only when it outnumbers both others, else 44100 when it outnumbers
//   48000, else 48000).
// - The table ends with one more entry, the audio size, so every frame's length is the
//   difference of two entries.
// Thread: any. Allocates the table.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/hls/M3U8.h"

namespace Fulgor {

struct hlsFrameIndex {
    std::vector<int32_t> offsets;  // frame starts, then the audio size
    int32_t sampleRate = 0;        // the codec's core rate
    hlsCodec codec = hlsCodec::AAC;

    [[nodiscard]] int32_t frameCount() const { return offsets.empty() ? 0 : static_cast<int32_t>(offsets.size() - 1); }
};

// Indexes `size` bytes of audio. False when no frame was found (or fewer than 10 bytes were
// given).
[[nodiscard]] bool hlsIndexFrames(const unsigned char* audio, int32_t size, hlsFrameIndex* index);

}  // namespace Fulgor
