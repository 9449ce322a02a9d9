#pragma once
// The macOS system codec's state and the functions the audio-file and audio-queue services call
// back (see engine/decoder/appleCodec.h). macOS build only.
//
// IMPLEMENTATION NOTES
// Two modes. Audio-file mode: the system parses the file's bytes through fileReadFunc and
// fileSizeFunc and AQcallback feeds the queue with packets read from it. Pre-described mode
// (`preDescribed`): the media-library reader described the stream (format, packet table, codec
// configuration) and iPodAQcallback feeds the queue with the reader's packets (or PCM frames).
// Either way the queue renders offline: every render turns the queued packets into 16-bit stereo
// at the source's rate, and the codec itself calls the feeding callback once per buffer after
// an open or a seek (priming); the queue calls it again from inside a render as it consumes a
// buffer. `position` counts the frames the queue has rendered since the last seek's start
// packet; `framesToSkip` is what decode still discards to land a precise seek exactly.
#include <AudioToolbox/AudioToolbox.h>

#include <cstdint>

#include "decoder/appleCodec.h"

namespace Fulgor {

class audioDataProvider;

struct appleCodecInternals {
    static constexpr uint32_t maxBuffers = 32;

    AudioQueueBufferRef buffers[maxBuffers];
    AudioStreamBasicDescription format;
    AudioTimeStamp timeStamp;      // only the sample time is valid
    AudioFileID audioFile;         // null in the pre-described mode
    AudioQueueRef queue;
    AudioQueueBufferRef renderBuffer;
    AudioStreamPacketDescription* packetDescriptions;  // 2 x packetsPerBuffer; formats with variable packets
    CFRunLoopRef runLoop;
    audioDataProvider* provider;   // not owned
    int* durationFrames;           // the caller's duration; decode may lower it
    int32_t* packetTable;          // pre-described: offset of each packet in the source (owned)
    void* magicCookie;             // codec configuration (owned)
    uint32_t bufferBytes;
    uint32_t renderBytes;          // one render yields at most renderBytes / 4 frames
    uint32_t packetsPerBuffer;
    uint32_t bufferCount;
    uint32_t nextPacket;
    uint32_t renderFailures;
    uint32_t framesToSkip;
    int32_t packetCount;           // pre-described
    int32_t framesPerChunk;
    int32_t magicCookieBytes;
    int32_t startOffset;           // first byte of the audio data in the source
    int32_t position;
    int32_t codecDurationFrames;
    uint8_t preDescribed;
    uint8_t waitingForData;        // the byte source had no data yet
};

// Audio-file read procedure: `position` counts from the start offset. -39 past the end, -40
// while the byte source is not ready (and waitingForData set).
OSStatus fileReadFunc(void* internals, long long position, unsigned requestCount, void* buffer, unsigned* actualCount);
// Audio-file size procedure: the source's size less the start offset.
long long fileSizeFunc(void* internals);
// Queue feeding callbacks: one buffer of packets from the audio file, or from the media-library
// reader's described stream.
void AQcallback(void* internals, AudioQueueRef queue, AudioQueueBufferRef buffer);
void iPodAQcallback(void* internals, AudioQueueRef queue, AudioQueueBufferRef buffer);
// Restarts the queue at `frame` (seek and reopen): -9, or -7 while the byte source is not ready.
Decoder_Return AQseek(appleCodecInternals* internals, int frame, bool precise, int* newPosition);
// Info dictionary applier of readmeta, and its text store.
void getmeta(const void* key, const void* value, void* context);
void replace(char** field, const void* string);

}  // namespace Fulgor
