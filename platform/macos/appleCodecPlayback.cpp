// see appleCodecInternals.h: the byte callbacks of the audio file, the queue feeding callbacks,
// seeking and decoding of the macOS system codec.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "appleCodecInternals.h"
#include "bytesource/audioDataProvider.h"
#include "decoder/iPodReader.h"

namespace Fulgor {

namespace {

// Feeds source packets into the offline queue and pulls 16-bit stereo out of it. decode asks for
// renders; as the queue consumes buffers it calls AQcallback, which reaches the bytes through the
// system's file parser and fileReadFunc, or iPodAQcallback, which takes them straight from the
// reader. nextPacket carries the feeding side from buffer to buffer, and timeStamp carries the
// renders. AQseek resets both, refills the buffers and sets framesToSkip, which decode then works
// off. The feeding callbacks return no status, so a shortage of data travels through
// waitingForData.
constexpr OSStatus endOfFile = -39;       // kAudioFileEndOfFileError
constexpr OSStatus notReadyYet = -40;     // kAudioFilePositionError: the byte source is still arriving
constexpr int describedReadBytes = 32768;  // bytes of packets asked of the media-library reader at once
constexpr UInt32 largestRenderBytes = 32u << 20;
constexpr int failuresBeforeError = 4;
constexpr int endToleranceFrames = 220500;  // a render failure this close to the end is the end

appleCodecInternals* internalsOf(void* pointer) { return static_cast<appleCodecInternals*>(pointer); }

// Pre-described stream with a packet table: the media-library reader's packets from nextPacket
// on, with their descriptions rebased to the buffer. Returns the packets put in the buffer.
uint32_t fillDescribedPackets(appleCodecInternals* i, AudioQueueBufferRef buffer, uint32_t wanted) {
    unsigned char* data = nullptr;
    int bytes = describedReadBytes;
    int error = 0;
    // iPodAQcallback has checked nextPacket against packetCount, which keeps this index in range.
    const int32_t offset = i->packetTable[i->nextPacket];
    const int result = i->provider->readAudioBytesUnaligned(&data, offset, &bytes, &error);
    if ((result != audioDataProvider::ReadData && result != audioDataProvider::ReadDataToEnd) || data == nullptr) return 0;
    // Only the media-library reader describes packets; any other byte source has nothing to give.
    auto* reader = dynamic_cast<iPodReader*>(i->provider);
    if (reader == nullptr || i->packetDescriptions == nullptr) return 0;
    int count = 0;
    const AudioStreamPacketDescription* described = reader->getPacketDescriptions(offset, &count);
    if (described == nullptr || count <= 0) return 0;
    // A packet must fit both the bytes delivered and the queue buffer. A negative byte count lets
    // nothing fit, so the loop below keeps no packet.
    const int64_t available = std::min<int64_t>({bytes, describedReadBytes, buffer->mAudioDataBytesCapacity});
    const int64_t base = described[0].mStartOffset;
    uint32_t kept = 0;
    int64_t end = 0;
    for (uint32_t k = 0; k < wanted && k < uint32_t(count); k++) {
        // Source offsets become buffer offsets. Packets at 5000 (400 bytes) and 5400 (380 bytes)
        // become 0 and 400, ending at 780; with 800 bytes available, a third of 300 bytes would
        // end at 1080 and stops the loop.
        const int64_t start = described[k].mStartOffset - base;
        const int64_t packetEnd = start + described[k].mDataByteSize;
        if (start < 0 || packetEnd > available) break;
        i->packetDescriptions[k] = described[k];
        i->packetDescriptions[k].mStartOffset = start;
        end = std::max(end, packetEnd);
        kept++;
    }
    if (kept == 0) return 0;
    std::memcpy(buffer->mAudioData, data, size_t(end));
    buffer->mAudioDataByteSize = UInt32(end);
    // A refused buffer counts as 0 packets, so nextPacket stays put and the same packets are
    // offered next time.
    return AudioQueueEnqueueBuffer(i->queue, buffer, kept, i->packetDescriptions) == noErr ? kept : 0;
}

// Pre-described PCM: whole frames from nextPacket on (a packet is a frame).
uint32_t fillDescribedPcm(appleCodecInternals* i, AudioQueueBufferRef buffer, uint32_t wanted) {
    const uint32_t bytesPerPacket = i->format.mBytesPerPacket;
    const uint32_t fitting = buffer->mAudioDataBytesCapacity / bytesPerPacket;
    const int64_t offset = int64_t(i->nextPacket) * bytesPerPacket;
    wanted = std::min(wanted, fitting);
    // The provider takes an int offset, so a position beyond that range yields nothing.
    if (wanted == 0 || offset > INT32_MAX) return 0;
    unsigned char* data = nullptr;
    int bytes = int(wanted * bytesPerPacket);
    int error = 0;
    const int result = i->provider->readAudioBytesUnaligned(&data, int(offset), &bytes, &error);
    if ((result != audioDataProvider::ReadData && result != audioDataProvider::ReadDataToEnd) || data == nullptr) return 0;
    // A trailing part of a frame is dropped: 1002 bytes at 4 per packet give 250 packets. As
    // nextPacket moves by 250, the next read starts at the cut frame.
    const uint32_t whole = std::min<uint32_t>(uint32_t(std::max(bytes, 0)) / bytesPerPacket, wanted);
    if (whole == 0) return 0;
    std::memcpy(buffer->mAudioData, data, size_t(whole) * bytesPerPacket);
    buffer->mAudioDataByteSize = whole * bytesPerPacket;
    // Packets of constant size need no descriptions, hence 0 and null.
    return AudioQueueEnqueueBuffer(i->queue, buffer, 0, nullptr) == noErr ? whole : 0;
}

}  // namespace

OSStatus fileReadFunc(void* internals, long long position, unsigned requestCount, void* buffer, unsigned* actualCount) {
    appleCodecInternals* i = internalsOf(internals);
    *actualCount = 0;
    // The system counts from the start of the audio data, the provider from the start of the
    // source: position 100 with a start offset of 44 reads at 144.
    const long long absolute = position + i->startOffset;
    if (position < 0 || absolute >= i->provider->size) return endOfFile;
    // Cut at the end of the source, so a request that runs past it becomes a short read instead of
    // an error.
    const auto count = int(std::min<long long>(requestCount, i->provider->size - absolute));
    unsigned char* data = nullptr;
    int bytes = count;
    int error = 0;
    switch (i->provider->readAudioBytesUnaligned(&data, int(absolute), &bytes, &error)) {
        case audioDataProvider::ReadNotYet:
            // Lets primeQueue and AQseek tell data still to come from a real failure; the later
            // outcomes of this switch clear it again.
            i->waitingForData = 1;
            return notReadyYet;
        case audioDataProvider::ReadDataToEnd:
            i->waitingForData = 0;
            if (bytes < 1) return endOfFile;
            break;
        case audioDataProvider::ReadData:
            i->waitingForData = 0;
            break;
        default:
            i->waitingForData = 0;
            return kAudioFileUnspecifiedError;
    }
    if (data == nullptr || bytes < 0) return kAudioFileUnspecifiedError;
    // The provider may hand back more than was asked; buffer is only sure to hold the requested
    // count.
    const int copied = std::min(bytes, count);
    std::memcpy(buffer, data, size_t(copied));
    *actualCount = unsigned(copied);
    return noErr;
}

long long fileSizeFunc(void* internals) {
    const appleCodecInternals* i = internalsOf(internals);
    return (long long)i->provider->size - i->startOffset;
}

void AQcallback(void* internals, AudioQueueRef queue, AudioQueueBufferRef buffer) {
    appleCodecInternals* i = internalsOf(internals);
    buffer->mAudioDataByteSize = 0;
    // In and out: the capacity goes in, the bytes read come back. packets works the same way.
    UInt32 bytes = buffer->mAudioDataBytesCapacity;
    UInt32 packets = i->packetsPerBuffer;
    const OSStatus status = AudioFileReadPacketData(i->audioFile, false, &bytes, i->packetDescriptions, i->nextPacket,
                                                    &packets, buffer->mAudioData);
    // The counts come back from the platform: never trust them beyond what was asked.
    if (status != noErr || packets == 0 || packets > i->packetsPerBuffer || bytes > buffer->mAudioDataBytesCapacity) return;
    buffer->mAudioDataByteSize = bytes;
    // nextPacket moves only once the buffer is queued, so a failure skips no packets. A null
    // description array means packets of constant size, which are queued with a count of 0.
    if (AudioQueueEnqueueBuffer(queue, buffer, i->packetDescriptions != nullptr ? packets : 0, i->packetDescriptions) == noErr)
        i->nextPacket += packets;
}

void iPodAQcallback(void* internals, AudioQueueRef, AudioQueueBufferRef buffer) {
    appleCodecInternals* i = internalsOf(internals);
    buffer->mAudioDataByteSize = 0;
    // Past the last packet the buffer stays empty and out of the queue.
    if (i->packetCount <= 0 || i->nextPacket >= uint32_t(i->packetCount)) return;
    const uint32_t wanted = std::min<uint32_t>(i->packetsPerBuffer, uint32_t(i->packetCount) - i->nextPacket);
    i->nextPacket += i->packetTable != nullptr ? fillDescribedPackets(i, buffer, wanted) : fillDescribedPcm(i, buffer, wanted);
}

Decoder_Return AQseek(appleCodecInternals* i, int frame, bool precise, int* newPosition) {
    if (i->queue == nullptr) {  // opened quick: nothing to seek
        *newPosition = PositionUnknown;
        return Decoder_Error;
    }
    frame = std::max(frame, 0);
    AudioQueueStop(i->queue, true);
    AudioQueueFlush(i->queue);
    // The preroll is one render that is decoded ahead of the target and thrown away; near the
    // start there is no room for it. With 1152-frame packets and renders, frame 10000 gives packet
    // (10000 - 1152) / 1152 = 7, which starts at frame 8064.
    const int preroll = frame < int(i->renderBytes / 4) ? 0 : int(i->renderBytes / 4);
    const uint32_t framesPerPacket = i->format.mFramesPerPacket;
    const uint32_t packet = uint32_t(frame - preroll) / framesPerPacket;
    i->nextPacket = packet;
    i->position = int32_t(int64_t(packet) * framesPerPacket);
    // The queue's time line must restart at the packet's first frame, before the zero-frame render
    // below uses the time stamp.
    i->timeStamp.mSampleTime = i->position;
    AudioQueueStart(i->queue, nullptr);
    (void)AudioQueueOfflineRender(i->queue, &i->timeStamp, i->renderBuffer, 0);
    AudioQueueOutputCallback feed = i->preDescribed != 0 ? iPodAQcallback : AQcallback;
    for (uint32_t k = 0; k < i->bufferCount; k++) {
        feed(i, i->queue, i->buffers[k]);
        if (i->preDescribed == 0 && i->waitingForData != 0) {
            // The queue is left stopped, with nextPacket and position already moved away from the
            // old place.
            AudioQueueStop(i->queue, true);
            AudioQueueFlush(i->queue);
            *newPosition = PositionUnknown;
            return Decoder_NotEnoughData;
        }
    }
    // A failed preroll is not an error: position stays at the packet start and a precise seek has
    // more frames to skip. In the example, success brings it from 8064 to 9216, leaving 784 to
    // skip; failure leaves 1936.
    if (preroll > 0 && AudioQueueOfflineRender(i->queue, &i->timeStamp, i->renderBuffer, UInt32(preroll)) == noErr &&
        i->renderBuffer->mAudioDataByteSize <= i->renderBuffer->mAudioDataBytesCapacity) {
        const auto rendered = int32_t(i->renderBuffer->mAudioDataByteSize / 4);
        i->timeStamp.mSampleTime += rendered;
        i->position += rendered;
    }
    // A precise seek discards what still lies before the frame asked for, so that the next
    // decode starts exactly there.
    i->framesToSkip = precise && frame > i->position ? uint32_t(frame - i->position) : 0;
    i->position += int32_t(i->framesToSkip);
    *newPosition = i->position;
    return Decoder_Success;
}

Decoder_Return appleCodec::seek(int frame, bool precise, int* newPosition) {
    return AQseek(internals, frame, precise, newPosition);
}

// Repeats renders until the request is met, and adds to *frames as it goes, so the count is valid
// on an error or end return too. Renders are copied whole, so out needs room for a full render at
// the cursor, and *frames can exceed the number asked.
Decoder_Return appleCodec::decode(short* out, unsigned* frames) {
    appleCodecInternals* i = internals;
    const auto asked = int64_t(*frames);
    int64_t wanted = asked;
    *frames = 0;
    if (i->queue == nullptr) return Decoder_Error;  // opened quick: decode must not be called
    short* cursor = out;
    while (wanted > 0) {
        // position does not move here, so the branch repeats until the request is filled, and the
        // final return reports the end of the file. With 100 frames left in the codec's duration
        // and 512 wanted, it writes 100 five times and then 12.
        if (i->position >= *i->durationFrames && i->position < i->codecDurationFrames) {
            // The expected end came before the codec's: silence for the rest asked.
            const int64_t silence = std::min<int64_t>(int64_t(i->codecDurationFrames) - i->position, wanted);
            std::memset(cursor, 0, size_t(silence) * 4);
            cursor += silence * 2;
            *frames += unsigned(silence);
            wanted -= silence;
            continue;
        }
        const OSStatus status = AudioQueueOfflineRender(i->queue, &i->timeStamp, i->renderBuffer, i->renderBytes / 4);
        const UInt32 bytes = i->renderBuffer->mAudioDataByteSize;
        // The size is checked against the buffer before the copy; an empty render counts as a
        // failure even when the status is noErr.
        if (status == noErr && bytes >= 1 && bytes <= i->renderBuffer->mAudioDataBytesCapacity && bytes <= largestRenderBytes) {
            const uint32_t rendered = bytes / 4;
            std::memcpy(cursor, i->renderBuffer->mAudioData, size_t(rendered) * 4);
            i->timeStamp.mSampleTime += rendered;
            i->position += int32_t(rendered);
            i->renderFailures = 0;
            uint32_t delivered = 0;
            // A render that lies wholly before the target delivers nothing: 1936 to skip less 1152
            // rendered leaves 784. The next render then drops 784 and delivers 368.
            if (i->framesToSkip > rendered) {
                i->framesToSkip -= rendered;
            } else {
                delivered = rendered - i->framesToSkip;
                // The kept frames slide to the front over the skipped ones. Source and destination
                // can overlap, hence memmove.
                std::memmove(cursor, cursor + size_t(i->framesToSkip) * 2, size_t(delivered) * 4);
                i->framesToSkip = 0;
            }
            cursor += size_t(delivered) * 2;
            *frames += delivered;
            wanted -= delivered;
            // A caller that asks for exactly one chunk gets the first render that delivers
            // something, even a short one, such as the 368 frames after a precise seek.
            if (asked == i->framesPerChunk && wanted < i->framesPerChunk) break;
            continue;
        }
        // With an expected duration of 1000000 and a failure at 990000, the caller's duration
        // becomes 990000. codecDurationFrames keeps its value, so if it is larger, later calls
        // give silence through the branch above.
        if (std::abs(int64_t(*i->durationFrames) - i->position) < endToleranceFrames) {
            *i->durationFrames = i->position;  // the real end
            i->renderFailures = 0;
            return Decoder_EndOfFile;
        }
        // Four failures in a row are retried; the fifth gives the error. The count survives the
        // call and goes back to 0 on a good render, not on a seek.
        if (++i->renderFailures > failuresBeforeError) return Decoder_Error;
    }
    return i->position < *i->durationFrames ? Decoder_Success : Decoder_EndOfFile;
}

}  // namespace Fulgor
