// Stand-in platform layer: audio-file services over the caller's read and size callbacks, for
// PCM files (CAF, AIFF, AIFC, WAV). Properties answer as the macOS build reads them: the file
// type, the stream format, the largest packet, packet count, packet table, estimated duration,
// channel layout, the info dictionary (the file's text items) and album artwork (when the
// control interface gave some). PCM has no magic cookie.
#include <AudioToolbox/AudioToolbox.h>

#include <cstring>
#include <mutex>

#include "StandinControl.h"
#include "StandinFiles.h"
#include "StandinFoundation.h"

namespace {

using namespace standin;

// Serves PCM files to the audio-file calls through the caller's read callback. Opening parses the
// header once and stores the layout in a heap object whose address is the handle; property queries
// answer from that layout, while packet reads go back to the callback for the audio bytes. The
// client data must therefore stay valid until the last packet read. Pending artwork is the state
// shared between files: it is set beforehand under a lock and moves into the next file that opens
// successfully.
struct AudioFile {
    void* client = nullptr;
    AudioFile_ReadProc read = nullptr;
    PcmFile pcm;
    std::string artwork;
};

struct ArtworkState {
    std::mutex lock;
    std::string next;
};

// The function-local static is built on first use, and C++ makes that initialisation thread-safe.
// The contents still need `lock` for every access.
ArtworkState& artworkState() {
    static ArtworkState state;
    return state;
}

// The handle is the object's own address, with no lookup or check, so it must come from a
// successful open and not be used after AudioFileClose.
AudioFile* fileOf(AudioFileID file) { return reinterpret_cast<AudioFile*>(file); }

// Reads exactly `length` bytes through the caller's callback.
OSStatus readThrough(const AudioFile& file, int64_t offset, void* destination, UInt32 length) {
    auto* bytes = static_cast<unsigned char*>(destination);
    // The callback may deliver less than asked, so the loop continues from where it stopped: 100
    // bytes wanted and 60 delivered leads to a second call for 40.
    while (length > 0) {
        UInt32 got = 0;
        const OSStatus status = file.read(file.client, offset, length, bytes, &got);
        if (status != noErr) return status;
        // Zero bytes without an error would loop forever, and a count above `length` would wrap
        // the unsigned remainder, so both end the read.
        if (got == 0 || got > length) return kAudioFileEndOfFileError;
        bytes += got;
        length -= got;
        offset += got;
    }
    return noErr;
}

// Zero means the property is unsupported for this file, which both property calls rely on. The
// sizes must match what fillProperty writes, since they are what the caller's buffer is checked
// against.
UInt32 propertySize(const AudioFile& file, AudioFilePropertyID property) {
    switch (property) {
        case kAudioFilePropertyFileFormat: return 4;
        case kAudioFilePropertyDataFormat: return sizeof(AudioStreamBasicDescription);
        case kAudioFilePropertyPacketSizeUpperBound: return 4;
        case kAudioFilePropertyAudioDataPacketCount: return 8;
        case kAudioFilePropertyPacketTableInfo: return sizeof(AudioFilePacketTableInfo);
        case kAudioFilePropertyEstimatedDuration: return 8;
        // 12 bytes cover the layout's tag, bitmap and description count, without the trailing
        // description array. Files with more than two channels report no layout.
        case kAudioFilePropertyChannelLayout: return file.pcm.format.mChannelsPerFrame <= 2 ? 12 : 0;
        case kAudioFilePropertyInfoDictionary: return sizeof(CFDictionaryRef);
        case kAudioFilePropertyAlbumArtwork: return file.artwork.empty() ? 0 : sizeof(CFDataRef);
        default: return 0;
    }
}

CFDictionaryRef newInfoDictionary(const PcmFile& pcm) {
    std::vector<std::pair<objc_object*, objc_object*>> entries;
    for (const auto& item : pcm.info) {
        // An item whose key or value is not well-formed UTF-8 is left out as a whole. With no
        // usable items the result is an empty dictionary rather than null.
        if (isValidUtf8(item.first) && isValidUtf8(item.second))
            entries.emplace_back(newString(item.first), newString(item.second));
    }
    return reinterpret_cast<CFDictionaryRef>(static_cast<objc_object*>(newDictionary(std::move(entries))));
}

void fillProperty(const AudioFile& file, AudioFilePropertyID property, void* out) {
    const PcmFile& pcm = file.pcm;
    // Integer division drops an incomplete last frame: 1003 bytes at 4 bytes per frame give 250
    // frames.
    const int64_t frames = pcm.dataBytes / pcm.format.mBytesPerFrame;
    switch (property) {
        case kAudioFilePropertyFileFormat: *static_cast<UInt32*>(out) = pcm.fileType; break;
        case kAudioFilePropertyDataFormat: *static_cast<AudioStreamBasicDescription*>(out) = pcm.format; break;
        case kAudioFilePropertyPacketSizeUpperBound: *static_cast<UInt32*>(out) = pcm.format.mBytesPerPacket; break;
        case kAudioFilePropertyAudioDataPacketCount: *static_cast<UInt64*>(out) = UInt64(frames); break;
        // All frames are valid: PCM has no priming or remainder frames to trim.
        case kAudioFilePropertyPacketTableInfo:
            *static_cast<AudioFilePacketTableInfo*>(out) = AudioFilePacketTableInfo{frames, 0, 0};
            break;
        case kAudioFilePropertyEstimatedDuration: *static_cast<Float64*>(out) = double(frames) / pcm.format.mSampleRate; break;
        case kAudioFilePropertyChannelLayout: {
            AudioChannelLayout layout{};
            layout.mChannelLayoutTag = pcm.format.mChannelsPerFrame == 1 ? kAudioChannelLayoutTag_Mono : kAudioChannelLayoutTag_Stereo;
            std::memcpy(out, &layout, 12);
            break;
        }
        // Each query builds a new dictionary, which the caller owns and must release; the artwork
        // data below follows the same rule.
        case kAudioFilePropertyInfoDictionary: *static_cast<CFDictionaryRef*>(out) = newInfoDictionary(pcm); break;
        case kAudioFilePropertyAlbumArtwork:
            *static_cast<CFDataRef*>(out) = reinterpret_cast<CFDataRef>(
                static_cast<objc_object*>(newData(file.artwork.data(), file.artwork.size())));
            break;
        default: break;
    }
}

}  // namespace

extern "C" {

OSStatus AudioFileOpenWithCallbacks(void* clientData, AudioFile_ReadProc readFunction, AudioFile_WriteProc,
                                    AudioFile_GetSizeProc getSizeFunction, AudioFile_SetSizeProc, AudioFileTypeID,
                                    AudioFileID* outAudioFile) {
    if (readFunction == nullptr || getSizeFunction == nullptr || outAudioFile == nullptr) return kAudioFileUnspecifiedError;
    auto* file = new AudioFile();
    file->client = clientData;
    file->read = readFunction;
    OSStatus failure = noErr;
    const ByteSource read = [file, &failure](int64_t offset, void* destination, size_t length) {
        const OSStatus status = readThrough(*file, offset, destination, UInt32(length));
        // Running out of bytes just tells the parser that the data is not there, so it is not
        // recorded. Other callback errors are kept, letting the open return them instead of the
        // unsupported-type code.
        if (status != noErr && status != kAudioFileEndOfFileError) failure = status;
        return status == noErr;
    };
    if (!parsePcmFile(read, getSizeFunction(clientData), &file->pcm)) {
        delete file;
        return failure != noErr ? failure : kAudioFileUnsupportedFileTypeError;
    }
    {
        std::lock_guard<std::mutex> hold(artworkState().lock);
        // Swapping after a successful parse leaves the pending slot empty, so one file gets the
        // artwork and a failed open does not use it up.
        file->artwork.swap(artworkState().next);
    }
    *outAudioFile = reinterpret_cast<AudioFileID>(file);
    return noErr;
}

OSStatus AudioFileGetPropertyInfo(AudioFileID file, AudioFilePropertyID propertyID, UInt32* outDataSize,
                                  UInt32* isWritable) {
    const UInt32 size = propertySize(*fileOf(file), propertyID);
    if (size == 0) return kAudioFileUnsupportedPropertyError;
    if (outDataSize != nullptr) *outDataSize = size;
    if (isWritable != nullptr) *isWritable = 0;
    return noErr;
}

OSStatus AudioFileGetProperty(AudioFileID file, AudioFilePropertyID propertyID, UInt32* ioDataSize,
                              void* outPropertyData) {
    const UInt32 size = propertySize(*fileOf(file), propertyID);
    if (size == 0) return kAudioFileUnsupportedPropertyError;
    // `*ioDataSize` carries the buffer's capacity in and the size written out. The check has to
    // come before fillProperty, which writes without knowing the capacity.
    if (ioDataSize == nullptr || outPropertyData == nullptr || *ioDataSize < size) return kAudioFileBadPropertySizeError;
    *ioDataSize = size;
    fillProperty(*fileOf(file), propertyID, outPropertyData);
    return noErr;
}

// PCM: a packet is a frame. Reads as many whole packets as fit in *ioNumBytes; 0 packets at the
// end of the data.
OSStatus AudioFileReadPacketData(AudioFileID file, Boolean, UInt32* ioNumBytes, AudioStreamPacketDescription*,
                                 SInt64 startingPacket, UInt32* ioNumPackets, void* outBuffer) {
    const AudioFile& f = *fileOf(file);
    const int64_t bytesPerPacket = f.pcm.format.mBytesPerPacket;
    const int64_t packets = f.pcm.dataBytes / bytesPerPacket;
    if (ioNumBytes == nullptr || ioNumPackets == nullptr || startingPacket < 0) return kAudioFileUnspecifiedError;
    // The smallest of three limits wins: packets requested, whole packets that fit the buffer, and
    // packets left. With 4-byte packets, a request for 10 into 30 bytes at packet 97 of 100 gives
    // min(10, 7, 3) = 3. A start past the end counts as 0 left.
    int64_t count = std::min<int64_t>({int64_t(*ioNumPackets), int64_t(*ioNumBytes) / bytesPerPacket,
                                       std::max<int64_t>(packets - startingPacket, 0)});
    *ioNumPackets = 0;
    *ioNumBytes = 0;
    if (count <= 0) return noErr;
    const OSStatus status =
        readThrough(f, f.pcm.dataOffset + startingPacket * bytesPerPacket, outBuffer, UInt32(count * bytesPerPacket));
    // Both counts were zeroed beforehand, so a failed read reports no packets even if part of the
    // buffer was already filled.
    if (status != noErr) return status;
    *ioNumPackets = UInt32(count);
    *ioNumBytes = UInt32(count * bytesPerPacket);
    return noErr;
}

// Frees the handle's object; the client data remains the caller's to clean up.
OSStatus AudioFileClose(AudioFileID file) {
    delete fileOf(file);
    return noErr;
}

}  // extern "C"

namespace standin::control {

// A second call before the next open replaces the pending bytes, and an empty string withdraws
// them.
void setArtworkForNextFile(const std::string& bytes) {
    std::lock_guard<std::mutex> hold(artworkState().lock);
    artworkState().next = bytes;
}

}  // namespace standin::control
