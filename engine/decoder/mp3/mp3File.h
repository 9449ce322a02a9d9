#pragma once
// The MP3 codec of the decoder front end: MPEG-1 Layer III streams at 32000, 44100 and
// 48000 Hz, from a byte reader.
//
// IMPLEMENTATION NOTES
// - Open finds the frames and keeps a table of their byte offsets: complete at a full open of a
//   fast reader, the first frames only for a reader still receiving data (the table then grows
//   in checkDuration, which every seek and decode runs on its way out). A quick open only
//   measures (duration from the frame count, a Xing/Info header or an estimate) and builds no
//   table; the first seek or decode after it indexes the stream as a full open would.
// - Seeks land on frame boundaries; the next decode pre-rolls up to ten frames to rebuild the
//   overlap and the bit reservoir, then drops `skip` output frames for a precise seek.
// - Eight failed frames in one decode call report a decoding error with the position restored;
//   the next call resumes after them, so a damaged stretch is passed over instead of stopping
//   playback for good.
// - All reads go through one small window over the reader; a reader's pointer stays valid only
//   until its next read, so nothing keeps one across reads. A pre-described stream's offsets are
//   frame numbers, not bytes (the media-library reader serves frame i at offset i), so there
//   every frame is read on its own.
#include <cstdint>

#include "decoder/musicCodec.h"

namespace Fulgor {

class mp3Decoder;

class mp3File : public musicCodec {
public:
    mp3File();
    ~mp3File() override;

    [[nodiscard]] bool open(audioDataProvider* reader, unsigned startOffset, audioFormatHelp* help,
                            int* durationFrames, unsigned* samplerate, unsigned* framesPerChunk,
                            unsigned* audioEndOffset, bool quick, bool* buffering) override;
    [[nodiscard]] Decoder_Return seek(int frame, bool precise, int* newPosition) override;
    // `out` must hold one MP3 frame (1152 stereo frames) beyond the whole frames requested.
    [[nodiscard]] Decoder_Return decode(short* out, unsigned* frames) override;

    // Extends the frame table with what the reader now holds and updates the duration; returns
    // `result` unchanged.
    Decoder_Return checkDuration(Decoder_Return result);

    // For tests and diagnostics.
    [[nodiscard]] int frameCount() const { return count; }
    [[nodiscard]] bool indexIsComplete() const { return indexComplete; }

private:
    struct Walk;
    [[nodiscard]] int fetch(int offset, int need, const unsigned char** data);
    [[nodiscard]] bool appendFrame(int offset);
    [[nodiscard]] bool openQuick(unsigned startOffset, unsigned* samplerate, unsigned* audioEndOffset,
                                 bool* buffering);
    [[nodiscard]] bool openFast(unsigned startOffset, unsigned* samplerate, unsigned* audioEndOffset,
                                bool* buffering);
    [[nodiscard]] bool openGrowing(unsigned startOffset, unsigned* samplerate, unsigned* audioEndOffset,
                                   bool* buffering);
    [[nodiscard]] int trailingTagStart(bool* buffering);
    [[nodiscard]] int estimateDuration(int firstFrame, int bytes);
    [[nodiscard]] bool ensureIndex();
    [[nodiscard]] Decoder_Return preroll();

    audioDataProvider* reader = nullptr;
    mp3Decoder* decoder = nullptr;
    int* duration = nullptr;
    int32_t* frameTable = nullptr;
    int currentFrame = -1;
    int count = 0;
    int skip = 0;
    int scanPosition = 0;
    int capacity = 0;
    bool needsPreroll = false;
    bool indexComplete = false;

    // Beyond the record above: the quick open's start offset (for indexing on first use), the
    // frame to resume at after a damaged stretch, and the read window.
    int quickStart = -1;
    int resumeFrame = -1;
    const unsigned char* window = nullptr;
    int windowOffset = 0;
    int windowBytes = 0;
    bool offsetsAreFrames = false;  // pre-described stream: no byte window across frames
};

}  // namespace Fulgor
