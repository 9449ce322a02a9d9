// Stand-in platform layer: the CoreMedia calls of the macOS build (times, sample buffers,
// block buffers, audio format descriptions), written from how that code uses them.
#pragma once
#include <CoreAudio/CoreAudioTypes.h>
#include <CoreFoundation/CoreFoundation.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Carries compressed or PCM audio with its timing. A sample buffer leads to a block buffer with
// the bytes, to packet descriptions that divide them, and to a presentation time; a format
// description leads to the stream format and decoder cookie. Times are exact fractions, so
// positions given in samples gather no rounding error.
typedef SInt64 CMTimeValue;
typedef SInt32 CMTimeScale;
typedef SInt64 CMTimeEpoch;
typedef UInt32 CMTimeFlags;

enum {
    kCMTimeFlags_Valid = 1u << 0,
    kCMTimeFlags_HasBeenRounded = 1u << 1,
    kCMTimeFlags_PositiveInfinity = 1u << 2,
    kCMTimeFlags_NegativeInfinity = 1u << 3,
    kCMTimeFlags_Indefinite = 1u << 4,
};

// Means value / timescale seconds: 66150 at 44100 is 1.5 s. At 24 bytes it exceeds 16, so a method
// returning it must be sent through objc_msgSend_stret on x86-64.
typedef struct {
    CMTimeValue value;
    CMTimeScale timescale;
    CMTimeFlags flags;
    CMTimeEpoch epoch;
} CMTime;

typedef struct {
    CMTime start;
    CMTime duration;
} CMTimeRange;

#define CMTIME_IS_VALID(time) ((Boolean)(((time).flags & kCMTimeFlags_Valid) != 0))

extern const CMTime kCMTimeZero;
extern const CMTime kCMTimeInvalid;
extern const CMTime kCMTimePositiveInfinity;

CMTime CMTimeMake(SInt64 value, SInt32 timescale);
CMTimeRange CMTimeRangeMake(CMTime start, CMTime duration);

typedef struct OpaqueCMBlockBuffer* CMBlockBufferRef;
typedef struct opaqueCMSampleBuffer* CMSampleBufferRef;
typedef const struct opaqueCMFormatDescription* CMFormatDescriptionRef;
typedef CMFormatDescriptionRef CMAudioFormatDescriptionRef;

size_t CMSampleBufferGetTotalSampleSize(CMSampleBufferRef buffer);
CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef buffer);
// The size is in bytes, not packets: 640 bytes are 640 / 16 = 40 descriptions. The array belongs
// to the sample buffer and must be copied to outlive it.
OSStatus CMSampleBufferGetAudioStreamPacketDescriptionsPtr(CMSampleBufferRef buffer,
                                                           const AudioStreamPacketDescription** descriptionsOut,
                                                           size_t* descriptionsSizeOut);
CMBlockBufferRef CMSampleBufferGetDataBuffer(CMSampleBufferRef buffer);

size_t CMBlockBufferGetDataLength(CMBlockBufferRef buffer);
// Copies across internal block boundaries, so the data need not be contiguous; offset + length
// must stay within CMBlockBufferGetDataLength.
OSStatus CMBlockBufferCopyDataBytes(CMBlockBufferRef buffer, size_t offset, size_t length, void* destination);

const AudioStreamBasicDescription* CMAudioFormatDescriptionGetStreamBasicDescription(
    CMAudioFormatDescriptionRef description);
// The cookie is borrowed from the description, and null when the format has none.
const void* CMAudioFormatDescriptionGetMagicCookie(CMAudioFormatDescriptionRef description, size_t* sizeOut);

#ifdef __cplusplus
}
#endif
