#pragma once
// The MPEG-1 Layer III frame driver: finds a frame, keeps the bit reservoir and runs the
// fixed-point core (mp3DecodeContext.h) over it. Used by mp3File and by stream readers that hand
// it whole frames. One thread at a time; decodeFrame neither allocates nor blocks.
//
// IMPLEMENTATION NOTES
// - Reservoir: the main data of each frame is appended at `reservoirFill`; the frame's own main
//   data starts main_data_begin bytes before the appended bytes. That start must lie inside the
//   reservoir and the frame's bits must end within the fill, or the frame is bad (this is what
//   happens to the first frames after a reset whose data lies in frames not seen).
// - Compaction: only when an append would pass 32767 bytes; at most 4096 unread bytes are kept
//   available (main_data_begin can reach back at most 511 bytes).
#include "decoder/musicFlowDecoder.h"
#include "decoder/mp3/mp3DecodeContext.h"

namespace Fulgor {

class mp3Decoder : public musicFlowDecoder {
public:
    // Allocates the work areas (16-byte aligned) and the reservoir; when that fails, ready() is
    // false and every decodeFrame answers FrameInvalid.
    mp3Decoder();
    ~mp3Decoder() override;

    // 0 one frame of 1152 interleaved stereo int16 frames written to `output` (may be null: the
    // frame is decoded for its state only), 1 not a valid frame, 2 more bytes needed.
    [[nodiscard]] int decodeFrame(int* skippedBytes, unsigned char** cursor, int bytes, short* output) override;

    // Forgets the overlap, synthesis history and reservoir when a frame was decoded since the last
    // reset.
    void reset() override;

    [[nodiscard]] bool ready() const { return workAreas_ != nullptr; }
    // Sample rate of the last frame found (0 before the first).
    [[nodiscard]] int samplerate() const { return samplerate_; }

private:
    [[nodiscard]] int decodeMainData(int appendedAt, short* output);

    mp3DecodeContext context_{};
    bool dirty_ = true;
    int samplerate_ = 0;
    void* workAreas_ = nullptr;
};

}  // namespace Fulgor
