// see pcmDecode.h
//
// Samples are converted straight from the reader's memory, a whole run per call (pcmConvert.h);
// no staging copy is needed.
#include "decoder/pcmDecode.h"

#include "decoder/pcmConvert.h"
#include "bytesource/audioDataProvider.h"

namespace Fulgor {

unsigned pcmBytesPerFrame(pcmDecodeType type, bool mono) {
    unsigned perSample = 0;
    switch (type) {
        case pcmInt16: perSample = 2; break;
        case pcmInt24: perSample = 3; break;
        case pcmInt32:
        case pcmFloat32: perSample = 4; break;
        // The 0 for a type without a sample size is what convert checks before it divides.
        default: return 0;
    }
    return mono ? perSample : perSample * 2;
}

namespace {

template <bool BigEndian>
Decoder_Return convert(short* out, unsigned* frames, audioDataProvider* reader, int* position, pcmDecodeType type,
                       bool mono) {
    const unsigned bytesPerFrame = pcmBytesPerFrame(type, mono);
    unsigned request = *frames;
    // The cap also keeps the byte count below well inside an int. Callers wanting more frames must
    // call again.
    if (request > MaxFramesPerConversion) request = MaxFramesPerConversion;
    if (bytesPerFrame == 0 || reader == nullptr) {
        *frames = 0;
        return Decoder_Error;
    }
    unsigned char* data = nullptr;
    int bytes = static_cast<int>(request * bytesPerFrame);  // <= 32768 * 8
    int error = 0;
    const int result = reader->readAudioBytesUnaligned(&data, *position, &bytes, &error);
    // The position is left alone, so the same call can be repeated when more data has arrived.
    if (result == audioDataProvider::ReadNotYet) {
        *frames = 0;
        return Decoder_NotEnoughData;
    }
    // Zero bytes with a null pointer is accepted; the converter returns at once for 0 frames.
    if ((result != audioDataProvider::ReadData && result != audioDataProvider::ReadDataToEnd) || bytes < 0 ||
        (bytes > 0 && data == nullptr)) {
        *frames = 0;
        return Decoder_Error;
    }
    // Only whole frames count. With 6 bytes per frame, 1003 bytes give 167 frames and advance the
    // position by 1002, leaving the odd byte unconsumed.
    unsigned count = static_cast<unsigned>(bytes) / bytesPerFrame;
    if (count > request) count = request;
    pcmConvertToStereo16(out, data, count, type, mono, BigEndian);
    *frames = count;
    *position += static_cast<int>(count * bytesPerFrame);
    // The end status can come together with converted frames, so a caller has to use *frames
    // before it stops.
    return result == audioDataProvider::ReadDataToEnd ? Decoder_EndOfFile : Decoder_Success;
}

}  // namespace

// Both entry points differ only in the byte order passed as the template argument.
Decoder_Return pcmDecodeLittleEndian(short* out, unsigned* frames, audioDataProvider* reader, int* position,
                                     pcmDecodeType type, bool mono, void* /*buffer*/) {
    return convert<false>(out, frames, reader, position, type, mono);
}

Decoder_Return pcmDecodeBigEndian(short* out, unsigned* frames, audioDataProvider* reader, int* position,
                                  pcmDecodeType type, bool mono, void* /*buffer*/) {
    return convert<true>(out, frames, reader, position, type, mono);
}

}  // namespace Fulgor
