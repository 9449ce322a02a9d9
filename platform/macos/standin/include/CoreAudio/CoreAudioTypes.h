// Stand-in platform layer: the audio data types the macOS build passes to the audio-file, audio
// queue and media calls, laid out as that code expects (a stream description is 40 bytes, a
// packet description 16).
#pragma once
#include <MacTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

// Describes audio data to the file, queue and media calls. A stream description gives the format
// as a whole; where packets vary in size, an array of packet descriptions locates each one in a
// byte buffer. Time stamps and channel layouts accompany these in the queue calls. Member order
// and widths are the binary contract, so neither may change.
typedef UInt32 AudioFormatID;
typedef UInt32 AudioFormatFlags;

// For packed 16-bit stereo PCM a frame is 2 * 2 = 4 bytes and a packet is one frame, also 4 bytes.
// Compressed formats put 0 in the sizes that vary or do not apply, so check before dividing by
// them.
struct AudioStreamBasicDescription {
    Float64 mSampleRate;
    AudioFormatID mFormatID;
    AudioFormatFlags mFormatFlags;
    UInt32 mBytesPerPacket;
    UInt32 mFramesPerPacket;
    UInt32 mBytesPerFrame;
    UInt32 mChannelsPerFrame;
    UInt32 mBitsPerChannel;
    UInt32 mReserved;
};
typedef struct AudioStreamBasicDescription AudioStreamBasicDescription;

struct AudioStreamPacketDescription {
    SInt64 mStartOffset;
    UInt32 mVariableFramesInPacket;
    UInt32 mDataByteSize;
};
typedef struct AudioStreamPacketDescription AudioStreamPacketDescription;

enum {
    kAudioFormatLinearPCM = 0x6C70636D,       // 'lpcm'
    kAudioFormatMPEG4AAC = 0x61616320,        // 'aac '
    kAudioFormatMPEGLayer3 = 0x2E6D7033,      // '.mp3'
    kAudioFormatAppleLossless = 0x616C6163,   // 'alac'
};

enum {
    kAudioFormatFlagIsFloat = 1u << 0,
    kAudioFormatFlagIsBigEndian = 1u << 1,
    kAudioFormatFlagIsSignedInteger = 1u << 2,
    kAudioFormatFlagIsPacked = 1u << 3,
    kLinearPCMFormatFlagIsFloat = kAudioFormatFlagIsFloat,
    kLinearPCMFormatFlagIsBigEndian = kAudioFormatFlagIsBigEndian,
    kLinearPCMFormatFlagIsSignedInteger = kAudioFormatFlagIsSignedInteger,
    kLinearPCMFormatFlagIsPacked = kAudioFormatFlagIsPacked,
};

struct SMPTETime {
    SInt16 mSubframes;
    SInt16 mSubframeDivisor;
    UInt32 mCounter;
    UInt32 mType;
    UInt32 mFlags;
    SInt16 mHours;
    SInt16 mMinutes;
    SInt16 mSeconds;
    SInt16 mFrames;
};
typedef struct SMPTETime SMPTETime;

// A member counts only when its bit is set in mFlags; a sample time without
// kAudioTimeStampSampleTimeValid is ignored.
struct AudioTimeStamp {
    Float64 mSampleTime;
    UInt64 mHostTime;
    Float64 mRateScalar;
    UInt64 mWordClockTime;
    SMPTETime mSMPTETime;
    UInt32 mFlags;
    UInt32 mReserved;
};
typedef struct AudioTimeStamp AudioTimeStamp;

enum { kAudioTimeStampSampleTimeValid = 1u << 0 };

typedef UInt32 AudioChannelLayoutTag;
typedef UInt32 AudioChannelBitmap;

struct AudioChannelDescription {
    UInt32 mChannelLabel;
    UInt32 mChannelFlags;
    Float32 mCoordinates[3];
};
typedef struct AudioChannelDescription AudioChannelDescription;

// The array really has mNumberChannelDescriptions elements, so sizeof covers just one. The size is
// 12 + 20 * n bytes: 32 for one description, 132 for six.
struct AudioChannelLayout {
    AudioChannelLayoutTag mChannelLayoutTag;
    AudioChannelBitmap mChannelBitmap;
    UInt32 mNumberChannelDescriptions;
    AudioChannelDescription mChannelDescriptions[1];
};
typedef struct AudioChannelLayout AudioChannelLayout;

// The low 16 bits hold the channel count: the stereo tag is 101 * 65536 + 2 = 6619138, and masking
// with 0xFFFF gives 2.
enum {
    kAudioChannelLayoutTag_Mono = (100u << 16) | 1,
    kAudioChannelLayoutTag_Stereo = (101u << 16) | 2,
};

#ifdef __cplusplus
}
#endif
