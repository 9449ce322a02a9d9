#pragma once
// A frame decoder (MP3, AAC): decodes one codec frame at a time from bytes the caller holds.
// Implemented by mp3Decoder and aacDecoder. One thread at a time.

namespace Fulgor {

class musicFlowDecoder {
public:
    // decodeFrame results.
    static constexpr int FrameDecoded = 0;
    static constexpr int FrameInvalid = 1;    // the bytes are not a valid frame
    static constexpr int FrameNeedMore = 2;   // more bytes are needed

    musicFlowDecoder() = default;
    musicFlowDecoder(const musicFlowDecoder&) = delete;
    musicFlowDecoder& operator=(const musicFlowDecoder&) = delete;
    virtual ~musicFlowDecoder() = default;

    // Decodes one frame from the `bytes` bytes at *cursor. With a non-null `skippedBytes` the
    // decoder first searches for a frame start and reports the bytes it skipped; with a null one
    // the frame must start at *cursor. On success *cursor moves past the frame. A null `output`
    // parses without producing audio where the implementation allows it.
    [[nodiscard]] virtual int decodeFrame(int* skippedBytes, unsigned char** cursor, int bytes, short* output) = 0;

    // Forgets all inter-frame state (overlap, bit reservoir), as before a seek.
    virtual void reset() = 0;
};

}  // namespace Fulgor
