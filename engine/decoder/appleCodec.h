#pragma once
// The platform codec, the decoder's last resort for files no built-in codec recognises, and the
// codec of pre-described streams that the media-library reader hands over that no built-in codec
// takes (ALAC, and AAC, whose built-in codec does not read pre-described streams). The decoder
// creates it after every built-in codec refused a source; its format code is then 4.
//
// The macOS build decodes through the system's audio codecs (platform/macos/appleCodec*.cpp).
// Linux builds have no system codecs: every operation fails and the object holds no state (its
// internals stay null), so such files end with 1005 ("Unknown file format.").
#include "decoder/musicCodec.h"

namespace Fulgor {

struct appleCodecInternals;

class appleCodec : public musicCodec {
public:
    appleCodec();
    ~appleCodec() override;
    [[nodiscard]] bool open(audioDataProvider* reader, unsigned startOffset, audioFormatHelp* help,
                            int* durationFrames, unsigned* samplerate, unsigned* framesPerChunk,
                            unsigned* audioEndOffset, bool quick, bool* buffering) override;
    [[nodiscard]] Decoder_Return seek(int frame, bool precise, int* newPosition) override;
    [[nodiscard]] Decoder_Return decode(short* out, unsigned* frames) override;
    // Title, artist and album (replacing the caller's malloc'd texts), comments (into the caller's
    // 31-byte buffer), tempo, and the album artwork, returned malloc'd (the caller frees it) with
    // its size in *imageSizeBytes, or null. Linux: null, writes nothing.
    void* readmeta(unsigned* imageSizeBytes, char** artist, char** title, char** album, char* comment, float* bpm);

private:
    appleCodecInternals* internals = nullptr;  // the system codec's state; null in the Linux build
};

}  // namespace Fulgor
