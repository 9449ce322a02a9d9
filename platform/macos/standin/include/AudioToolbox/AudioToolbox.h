// Stand-in platform layer: the audio-file and audio-queue services the macOS build calls,
// written from how that code uses them. The Linux implementation parses PCM files (CAF, AIFF,
// AIFC, WAV) through the caller's callbacks and renders PCM and AAC packets offline.
#pragma once
#include <CoreAudio/CoreAudioTypes.h>
#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- audio files ----------------------------------------------------------------------------
typedef struct OpaqueAudioFileID* AudioFileID;
typedef UInt32 AudioFileTypeID;
typedef UInt32 AudioFilePropertyID;

// Each value packs its four characters with the first in the top byte: 'A' 0x41, 'I' 0x49, 'F'
// 0x46, 'F' 0x46 gives 0x41494646. The code is a number, not text, so a little-endian machine
// holds its bytes in reverse.
enum {
    kAudioFileAIFFType = 0x41494646,  // 'AIFF'
    kAudioFileAIFCType = 0x41494643,  // 'AIFC'
    kAudioFileWAVEType = 0x57415645,  // 'WAVE'
    kAudioFileCAFType = 0x63616666,   // 'caff'
    kAudioFileMP3Type = 0x4D504733,   // 'MPG3'
    kAudioFileM4AType = 0x6D346166,   // 'm4af'
};

enum {
    kAudioFilePropertyFileFormat = 0x66666D74,             // 'ffmt'
    kAudioFilePropertyDataFormat = 0x64666D74,             // 'dfmt'
    kAudioFilePropertyPacketSizeUpperBound = 0x706B7562,   // 'pkub'
    kAudioFilePropertyAudioDataPacketCount = 0x70636E74,   // 'pcnt'
    kAudioFilePropertyPacketTableInfo = 0x706E666F,        // 'pnfo'
    kAudioFilePropertyEstimatedDuration = 0x65647572,      // 'edur'
    kAudioFilePropertyMagicCookieData = 0x6D676963,        // 'mgic'
    kAudioFilePropertyChannelLayout = 0x636D6170,          // 'cmap'
    kAudioFilePropertyInfoDictionary = 0x696E666F,         // 'info'
    kAudioFilePropertyAlbumArtwork = 0x61617274,           // 'aart'
};

// The codes have no common sign: the four-character ones are positive as OSStatus, while the last
// two are negative. Failure is therefore tested as different from noErr; a test for less than zero
// would miss 'typ?' and its like.
enum {
    kAudioFileUnspecifiedError = 0x7768743F,           // 'wht?' (2003334207)
    kAudioFileUnsupportedFileTypeError = 0x7479703F,   // 'typ?'
    kAudioFileUnsupportedDataFormatError = 0x666D743F, // 'fmt?'
    kAudioFileUnsupportedPropertyError = 0x7074793F,   // 'pty?'
    kAudioFileBadPropertySizeError = 0x2173697A,       // '!siz'
    kAudioFileInvalidFileError = 0x6474613F,           // 'dta?'
    kAudioFileEndOfFileError = -39,
    kAudioFilePositionError = -40,
};

// Priming, valid and remainder frames add up to what the packets decode to. With 1024 frames per
// packet, 2112 priming and 44100 valid frames need 46 packets (47104 frames), which leaves a
// remainder of 892.
struct AudioFilePacketTableInfo {
    SInt64 mNumberValidFrames;
    SInt32 mPrimingFrames;
    SInt32 mRemainderFrames;
};
typedef struct AudioFilePacketTableInfo AudioFilePacketTableInfo;

// The reader reports through actualCount how many bytes it really delivered, which may be below
// requestCount near the end of the data.
typedef OSStatus (*AudioFile_ReadProc)(void* clientData, SInt64 position, UInt32 requestCount, void* buffer,
                                       UInt32* actualCount);
typedef OSStatus (*AudioFile_WriteProc)(void* clientData, SInt64 position, UInt32 requestCount,
                                        const void* buffer, UInt32* actualCount);
typedef SInt64 (*AudioFile_GetSizeProc)(void* clientData);
typedef OSStatus (*AudioFile_SetSizeProc)(void* clientData, SInt64 size);

// clientData comes back as the first argument of each callback, so what it points to must live
// until AudioFileClose. A file opened only for reading may pass null for the write and set-size
// functions.
OSStatus AudioFileOpenWithCallbacks(void* clientData, AudioFile_ReadProc readFunction,
                                    AudioFile_WriteProc writeFunction, AudioFile_GetSizeProc getSizeFunction,
                                    AudioFile_SetSizeProc setSizeFunction, AudioFileTypeID fileTypeHint,
                                    AudioFileID* outAudioFile);
// Gives the byte size to allocate before AudioFileGetProperty, needed for values without a fixed
// size such as the magic cookie or a channel layout.
OSStatus AudioFileGetPropertyInfo(AudioFileID file, AudioFilePropertyID propertyID, UInt32* outDataSize,
                                  UInt32* isWritable);
// ioDataSize goes in as the capacity of outPropertyData and comes out as the bytes written, so it
// must be set again before each call.
OSStatus AudioFileGetProperty(AudioFileID file, AudioFilePropertyID propertyID, UInt32* ioDataSize,
                              void* outPropertyData);
// Both counts work in two directions: capacity and packets wanted go in, bytes and packets read
// come out. Near the end of the file fewer packets arrive, so the caller goes by the returned
// counts. Description offsets count from the start of outBuffer.
OSStatus AudioFileReadPacketData(AudioFileID file, Boolean useCache, UInt32* ioNumBytes,
                                 AudioStreamPacketDescription* outPacketDescriptions, SInt64 startingPacket,
                                 UInt32* ioNumPackets, void* outBuffer);
OSStatus AudioFileClose(AudioFileID file);

// ---- audio queues ---------------------------------------------------------------------------
typedef struct OpaqueAudioQueue* AudioQueueRef;
typedef UInt32 AudioQueuePropertyID;

// The const members are fixed when the buffer is created, which also rules out assigning one
// buffer to another. The user of a buffer fills mAudioData and sets mAudioDataByteSize, at most
// the capacity, before enqueueing it.
struct AudioQueueBuffer {
    const UInt32 mAudioDataBytesCapacity;
    void* const mAudioData;
    UInt32 mAudioDataByteSize;
    void* mUserData;
    const UInt32 mPacketDescriptionCapacity;
    AudioStreamPacketDescription* const mPacketDescriptions;
    UInt32 mPacketDescriptionCount;
};
typedef struct AudioQueueBuffer AudioQueueBuffer;
typedef AudioQueueBuffer* AudioQueueBufferRef;

// Hands back a buffer the queue has finished reading; from here on it may be refilled and enqueued
// again, but not earlier.
typedef void (*AudioQueueOutputCallback)(void* userData, AudioQueueRef queue, AudioQueueBufferRef buffer);

enum {
    kAudioQueueProperty_MagicCookie = 0x61716D63,            // 'aqmc'
    kAudioQueueProperty_ChannelLayout = 0x6171636C,          // 'aqcl'
    kAudioQueueProperty_DecodeBufferSizeFrames = 0x64636266, // 'dcbf'
};

// The last code has the same value as kAudioFileUnsupportedDataFormatError, so a logged status of
// 0x666D743F does not tell whether the file or the queue refused the format.
enum {
    kAudioQueueErr_InvalidBuffer = -66687,
    kAudioQueueErr_BufferEmpty = -66686,
    kAudioQueueErr_DisposalPending = -66685,
    kAudioQueueErr_InvalidProperty = -66684,
    kAudioQueueErr_InvalidPropertySize = -66683,
    kAudioQueueErr_InvalidParameter = -66682,
    kAudioQueueErr_InvalidRunState = -66671,
    kAudioQueueErr_BufferEnqueuedTwice = -66666,
    kAudioQueueErr_InvalidOfflineMode = -66626,
    kAudioFormatUnsupportedDataFormatError = 0x666D743F,  // 'fmt?'
};

// With a null run loop the callback arrives on a thread of the queue's own, so state it shares
// with the creating thread needs synchronisation.
OSStatus AudioQueueNewOutput(const AudioStreamBasicDescription* format, AudioQueueOutputCallback callback,
                             void* userData, CFRunLoopRef callbackRunLoop, CFStringRef callbackRunLoopMode,
                             UInt32 flags, AudioQueueRef* outQueue);
OSStatus AudioQueueSetProperty(AudioQueueRef queue, AudioQueuePropertyID propertyID, const void* data,
                               UInt32 dataSize);
// Switches the queue from playing to rendering into memory, and so belongs before AudioQueueStart;
// a null format switches back.
OSStatus AudioQueueSetOfflineRenderFormat(AudioQueueRef queue, const AudioStreamBasicDescription* format,
                                          const AudioChannelLayout* layout);
// The buffer belongs to this queue: it is enqueued only here and is freed with the queue at the
// latest.
OSStatus AudioQueueAllocateBuffer(AudioQueueRef queue, UInt32 bufferByteSize, AudioQueueBufferRef* outBuffer);
// Compressed packets of varying size need one description each, as the bytes alone do not show
// where a packet ends; linear PCM passes 0 and null.
OSStatus AudioQueueEnqueueBuffer(AudioQueueRef queue, AudioQueueBufferRef buffer, UInt32 numPacketDescriptions,
                                 const AudioStreamPacketDescription* packetDescriptions);
OSStatus AudioQueueStart(AudioQueueRef queue, const AudioTimeStamp* startTime);
// With immediate false the queue first works through what is already enqueued, so the call can
// return before the queue has stopped.
OSStatus AudioQueueStop(AudioQueueRef queue, Boolean immediate);
// Pushes out what the decoder still holds after the last enqueued buffer; without it the tail of a
// stream can be missing.
OSStatus AudioQueueFlush(AudioQueueRef queue);
OSStatus AudioQueueDispose(AudioQueueRef queue, Boolean immediate);
// Here the buffer is the destination: numberFrames is the request, and mAudioDataByteSize
// afterwards tells how much was rendered.
OSStatus AudioQueueOfflineRender(AudioQueueRef queue, const AudioTimeStamp* timeStamp, AudioQueueBufferRef buffer,
                                 UInt32 numberFrames);

#ifdef __cplusplus
}
#endif
