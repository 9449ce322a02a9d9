#pragma once
// A codec of the decoder front end: a container reader that turns a byte reader's data into
// interleaved 16-bit stereo frames. Implemented by mp3File, aacFile, waveFile, aiffFile and the
// platform codec appleCodec. The decoder constructs a candidate, opens it, deletes it when open
// fails, and otherwise keeps it until the next open. One thread at a time.
#include "bytesource/DecoderStatus.h"

namespace Fulgor {

class audioDataProvider;
struct audioFormatHelp;

class musicCodec {
public:
    musicCodec() = default;
    musicCodec(const musicCodec&) = delete;
    musicCodec& operator=(const musicCodec&) = delete;
    virtual ~musicCodec() = default;

    // Parses the data from `startOffset` (the first byte after any leading tag). On success fills
    // the duration in frames (0 if unknown), the output sample rate, the frames one decode step
    // produces and the byte offset where the audio ends (trailing tags begin; 0 if unknown).
    // On failure sets *buffering when it failed for data the reader will still receive.
    // The codec may keep `durationFrames` and lower or raise the value later while decoding.
    // `reader` is not owned and outlives the codec.
    [[nodiscard]] virtual bool open(audioDataProvider* reader, unsigned startOffset, audioFormatHelp* help,
                                    int* durationFrames, unsigned* samplerate, unsigned* framesPerChunk,
                                    unsigned* audioEndOffset, bool quick, bool* buffering) = 0;

    // Moves to `frame`; precise: the next decode starts exactly there; quick: it may start on the
    // codec frame boundary at or before it. *newPosition receives the frame where the next decode
    // starts (PositionUnknown after a failure).
    [[nodiscard]] virtual Decoder_Return seek(int frame, bool precise, int* newPosition) = 0;

    // Decodes whole codec frames into `out` (interleaved stereo int16), as many as fit in *frames
    // and at least one; sets *frames to the frames written. `out` must hold at least
    // max(*frames, framesPerChunk) frames.
    [[nodiscard]] virtual Decoder_Return decode(short* out, unsigned* frames) = 0;
};

}  // namespace Fulgor
