#pragma once
// Per-open record through which a byte reader passes hints to the codecs.
//
// Decoder::open zeroes it before the reader opens, then sets formatHint = FormatHintNone,
// pcmType = PcmTypeNone, littleEndian = 1, skipTags = 0 and the stems index. Of the built-in
// readers only the local-file reader writes a field (formatHint, from the file name); of the
// codecs the MP4, WAV and AIFF readers (FormatHintStop). The pre-described stream fields (frameTable,
// samplerate, frameCount, channels, pcmType, littleEndian) are filled only by a media-library
// reader, which Linux builds do not have.
//
// frameTable, data and text are owned by the record and released with freeFormatHelpItems
// (allocated with malloc; freed with free).
#include <cstdint>

namespace Fulgor {

struct audioFormatHelp {
    int32_t* frameTable;        // frame byte offsets, frameCount + 1 entries
    void* data;                 // codec configuration block
    char* text;                 // stem metadata JSON
    // Platform stream description (40 bytes, laid out as the platform's stream format record)
    // and its largest packet size: only a platform codec reads these.
    unsigned char platformDescription[40];
    int32_t largestPacketSize;
    int32_t samplerate;         // pre-described stream
    int32_t frameCount;         // pre-described stream
    unsigned channels;          // PlatformCodecMarker: hand the file to the platform codec
    int32_t dataSizeBytes;
    int32_t textSizeBytes;
    unsigned stemsIndex;
    int32_t formatHint;         // FormatHint*
    unsigned pcmType;           // pcmDecodeType; PcmTypeNone
    uint8_t littleEndian;
    uint8_t skipTags;
};

constexpr int32_t FormatHintMP3 = 0;
constexpr int32_t FormatHintAAC = 1;
constexpr int32_t FormatHintWAV = 2;
constexpr int32_t FormatHintAIFF = 3;
constexpr int32_t FormatHintStop = 4;    // a file of the codec's format that it does not decode
                                         // (no other codec is to try it)
constexpr int32_t FormatHintNone = 100;
constexpr unsigned PcmTypeNone = 4;
constexpr unsigned PlatformCodecMarker = 122;  // in `channels`: leading "ID3z" tag

// Frees the frame table, the data block and the text and clears the pointers (and the two
// sizes), so that freeing twice is harmless. Null is ignored. Any thread; frees memory.
void freeFormatHelpItems(audioFormatHelp* help);

// Copies the whole record and gives the destination its own copies of the frame table, data
// block and text (a failed copy leaves that pointer null and, for data/text, its size 0).
void duplicateFormatHelp(const audioFormatHelp* source, audioFormatHelp* destination);

}  // namespace Fulgor
