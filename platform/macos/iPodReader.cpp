// see engine/decoder/iPodReader.h and iPodReaderInternals.h. macOS form: opening through the
// cache, reading windows of the virtual stream, packet descriptions.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "bytesource/DecoderStatus.h"
#include "iPodReaderInternals.h"

namespace Fulgor {

namespace {

constexpr long readerStatusReading = 1;
constexpr int32_t smallestDescriptionCount = 256;
constexpr int32_t descriptionSlack = 128;
constexpr int32_t smallestSilenceBytes = 65536;
constexpr int32_t silenceSlackBytes = 8192;
constexpr int32_t silentStartPositions = 9;  // the first ten positions read as silence when undeliverable

// The packet count a reader sees; lowered when the track ends early (see loadWindow).
int32_t packetCountOf(iPodTrackInfo* entry) {
    return std::atomic_ref<int32_t>(entry->frameCount).load(std::memory_order_relaxed);
}

// An autorelease pool for the calls in one scope.
struct AutoreleasePool {
    id pool = objc::create("NSAutoreleasePool", "init");
    AutoreleasePool() = default;
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;
    ~AutoreleasePool() { objc::release(pool); }
};

// The cached description of the URL and track: a new asset, the entry's help copied.
int reuseTrackInfo(iPodReader* reader, iPodReaderInternals* i, iPodTrackInfo* entry, const char* url,
                   audioFormatHelp* help) {
    id asset = makeAsset(url, entry->preciseTiming != 0);
    if (asset == nullptr) return DecoderStatus::AppleFileOpenError;
    duplicateFormatHelp(entry, help);
    if (entry->frameTable != nullptr && help->frameTable == nullptr) {
        freeFormatHelpItems(help);
        objc::release(asset);
        return DecoderStatus::OutOfMemory;
    }
    entry->references++;
    i->entry = entry;
    i->asset = asset;
    reader->size = int32_t(entry->totalBytes);
    help->stemsIndex = entry->trackIndex;
    i->trackIndex = int32_t(entry->trackIndex);
    return DecoderStatus::OK;
}

// Room for `count` packet descriptions.
bool reserveDescriptions(iPodReaderInternals* i, int32_t count) {
    if (count <= i->descriptionCapacity) return true;
    const int32_t capacity = std::max(smallestDescriptionCount, count + descriptionSlack);
    auto* grown = static_cast<AudioStreamPacketDescription*>(
        std::realloc(i->descriptions, sizeof(AudioStreamPacketDescription) * size_t(capacity)));
    if (grown == nullptr) {
        std::free(i->descriptions);
        i->descriptions = nullptr;
        i->descriptionCapacity = 0;
        return false;
    }
    i->descriptions = grown;
    i->descriptionCapacity = capacity;
    return true;
}

// A compressed sample buffer becomes the window: its bytes and the leading descriptions that
// lie within them with rising offsets.
void takeCompressedWindow(iPodReaderInternals* i, CMSampleBufferRef buffer, int64_t firstPacket) {
    const AudioStreamPacketDescription* described = nullptr;
    size_t describedBytes = 0;
    if (CMSampleBufferGetAudioStreamPacketDescriptionsPtr(buffer, &described, &describedBytes) != noErr ||
        described == nullptr)
        return;
    const size_t count = describedBytes / sizeof(AudioStreamPacketDescription);
    if (count == 0 || count > size_t(INT32_MAX - descriptionSlack) || !reserveDescriptions(i, int32_t(count))) return;
    std::memcpy(i->descriptions, described, count * sizeof(AudioStreamPacketDescription));
    const int bytes = fillBuffer(i, buffer);
    int32_t fitting = 0;
    int64_t previousStart = -1;
    for (size_t k = 0; k < count; k++) {
        const AudioStreamPacketDescription& p = i->descriptions[k];
        if (p.mStartOffset <= previousStart || uint64_t(p.mStartOffset) + p.mDataByteSize > uint64_t(bytes)) break;
        previousStart = p.mStartOffset;
        fitting++;
    }
    if (firstPacket < 0 || firstPacket > INT32_MAX - fitting) return;
    i->windowFirst = int32_t(firstPacket);
    i->windowEnd = int32_t(firstPacket) + fitting;
    i->dataBytes = bytes;
}

void takePcmWindow(iPodReaderInternals* i, CMSampleBufferRef buffer, int64_t firstFrame) {
    const int bytes = fillBuffer(i, buffer);
    const int64_t frames = bytes / int64_t(i->entry->bytesPerFrame);
    if (firstFrame < 0 || firstFrame > INT32_MAX - frames) return;
    i->windowFirst = int32_t(firstFrame);
    i->windowEnd = int32_t(firstFrame + frames);
    i->dataBytes = bytes;
}

// The next sample buffer after the current window, or the first one of a new reader that starts
// at packet (or frame) `position`.
CMSampleBufferRef nextSampleBuffer(iPodReaderInternals* i, int32_t position, bool compressed) {
    if (position == i->windowEnd && i->assetReader != nullptr &&
        objc::send<long>(i->assetReader, "status") == readerStatusReading)
        return objc::send<CMSampleBufferRef>(i->trackOutput, "copyNextSampleBuffer");
    i->windowFirst = -1;
    i->windowEnd = -1;
    objc::release(i->assetReader);
    objc::release(i->trackOutput);
    i->assetReader = nullptr;
    i->trackOutput = nullptr;
    id reader = makeReader(i->asset);
    if (reader == nullptr) return nullptr;
    id output = addTrackOutput(i->asset, reader, i->trackIndex);
    i->assetReader = reader;
    i->trackOutput = output;
    if (output == nullptr) return nullptr;
    CMTime start = i->entry->firstTime;
    start.value = compressed ? int64_t(position) * i->entry->framesPerPacket : position;
    objc::send<void>(reader, "setTimeRange:", CMTimeRangeMake(start, kCMTimePositiveInfinity));
    (void)objc::send<BOOL>(reader, "startReading");
    return objc::send<CMSampleBufferRef>(output, "copyNextSampleBuffer");
}

// Loads the window holding packet (or frame) `position`, if the track delivers one there.
void loadWindow(iPodReaderInternals* i, int32_t position, int32_t packetCount) {
    AutoreleasePool pool;
    const bool compressed = packetCount > 0;
    CMSampleBufferRef buffer = nextSampleBuffer(i, position, compressed);
    if (buffer == nullptr) {
        // The track ends within its last tenth, before its indexed end: that is its end.
        if (compressed && position < packetCount && position >= int64_t(packetCount) * 9 / 10)
            std::atomic_ref<int32_t>(i->entry->frameCount).store(position, std::memory_order_relaxed);
        return;
    }
    const CMTime time = CMSampleBufferGetPresentationTimeStamp(buffer);
    if (CMTIME_IS_VALID(time)) {
        if (compressed) takeCompressedWindow(i, buffer, time.value / int64_t(i->entry->framesPerPacket));
        else takePcmWindow(i, buffer, time.value);
    }
    CFRelease(buffer);
}

// Positions 0 to 9 that the track cannot deliver read as silence.
int silence(iPodReaderInternals* i, unsigned char** data, int* bytes) {
    const int32_t wanted = std::max(*bytes, 0);
    if (wanted > INT32_MAX - silenceSlackBytes) return audioDataProvider::ReadFailed;
    if (i->dataCapacity < wanted) {
        std::free(i->data);
        i->dataCapacity = std::max(smallestSilenceBytes, wanted + silenceSlackBytes);
        i->data = static_cast<unsigned char*>(std::malloc(size_t(i->dataCapacity)));
        if (i->data == nullptr) {
            i->dataCapacity = 0;
            return audioDataProvider::ReadFailed;
        }
    }
    // The zeros replace the window's bytes: the window is gone.
    i->windowFirst = -1;
    i->windowEnd = -1;
    i->dataBytes = 0;
    std::memset(i->data, 0, size_t(wanted));
    *data = i->data;
    *bytes = wanted;
    return audioDataProvider::ReadData;
}

}  // namespace

iPodReader::iPodReader() : internals(new iPodReaderInternals{}) {
    internals->windowFirst = -1;
    internals->windowEnd = -1;
    size = 0;
    fast = true;  // the whole asset is local
}

iPodReader::~iPodReader() {
    cleanup(internals);
    delete internals;
}

int iPodReader::open(const char* path, bool, audioFormatHelp* help, int, int, httpRequest*) {
    AutoreleasePool pool;
    close();
    if (path == nullptr || help == nullptr) return DecoderStatus::AppleFileOpenError;
    std::lock_guard<std::mutex> hold(mutex);
    if (iPodTrackInfo* entry = findTrackInfo(path, help->stemsIndex))
        return reuseTrackInfo(this, internals, entry, path, help);
    return describeTrack(this, internals, path, help);
}

void iPodReader::close() {
    cleanup(internals);
    size = 0;
    lastOffset = 0;
}

int iPodReader::readAudioBytesUnaligned(unsigned char** data, int offset, int* bytes, int* error) {
    iPodReaderInternals* i = internals;
    iPodTrackInfo* entry = i->entry;
    if (entry == nullptr || i->asset == nullptr || offset < 0) {
        if (error != nullptr) *error = DecoderStatus::AppleFileParseError;
        return ReadFailed;
    }
    const int32_t packetCount = packetCountOf(entry);
    const bool compressed = packetCount > 0;
    if (!compressed && entry->bytesPerFrame == 0) return ReadFailed;
    const int32_t position = compressed ? offset : offset / int32_t(entry->bytesPerFrame);
    const int32_t lastPosition = compressed ? packetCount - 1 : size;
    if (offset >= (compressed ? packetCount : size)) {
        // At or past the end: no bytes and the end, as every byte source answers (the codecs
        // find the end of PCM this way).
        *data = i->data;
        *bytes = 0;
        lastOffset = compressed ? packetCount : size;
        return ReadDataToEnd;
    }
    if (position < i->windowFirst || position >= i->windowEnd) loadWindow(i, position, packetCount);
    if (position >= i->windowFirst && position < i->windowEnd) {
        const int32_t k = position - i->windowFirst;
        // PCM reads need not start on a frame: keep the bytes before `offset` out.
        const int64_t start = compressed ? i->descriptions[k].mStartOffset
                                         : int64_t(k) * entry->bytesPerFrame + offset % int32_t(entry->bytesPerFrame);
        if (start > i->dataBytes) {
            if (error != nullptr) *error = DecoderStatus::AppleFileParseError;
            return ReadFailed;
        }
        *data = i->data + start;
        *bytes = i->dataBytes - int32_t(start);
        lastOffset = position;
        return offset < lastPosition ? ReadData : ReadDataToEnd;
    }
    if (position <= silentStartPositions && i->windowFirst <= silentStartPositions) return silence(i, data, bytes);
    if (error != nullptr) *error = DecoderStatus::AppleFileParseError;
    return ReadFailed;
}

AudioStreamPacketDescription* iPodReader::getPacketDescriptions(int packet, int* count) {
    iPodReaderInternals* i = internals;
    if (i->entry == nullptr || packetCountOf(i->entry) <= 0 || i->descriptions == nullptr || packet < i->windowFirst ||
        packet >= i->windowEnd) {
        *count = 0;
        return nullptr;
    }
    *count = i->windowEnd - packet;
    return i->descriptions + (packet - i->windowFirst);
}

}  // namespace Fulgor
