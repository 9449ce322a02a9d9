#pragma once
// The macOS media-library reader's state, its process-wide cache of described tracks and its
// helpers over the media framework (see engine/decoder/iPodReader.h). macOS build only.
//
// IMPLEMENTATION NOTES
// Virtual stream: for compressed tracks ('.mp3', 'aac ', 'alac') an offset is a packet number
// (the packet table holds i for packet i, and the packet count last); for linear PCM an offset
// is a byte offset and the frame is offset / bytes per frame. A window is the content of one
// sample buffer: packets (or frames) windowFirst up to windowEnd, their bytes in `data` and,
// for packets, their descriptions. Reading forward continues the current asset reader; any jump
// starts a new one at the packet's time.
// Cache: describing a compressed track means reading it once from end to end, so each URL and
// track is described once and kept in a doubly linked list of counted entries (head
// `trackInfos`) while some reader uses it. The list and the counts are touched only under
// `Fulgor::mutex`; the rest of an entry is fixed once it is listed, except the packet count,
// which a reader may lower (atomically) when the track ends before its indexed end.
#include <CoreMedia/CoreMedia.h>

#include <cstdint>
#include <mutex>

#include "decoder/audioFormatHelp.h"
#include "decoder/iPodReader.h"
#include "objcMessage.h"

namespace Fulgor {

// A described track: the format help every open of it receives, and what reading it needs.
struct iPodTrackInfo : audioFormatHelp {
    CMTime firstTime;        // time of the first sample; the time base of every read
    char* url;               // with trackIndex, the key of the entry
    iPodTrackInfo* previous;
    iPodTrackInfo* next;
    int32_t references;      // readers using the entry
    uint32_t totalBytes;     // size of the virtual stream
    uint32_t framesPerPacket;
    uint32_t bytesPerFrame;
    uint32_t trackIndex;
    uint8_t preciseTiming;   // the asset was made with precise duration and timing
};

extern iPodTrackInfo* trackInfos;
extern std::mutex mutex;

struct iPodReaderInternals {
    unsigned char* data;                        // bytes of the current sample buffer
    id asset;
    id assetReader;                             // reader of the current window
    id trackOutput;
    AudioStreamPacketDescription* descriptions; // of the current window's packets
    iPodTrackInfo* entry;                       // counted reference
    int32_t descriptionCapacity;
    int32_t dataCapacity;
    int32_t dataBytes;
    int32_t windowFirst;
    int32_t windowEnd;
    int32_t trackIndex;
};

// An asset of the URL (optionally with precise timing), or nil. Needs an autorelease pool.
id makeAsset(const char* url, bool preciseTiming);
// A fresh reader of the asset (up to four attempts, 200 ms apart), or nil. Needs a pool.
id makeReader(id asset);
// A track output for track `trackIndex` of the asset, added to the reader, or nil.
id addTrackOutput(id asset, id reader, int32_t trackIndex);
// Copies the sample buffer's bytes into `data`; the byte count, or 0.
int fillBuffer(iPodReaderInternals* internals, CMSampleBufferRef buffer);
// Lets go of the entry, the asset and its readers, and the buffers.
void cleanup(iPodReaderInternals* internals);

// Cache (iPodReaderCache.cpp), under `mutex`: the entry of the URL and track, or null; and
// appending a described entry.
iPodTrackInfo* findTrackInfo(const char* url, uint32_t trackIndex);
void appendTrackInfo(iPodTrackInfo* entry);
// Frees an entry that is not (or no longer) listed.
void freeTrackInfo(iPodTrackInfo* entry);

// Describes the track of a new entry (iPodReaderDescribe.cpp): the open's steps after the cache
// missed. Called under `mutex`; returns a status.
int describeTrack(iPodReader* reader, iPodReaderInternals* internals, const char* url, audioFormatHelp* help);

}  // namespace Fulgor
