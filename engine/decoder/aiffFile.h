#pragma once
// AIFF and AIFC codec: 16/24/32-bit integer PCM of one or two channels, big-endian, or
// little-endian for AIFC "sowt" and reversed "inNN" compression types.
#include <cstdint>
#include "decoder/musicCodec.h"
#include "decoder/pcmStream.h"

namespace Fulgor {

class aiffFile : public musicCodec {
public:
    aiffFile() = default;
    ~aiffFile() override;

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
