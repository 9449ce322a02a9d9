#pragma once
// Serves raw 16-bit stereo PCM straight from an AudioInMemory chain ("memory://raw_pcm_16.<n>").
// Positions are frames; a negative position counts frames of silence before the audio.
// One thread at a time (the decoder's caller).
#include <cstdint>
#include "decoder/bufferList.h"

namespace Fulgor {

class pcm16 {
public:
    bufferList* list;            // owned when ownsList
    AudioInMemoryItem* current;  // item cursor
    int32_t position;            // frames
    int64_t itemOffset;          // frame offset inside `current`
    bool ownsList = true;
    bool active = false;

    pcm16();
    ~pcm16();
    pcm16(const pcm16&) = delete;
    pcm16& operator=(const pcm16&) = delete;

    // Unbinds the previous source; accepts "memory://raw_pcm_16.<n>" (case-blind prefix, strtoll
    // base 0) naming a live raw PCM object at 8192..384000 Hz.
    [[nodiscard]] bool open(const char* path);
    // Unbinds the source (releasing it) and clears the cursor.
    void close();
    // Moves the cursor to `frame` (at most the last counted frame; 0 or below: the first frame,
    // with the position set to `frame`). A frame at or after a known duration, or equal to the
    // position, leaves the cursor; false for a frame beyond the counted frames.
    [[nodiscard]] bool seek(int frame);
    // Frames written, 0 at the end, -1 not yet, -3 nothing at the position (complete list).
    [[nodiscard]] int read(short* output, unsigned frames);
    // Silence scans over the counted frames; see Decoder::getAudioStartFrame/EndFrame.
    [[nodiscard]] int getAudioStartFrame(int limitFrames, int thresholdDb);
    [[nodiscard]] int getAudioEndFrame(int limitFrames, int thresholdDb);
};

// The loudness threshold of the silence scans: 32, or (int16)(10^(dB/20) * 32767) for dB < 0.
[[nodiscard]] int silenceThreshold(int thresholdDb);
// Magnitude formed in 16 bits: -32768 stays negative and never counts as loud.
[[nodiscard]] inline bool isLoudFrame(const short* frame, int threshold) {
    const auto l = static_cast<short>(frame[0] < 0 ? -frame[0] : frame[0]);
    const auto r = static_cast<short>(frame[1] < 0 ? -frame[1] : frame[1]);
    return l > threshold || r > threshold;
}

}  // namespace Fulgor
