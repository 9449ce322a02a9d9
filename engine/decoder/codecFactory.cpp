// see codecFactory.h
//
// Adding a codec: include its header and return it from its case below. The probe order and
// weights live in Decoder.cpp (probeCodecs); they already try MP3 and AAC, which fail cleanly
// until their readers are present here.
#include "decoder/codecFactory.h"

#include <new>

#include "decoder/aiffFile.h"
#include "decoder/appleCodec.h"
#include "decoder/waveFile.h"
#include "decoder/aacFile.h"
#include "decoder/mp3/mp3File.h"

namespace Fulgor {

musicCodec* createCodec(int formatCode, int stemsIndex) {
    switch (formatCode) {
        case DecoderFormat::MP3:
            return new mp3File();
        case DecoderFormat::AAC:
            return new aacFile(stemsIndex);
        case DecoderFormat::WAV:
            return new waveFile();
        case DecoderFormat::AIFF:
            return new aiffFile();
        case DecoderFormat::Platform:
            return new appleCodec();
        default:
            return nullptr;
    }
}

}  // namespace Fulgor
