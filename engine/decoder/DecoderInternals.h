#pragma once
// The private state of Fulgor::Decoder. Decoder-internal: nothing outside engine/decoder
// includes this header.
#include <cstdint>

#include "decoder/audioFormatHelp.h"
#include "decoder/pcm16.h"

namespace Fulgor {

class Decoder;
class audioDataProvider;
class musicCodec;
class memoryFileReader;
class localAudioFileReader;
class iPodReader;
class progressiveAudioFileReader;
class hlsreader;

// Tag location, walk state and values (ID3v1/v2, QuickTime, MP4 reader).
struct decoderTags {
    char* artist = nullptr;
    char* title = nullptr;
    char* album = nullptr;
    void* image = nullptr;
    int32_t imageSizeBytes = 0;
    float bpm = 0;
    int32_t trackIndex = 0;
    uint32_t frameName = 0;
    const unsigned char* frameData = nullptr;
    int32_t frameDataLength = 0;
    int tagVersion = 0;
    int64_t tagOffset = 0;
    int64_t tagLength = 0;
    bool leadingFound = false;  // this open found a leading tag
    int64_t cursor = 0, end = 0;
    int frameHeaderSize = 10, frameIdLength = 4, digitIndex = 3;
    unsigned char artistPriority = 0xFF, titlePriority = 0xFF;
    bool skipImages = true;
    unsigned maximumFrameBytes = 0;
    bool parsed = false;
    int state = 2;  // 0 reading frames, 1 synthesised comment pending, 2 done
    int savedOffset = 0;
    char comment[31] = {};
    char* qtArtist = nullptr;
    char* qtTitle = nullptr;
    char* qtAlbum = nullptr;
};

struct decoderInternals {
    pcm16* raw = nullptr;
    hlsreader* hls = nullptr;  // the HLS reader while an HLS stream is open (owned)
    char* downloadedPath = nullptr;
    decoderTags tags;
    audioFormatHelp help{};
    Decoder* owner = nullptr;
    audioDataProvider* reader = nullptr;  // current reader, one of the four below
    memoryFileReader* memoryReader = nullptr;
    localAudioFileReader* localReader = nullptr;
    iPodReader* libraryReader = nullptr;
    progressiveAudioFileReader* progressiveReader = nullptr;
    musicCodec* codec = nullptr;
    int format = -1;
    unsigned samplerate = 0;
    unsigned framesPerChunk = 0;
    int duration = 0;
    int position = 2147483647;
    unsigned startOffset = 0;
    unsigned audioEndOffset = 0;
    int stemsIndex = 0;
    float bufferedStart = 0;
    float bufferedEnd = 0;
    bool quick = false;
    bool reconnectPending = false;
    bool ended = false;
};

// Tag side of the decoder (DecoderTags.cpp).
// Leading-tag check: returns a status and sets internals->startOffset.
[[nodiscard]] int tagsLeadingCheck(decoderInternals* d);
void tagsTrailingCheck(decoderInternals* d, unsigned audioEndOffset);
void tagsFreeQuickTime(decoderTags* t);
void tagsFreeAll(decoderTags* t);

}  // namespace Fulgor
