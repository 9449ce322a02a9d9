#pragma once
// The read side shared by the WAV and AIFF codecs once their headers are parsed: a run of PCM
// frames from `dataStart`, served through the converters with duration clipping, seeking and the
// duration refresh for sources whose size becomes known later.
#include <cstdint>
#include "bytesource/DecoderStatus.h"
#include "decoder/pcmDecode.h"

namespace Fulgor {

class audioDataProvider;
struct audioFormatHelp;

struct pcmStream {
    audioDataProvider* reader = nullptr;  // not owned
    int* duration = nullptr;              // the decoder's duration in frames
    pcmDecodeType sampleType = pcmNone;
    int32_t dataStart = 0;
    int32_t bytesPerFrame = 0;
    int32_t position = 0;                 // byte offset of the next frame
    bool mono = false;
    bool littleEndian = true;
    bool lengthKnown = false;

    // A fresh stream over `reader`, nothing parsed yet; `duration` is the decoder's.
    void begin(audioDataProvider* reader, int* duration, bool littleEndian);
    // The stream that `help` describes when it carries format hint `formatHint`, a PCM type, a
    // sample rate and one or two channels and the reader's size is known: the whole source is
    // PCM from byte 0. Sets the rate, the audio end and the duration; false when it describes none.
    [[nodiscard]] bool takeDescription(const audioFormatHelp* help, int32_t formatHint, unsigned* samplerate,
                                       unsigned* audioEndOffset);

    [[nodiscard]] Decoder_Return seek(int frame, int* newPosition);
    // `out` holds *frames frames.
    [[nodiscard]] Decoder_Return decode(short* out, unsigned* frames);
    void refreshDuration();

private:
    Decoder_Return convert(short* out, unsigned* frames);
    int64_t endPosition() const;
};

}  // namespace Fulgor
