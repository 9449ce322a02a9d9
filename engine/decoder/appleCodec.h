#pragma once
// The platform codec, the decoder's last resort for files no built-in codec recognises.
// Linux builds have no system codecs: every operation fails.
#include "decoder/musicCodec.h"

namespace Fulgor {

class appleCodec : public musicCodec {
public:
    appleCodec();
    [[nodiscard]] bool open(audioDataProvider* reader, unsigned startOffset, audioFormatHelp* help,
                            int* durationFrames, unsigned* samplerate, unsigned* framesPerChunk,
                            unsigned* audioEndOffset, bool quick, bool* buffering) override;
    [[nodiscard]] Decoder_Return seek(int frame, bool precise, int* newPosition) override;
    [[nodiscard]] Decoder_Return decode(short* out, unsigned* frames) override;
    // Tags and cover image (owned by the caller). Linux: null, writes nothing.
    void* readmeta(unsigned* imageSizeBytes, char** artist, char** title, char** album, char* comment, float* bpm);

private:
    [[maybe_unused]] void* platform = nullptr;  // the system codec's state where there is one
};

}  // namespace Fulgor
