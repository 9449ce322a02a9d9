// see engine/decoder/appleCodec.h and appleCodecInternals.h. macOS form: construction, opening
// (both modes) and teardown. Feeding, seeking and decoding are in appleCodecPlayback.cpp, tags in
// appleCodecMeta.cpp.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "appleCodecInternals.h"
#include "bytesource/audioDataProvider.h"
#include "decoder/audioFormatHelp.h"

namespace Fulgor {

namespace {

// Turns a byte source into a started, filled offline audio queue, ready for decode. open clears
// what the last call left, then runs openSteps: the format comes from the reader's description or
// from the system's file parser, buffer sizes follow from the largest packet, and rate and
// duration go back to the caller. A quick open stops there. Otherwise the old queue is replaced; a
// first queue is filled by primeQueue, while a replacement resumes through AQseek at the stored
// position. The steps share one appleCodecInternals, and a step that returns false ends the open.
constexpr uint32_t bufferTargetBytes = 32768;  // bytes of packets per queue buffer
constexpr uint32_t bufferMinimumBytes = 8192;
constexpr uint32_t queueTargetBytes = 65536;   // all queue buffers together
// Lower limit for framesPerChunk, so that formats with very short packets, such as PCM with one
// frame per packet, are not handled a frame at a time.
constexpr int32_t minimumChunkFrames = 1024;

// Every render: 16-bit signed packed interleaved stereo at the source's rate.
AudioStreamBasicDescription renderFormat(double samplerate) {
    AudioStreamBasicDescription format{};
    format.mSampleRate = samplerate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kLinearPCMFormatFlagIsSignedInteger | kLinearPCMFormatFlagIsPacked;  // 12
    // One frame is two channels of 2 bytes, and a PCM packet is one frame. The factor 4 between
    // bytes and frames in createQueue, AQseek and decode rests on this size.
    format.mBytesPerPacket = 4;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = 4;
    format.mChannelsPerFrame = 2;
    format.mBitsPerChannel = 16;
    return format;
}

// The upper bound keeps the later rounding to unsigned in range; NaN and infinity fail the
// isfinite test.
bool validRate(double samplerate) { return std::isfinite(samplerate) && samplerate >= 1 && samplerate < 2147483647.0; }

// Narrows by saturating: a negative count becomes 0 and 3000000000 becomes 2147483647.
int32_t clampFrames(int64_t frames) { return int32_t(std::clamp<int64_t>(frames, 0, INT32_MAX)); }

// Lets go of what an earlier open of the same object left (all but the queue, whose existence
// the reopen needs to know).
void releaseOpenState(appleCodecInternals* i) {
    // The pointers are nulled after release, so a second call frees nothing twice. packetTable and
    // magicCookie may have come from the reader's help, so they must have been allocated with
    // malloc or a relative of it.
    std::free(i->packetDescriptions);
    i->packetDescriptions = nullptr;
    std::free(i->packetTable);
    i->packetTable = nullptr;
    std::free(i->magicCookie);
    i->magicCookie = nullptr;
    i->magicCookieBytes = 0;
    if (i->audioFile != nullptr) AudioFileClose(i->audioFile);
    i->audioFile = nullptr;
}

// Takes the stream described by the media-library reader: format, packet table and codec
// configuration. Returns the largest packet in *largestPacket.
bool openPreDescribed(appleCodecInternals* i, audioFormatHelp* help, uint32_t* largestPacket) {
    // The description is copied as raw bytes, so the two must have the same size.
    static_assert(sizeof help->platformDescription == sizeof i->format, "stream description layout");
    std::memcpy(&i->format, help->platformDescription, sizeof i->format);
    const AudioStreamBasicDescription& f = i->format;
    // Packet sizes and counts come from the platform's description: reject those the steps below
    // would divide by.
    if (f.mFramesPerPacket == 0 || f.mFramesPerPacket > INT32_MAX) return false;
    // Without a frame table, packets are found by arithmetic: mBytesPerFrame divides the duration
    // below and mBytesPerPacket divides the buffer capacity in fillDescribedPcm.
    if (help->frameTable == nullptr && (f.mBytesPerFrame == 0 || f.mBytesPerPacket == 0)) return false;
    const auto framesPerPacket = int32_t(f.mFramesPerPacket);
    i->framesPerChunk = help->pcmType == PcmTypeNone ? framesPerPacket : std::max(framesPerPacket, minimumChunkFrames);
    // Ownership of the table and the configuration moves here. The reader's pointers are nulled so
    // that the blocks have one owner, and releaseOpenState frees them later even if a check below
    // fails.
    i->packetTable = help->frameTable;
    help->frameTable = nullptr;
    i->packetCount = help->frameCount;
    i->magicCookie = help->data;
    i->magicCookieBytes = help->dataSizeBytes;
    help->data = nullptr;
    help->dataSizeBytes = 0;
    int64_t duration;
    if (i->packetTable != nullptr) {
        if (i->packetCount < 0) return false;
        *largestPacket = uint32_t(std::max(help->largestPacketSize, 0));
        // With PcmTypeNone a chunk is one packet, so 1000 packets of 1152 frames give 1152000
        // frames.
        duration = int64_t(i->packetCount) * i->framesPerChunk;
    } else {
        *largestPacket = f.mBytesPerPacket;
        // 4000044 bytes with a start offset of 44 and 4-byte frames give 1000000 frames. A packet
        // is a frame here, so the same number serves as packetCount.
        duration = (int64_t(i->provider->size) - i->startOffset) / f.mBytesPerFrame;
        i->packetCount = clampFrames(duration);
    }
    i->codecDurationFrames = clampFrames(duration);
    *i->durationFrames = i->codecDurationFrames;
    i->preDescribed = 1;
    return true;
}

bool openAudioFile(appleCodecInternals* i, uint32_t* largestPacket) {
    // The system may read through the callbacks during this call, so provider and startOffset must
    // already be set; open does that before openSteps.
    if (AudioFileOpenWithCallbacks(i, fileReadFunc, nullptr, fileSizeFunc, nullptr, 0, &i->audioFile) != noErr) {
        i->audioFile = nullptr;
        return false;
    }
    UInt32 fileType = 0;
    UInt32 size = sizeof fileType;
    if (AudioFileGetProperty(i->audioFile, kAudioFilePropertyFileFormat, &size, &fileType) != noErr) return false;
    size = sizeof i->format;
    if (AudioFileGetProperty(i->audioFile, kAudioFilePropertyDataFormat, &size, &i->format) != noErr) return false;
    if (i->format.mFramesPerPacket > INT32_MAX) return false;
    i->framesPerChunk = int32_t(i->format.mFramesPerPacket);
    // MP3 and M4A keep their own packet length as the chunk, however short. Other types are
    // raised, so a PCM file with one frame per packet gets 1024.
    if (i->framesPerChunk < minimumChunkFrames && fileType != kAudioFileMP3Type && fileType != kAudioFileM4AType)
        i->framesPerChunk = minimumChunkFrames;
    UInt32 largest = 0;
    size = sizeof largest;
    if (AudioFileGetProperty(i->audioFile, kAudioFilePropertyPacketSizeUpperBound, &size, &largest) != noErr) return false;
    *largestPacket = largest;
    // Zero is left only for an MP3 or M4A file whose format gives no packet length; the open then
    // fails.
    return i->framesPerChunk > 0;
}

// Packets per buffer, buffer size and buffer count from the largest packet.
void sizeBuffers(appleCodecInternals* i, uint32_t largestPacket) {
    // A bound of zero would divide by zero below, so it counts as 1.
    const uint64_t largest = largestPacket == 0 ? 1 : largestPacket;
    // Rounds to the nearest packet count, at least 2. With packets of up to 6000 bytes: (32768 +
    // 3000) / 6000 = 5 packets, 30000 bytes, already a multiple of 16, and (65536 + 29999) / 30000
    // = 3 buffers.
    i->packetsPerBuffer = std::max<uint32_t>(uint32_t((bufferTargetBytes + largest / 2) / largest), 2);
    uint64_t bytes = std::min<uint64_t>(largest * i->packetsPerBuffer, bufferTargetBytes);
    bytes = (std::max<uint64_t>(bytes, bufferMinimumBytes) + 15) & ~uint64_t(15);
    i->bufferBytes = uint32_t(bytes);
    // Rounded up, then limited to maxBuffers because the buffers array has that many slots.
    i->bufferCount = std::clamp<uint32_t>((queueTargetBytes + i->bufferBytes - 1) / i->bufferBytes, 1,
                                          appleCodecInternals::maxBuffers);
}

// Sample rate and duration as the caller sees them.
bool readRateAndDuration(appleCodecInternals* i, unsigned* samplerate) {
    if (!validRate(i->format.mSampleRate)) return false;
    // A pre-described stream got its duration in openPreDescribed and has no audio file to ask.
    if (i->preDescribed == 0) {
        UInt64 packets = 0;
        AudioFilePacketTableInfo packetTable{};
        UInt32 size = sizeof packets;
        (void)AudioFileGetProperty(i->audioFile, kAudioFilePropertyAudioDataPacketCount, &size, &packets);
        size = sizeof packetTable;
        (void)AudioFileGetProperty(i->audioFile, kAudioFilePropertyPacketTableInfo, &size, &packetTable);
        Float64 seconds = 0;
        size = sizeof seconds;
        if (AudioFileGetProperty(i->audioFile, kAudioFilePropertyEstimatedDuration, &size, &seconds) != noErr) return false;
        // The estimate is in seconds: 2.5 seconds at 44100 Hz become 110250 frames.
        const double frames = std::floor(seconds * i->format.mSampleRate);
        // Checked before the clamp, since a NaN would pass through std::clamp and its conversion
        // to int32_t is undefined.
        if (!std::isfinite(frames)) return false;
        i->codecDurationFrames = int32_t(std::clamp(frames, 0.0, double(INT32_MAX)));
        *i->durationFrames = i->codecDurationFrames;
    }
    *samplerate = unsigned(std::lround(i->format.mSampleRate));
    return true;
}

// Hands one property of the audio file (its size asked first) to the queue; absent or empty:
// nothing to do.
bool copyFileProperty(appleCodecInternals* i, AudioFilePropertyID fileProperty, AudioQueuePropertyID queueProperty) {
    UInt32 size = 0;
    if (AudioFileGetPropertyInfo(i->audioFile, fileProperty, &size, nullptr) != noErr || size == 0) return true;
    void* data = std::malloc(size);
    if (data == nullptr) return false;
    // A property that is present but cannot be read or set gives false, which makes createQueue
    // fail.
    const bool copied = AudioFileGetProperty(i->audioFile, fileProperty, &size, data) == noErr &&
                        AudioQueueSetProperty(i->queue, queueProperty, data, size) == noErr;
    std::free(data);
    return copied;
}

void disposeQueue(appleCodecInternals* i) {
    if (i->queue == nullptr) return;
    // Stopped with the immediate flag, so that buffers still queued are not played out before the
    // queue goes.
    AudioQueueStop(i->queue, true);
    AudioQueueDispose(i->queue, true);  // also frees the queue's buffers
    i->queue = nullptr;
    i->renderBuffer = nullptr;
    std::fill(std::begin(i->buffers), std::end(i->buffers), nullptr);
}

// A new offline queue of the source's format, its codec configuration and buffers, started.
bool createQueue(appleCodecInternals* i) {
    // primeQueue and AQseek pick the feeder with the same test; the three must agree, or the queue
    // would be filled from the wrong source.
    AudioQueueOutputCallback feed = i->preDescribed != 0 ? iPodAQcallback : AQcallback;
    if (AudioQueueNewOutput(&i->format, feed, i, i->runLoop, kCFRunLoopDefaultMode, 0, &i->queue) != noErr) {
        i->queue = nullptr;
        return false;
    }
    if (i->preDescribed != 0) {
        if (i->magicCookie != nullptr && i->magicCookieBytes > 0 &&
            AudioQueueSetProperty(i->queue, kAudioQueueProperty_MagicCookie, i->magicCookie, UInt32(i->magicCookieBytes)) != noErr)
            return false;
    } else if (!copyFileProperty(i, kAudioFilePropertyMagicCookieData, kAudioQueueProperty_MagicCookie) ||
               !copyFileProperty(i, kAudioFilePropertyChannelLayout, kAudioQueueProperty_ChannelLayout)) {
        return false;
    }
    const AudioStreamBasicDescription output = renderFormat(i->format.mSampleRate);
    AudioChannelLayout stereo{};
    stereo.mChannelLayoutTag = kAudioChannelLayoutTag_Stereo;
    if (AudioQueueSetOfflineRenderFormat(i->queue, &output, &stereo) != noErr) return false;
    // A failure from here on leaves i->queue set; the next full open or the destructor disposes of
    // it together with the buffers made so far.
    for (uint32_t k = 0; k < i->bufferCount; k++) {
        if (AudioQueueAllocateBuffer(i->queue, i->bufferBytes, &i->buffers[k]) != noErr) return false;
    }
    // One render is one chunk, or half a queue buffer if that is smaller: 1024 frames take 4096
    // bytes, against 16384 for half of a 32768-byte buffer.
    i->renderBytes = std::min<uint32_t>(i->bufferBytes / 2, uint32_t(i->framesPerChunk) * 4);
    if (AudioQueueAllocateBuffer(i->queue, i->renderBytes, &i->renderBuffer) != noErr) return false;
    UInt32 decodeFrames = i->renderBytes;
    (void)AudioQueueSetProperty(i->queue, kAudioQueueProperty_DecodeBufferSizeFrames, &decodeFrames, sizeof decodeFrames);
    return AudioQueueStart(i->queue, nullptr) == noErr;
}

// After a fresh queue: the time line starts and every buffer gets its first packets.
bool primeQueue(appleCodecInternals* i) {
    AudioQueueOutputCallback feed = i->preDescribed != 0 ? iPodAQcallback : AQcallback;
    (void)AudioQueueOfflineRender(i->queue, &i->timeStamp, i->renderBuffer, 0);
    for (uint32_t k = 0; k < i->bufferCount; k++) {
        // A successful feed advances nextPacket, so the buffers receive consecutive packets.
        feed(i, i->queue, i->buffers[k]);
        // fileReadFunc sets waitingForData, so the test applies to the audio-file mode. The
        // stopped queue stays allocated, and the next full open therefore takes the AQseek route
        // instead of this one.
        if (i->preDescribed == 0 && i->waitingForData != 0) {
            AudioQueueStop(i->queue, true);
            return false;
        }
    }
    return true;
}

bool openSteps(appleCodecInternals* i, audioFormatHelp* help, unsigned* samplerate, unsigned* framesPerChunk, bool quick) {
    uint32_t largestPacket = 0;
    // A reader's description counts if it brings a frame table or names a PCM type; help with
    // neither falls back to the file parser.
    const bool describedByReader = help != nullptr && (help->frameTable != nullptr || help->pcmType != PcmTypeNone);
    if (!(describedByReader ? openPreDescribed(i, help, &largestPacket) : openAudioFile(i, &largestPacket))) return false;
    *framesPerChunk = unsigned(i->framesPerChunk);
    sizeBuffers(i, largestPacket);
    // Zero in either field means that packets vary in size or length and need descriptions. If the
    // array stays null, AQcallback queues its packets without them.
    if (i->format.mBytesPerPacket == 0 || i->format.mFramesPerPacket == 0) {
        i->packetDescriptions = static_cast<AudioStreamPacketDescription*>(
            std::aligned_alloc(16, sizeof(AudioStreamPacketDescription) * 2 * size_t(i->packetsPerBuffer)));
        if (i->packetDescriptions == nullptr) return false;
    }
    if (!readRateAndDuration(i, samplerate)) return false;
    if (quick) return true;  // no queue: only the format is known
    // Read before disposeQueue, which clears the pointer.
    const bool reopening = i->queue != nullptr;
    disposeQueue(i);
    if (!createQueue(i)) return false;
    if (reopening) {
        int ignored = 0;
        // The queue has just been created, so missing data is the one failure AQseek can report
        // here.
        if (AQseek(i, i->position, true, &ignored) == Decoder_NotEnoughData) {
            AudioQueueStop(i->queue, true);
            return false;
        }
        return true;
    }
    return primeQueue(i);
}

}  // namespace

// The braces zero the whole struct: no queue, packet 0 and position 0 are what the first open
// starts from.
appleCodec::appleCodec() : internals(new appleCodecInternals{}) {}

appleCodec::~appleCodec() {
    appleCodecInternals* i = internals;
    // The queue goes first: its feeding callback uses the audio file and packet tables that
    // releaseOpenState lets go.
    disposeQueue(i);
    releaseOpenState(i);
    delete i;
}

// durationFrames is kept, not just filled: decode reads and writes through it later, so the
// caller's int must live as long as the codec is in use. The reader is held the same way, without
// ownership.
bool appleCodec::open(audioDataProvider* reader, unsigned startOffset, audioFormatHelp* help, int* durationFrames,
                      unsigned* samplerate, unsigned* framesPerChunk, unsigned* audioEndOffset, bool quick,
                      bool* buffering) {
    appleCodecInternals* i = internals;
    // The whole file must be readable now.
    if (reader == nullptr || reader->size <= 0 || !reader->fast || startOffset >= unsigned(reader->size)) return false;
    *audioEndOffset = 0;
    *buffering = false;
    releaseOpenState(i);
    i->provider = reader;
    i->durationFrames = durationFrames;
    i->timeStamp.mFlags = kAudioTimeStampSampleTimeValid;
    // Ties the queue's callbacks to the run loop of the thread that calls open.
    i->runLoop = CFRunLoopGetCurrent();
    i->startOffset = int32_t(startOffset);
    i->preDescribed = 0;
    // Cleared so that *buffering reports a shortage met during this open. It can be true together
    // with a false result, which tells lack of data from a stream that cannot be opened.
    i->waitingForData = 0;
    const bool opened = openSteps(i, help, samplerate, framesPerChunk, quick);
    *buffering = i->waitingForData != 0;
    return opened;
}

}  // namespace Fulgor
