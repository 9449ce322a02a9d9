#pragma once
// RIFF/WAVE codec: 16/24/32-bit integer and 32-bit float PCM of one or two channels, read
// straight from the byte reader. A WAV carrying MP3 (format tag 0x55) fails to open and leaves
// `dataOffset` at its data so the MP3 codec can be tried there.
#include <cstdint>
#include "decoder/musicCodec.h"
#include "decoder/pcmStream.h"

namespace Fulgor {

class waveFile : public musicCodec {
public:
    // -1 until a "data" chunk is seen; 0 after an MP3 "fmt " chunk; the data chunk's contents
    // offset once seen. The decoder reads it after a failed open.
    int32_t dataOffset = -1;

    waveFile() = default;
    ~waveFile() override;

    [[nodiscard]] bool open(audioDataProvider* reader, unsigned startOffset, audioFormatHelp* help,
                            int* durationFrames, unsigned* samplerate, unsigned* framesPerChunk,
                            unsigned* audioEndOffset, bool quick, bool* buffering) override;
    [[nodiscard]] Decoder_Return seek(int frame, bool precise, int* newPosition) override;
    [[nodiscard]] Decoder_Return decode(short* out, unsigned* frames) override;

private:
    [[nodiscard]] bool allocateConversionBuffer();

    void* conversionBuffer = nullptr;
    pcmStream stream;
};

}  // namespace Fulgor
