// see iPodReaderInternals.h: describing a track the cache does not hold yet (the media-library
// reader's open after a miss): its asset and reader, the stem track of a stems asset, the stream
// format and, for compressed tracks, a scan of every packet.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bytesource/DecoderStatus.h"
#include "iPodReaderInternals.h"

namespace Fulgor {

namespace {

constexpr unsigned long stemTrackCount = 5;
constexpr int stemKey = 0x7374656D;  // 'stem'
constexpr uint32_t tableStep = 4096;
constexpr long readerStatusReading = 1;

// What the steps below hold, released in one place whatever happens.
struct Describing {
    iPodTrackInfo* entry = nullptr;
    id asset = nullptr;
    id reader = nullptr;
    id output = nullptr;
    int32_t trackIndex = 0;
    int64_t size = 0;
    int32_t* table = nullptr;
    uint32_t tableCapacity = 0;
    uint32_t packets = 0;
    ~Describing() {
        objc::release(output);
        objc::release(reader);
        objc::release(asset);
        std::free(table);
        freeTrackInfo(entry);
    }
};

// Stems assets (five tracks with 'stem' metadata): the stem text, and the track that the help's
// stems index asks for.
void readStems(Describing* d, const audioFormatHelp* help) {
    id metadata = objc::send(d->asset, "metadata");
    // Has the layout of Foundation's NSFastEnumerationState, since the collection writes into it.
    // It must start zeroed, which marks the beginning of the enumeration.
    struct FastEnumerationState {
        unsigned long state;
        id* itemsPtr;
        unsigned long* mutationsPtr;
        unsigned long extra[5];
    } state{};
    id items[16];
    unsigned long mutations = 0;
    bool started = false;
    for (;;) {
        const auto count = objc::send<unsigned long>(metadata, "countByEnumeratingWithState:objects:count:", &state, items, 16ul);
        if (count == 0) break;
        // mutationsPtr is set by the first call, so its starting value can only be taken after
        // that. A different value later means the collection changed while it was being walked.
        if (!started) mutations = *state.mutationsPtr;
        started = true;
        for (unsigned long k = 0; k < count; k++) {
            if (*state.mutationsPtr != mutations) objc_enumerationMutation(metadata);
            id key = objc::send(state.itemsPtr[k], "key");
            // Metadata keys can be of different classes, and sending intValue to an object without
            // it would raise an exception.
            if (!objc::send<BOOL>(key, "respondsToSelector:", sel_registerName("intValue")) ||
                objc::send<int>(key, "intValue") != stemKey)
                continue;
            id value = objc::send(state.itemsPtr[k], "value");
            const auto length = objc::send<unsigned long>(value, "length");
            const auto* bytes = objc::send<const void*>(value, "bytes");
            // The limit leaves room for the terminator, so length + 1 still fits in textSizeBytes.
            if (bytes == nullptr || length >= static_cast<unsigned long>(INT32_MAX)) continue;
            char* text = static_cast<char*>(std::malloc(length + 1));
            if (text == nullptr) continue;
            std::memcpy(text, bytes, length);
            text[length] = '\0';
            std::free(d->entry->text);
            d->entry->text = text;
            // The size includes the terminator: 10 bytes of metadata are recorded as 11.
            d->entry->textSizeBytes = int32_t(length + 1);
            // Indexes 0 to 4 name the five tracks; with a larger one the first track stays chosen.
            if (help->stemsIndex <= 4) d->trackIndex = int32_t(help->stemsIndex);
        }
    }
}

// The asset and a reader of it: with precise timing first, then without.
int openAsset(Describing* d, const char* url) {
    d->entry->preciseTiming = 1;
    d->asset = makeAsset(url, true);
    if (d->asset == nullptr) return DecoderStatus::AppleFileOpenError;
    d->reader = makeReader(d->asset);
    if (d->reader != nullptr) return DecoderStatus::OK;
    objc::release(d->asset);
    d->entry->preciseTiming = 0;
    d->asset = makeAsset(url, false);
    if (d->asset == nullptr) return DecoderStatus::AppleFileOpenError;
    d->reader = makeReader(d->asset);
    return d->reader != nullptr ? DecoderStatus::OK : DecoderStatus::AppleFileParseError;
}

// PCM of 1 or 2 channels: its sample type and the virtual stream's size from the duration.
bool describePcm(Describing* d, id track, const AudioStreamBasicDescription& format) {
    iPodTrackInfo* e = d->entry;
    // The read path divides offsets by the bytes per frame, so zero is refused here.
    if (format.mChannelsPerFrame < 1 || format.mChannelsPerFrame > 2 || format.mBytesPerFrame == 0) return false;
    const bool isFloat = (format.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
    if (format.mBitsPerChannel == 16) e->pcmType = 0;
    else if (format.mBitsPerChannel == 24) e->pcmType = 1;
    else if (format.mBitsPerChannel == 32) e->pcmType = isFloat ? 3 : 2;
    e->littleEndian = (format.mFormatFlags & kAudioFormatFlagIsBigEndian) == 0 ? 1 : 0;
    e->formatHint = FormatHintAIFF;
    // A count of 0 is what marks the track as PCM for the read path, which then takes offsets as
    // bytes and not as packet numbers.
    e->frameCount = 0;
    const auto range = objc::sendStret<CMTimeRange>(track, "timeRange");
    // The duration's value is taken as a number of frames: 441000 at 4 bytes per frame gives
    // 1764000 bytes. A duration of zero or less gives size 0, which describeTrack refuses.
    d->size = range.duration.value > 0 ? range.duration.value * int64_t(format.mBytesPerFrame) : 0;
    if (range.duration.value > INT32_MAX / int64_t(format.mBytesPerFrame)) d->size = -1;  // over the 32-bit stream
    // nextSampleBuffer replaces the value with a frame number and keeps the time scale, so only
    // the scale matters here.
    e->firstTime = CMTimeMake(0, range.duration.timescale);
    return d->size >= 0;
}

// Adds one packet to the table, growing it by 4096 entries when full.
bool addPacket(Describing* d) {
    if (d->packets == d->tableCapacity) {
        if (d->tableCapacity > uint32_t(INT32_MAX) - tableStep) return false;
        auto* grown = static_cast<int32_t*>(std::realloc(d->table, sizeof(int32_t) * (d->tableCapacity + tableStep)));
        if (grown == nullptr) return false;
        d->table = grown;
        d->tableCapacity += tableStep;
    }
    d->table[d->packets] = int32_t(d->packets);
    d->packets++;
    return true;
}

// Counts one sample buffer's packets; false when the scan ends here.
bool scanSampleBuffer(Describing* d, CMSampleBufferRef buffer, bool first) {
    const size_t total = CMSampleBufferGetTotalSampleSize(buffer);
    if (total == 0) return false;
    if (first) d->entry->firstTime = CMSampleBufferGetPresentationTimeStamp(buffer);
    d->size += int64_t(total);
    if (d->size > INT32_MAX) return false;  // over the 32-bit stream: refused below
    const AudioStreamPacketDescription* described = nullptr;
    size_t bytes = 0;
    if (CMSampleBufferGetAudioStreamPacketDescriptionsPtr(buffer, &described, &bytes) != noErr || described == nullptr ||
        bytes == 0)
        return false;
    int64_t previousStart = -1;
    for (size_t k = 0; k < bytes / sizeof(AudioStreamPacketDescription); k++) {
        const AudioStreamPacketDescription& p = described[k];
        // Packets must lie within the buffer and start at rising offsets. In a buffer of 1000
        // bytes, packets at 0 and 400 of 400 bytes each count, but one at 800 of 300 bytes ends at
        // 1100 and stops the count. takeCompressedWindow also takes only leading packets that pass
        // such a test. The scan itself goes on with the next buffer.
        if (p.mStartOffset < 0 || uint64_t(p.mStartOffset) + p.mDataByteSize > total || p.mStartOffset <= previousStart) break;
        previousStart = p.mStartOffset;
        if (!addPacket(d)) {
            d->size = 0;  // the table could not grow
            return false;
        }
        d->entry->largestPacketSize = std::max(d->entry->largestPacketSize, int32_t(p.mDataByteSize));
    }
    return true;
}

// Reads the whole compressed track once: the packet table, the largest packet and the size.
void scanPackets(Describing* d) {
    bool first = true;
    // Needs the reader started beforehand. If starting failed, the status is not reading, the loop
    // does not run, and the size stays 0, which refuses the track.
    while (objc::send<long>(d->reader, "status") == readerStatusReading) {
        auto buffer = objc::send<CMSampleBufferRef>(d->output, "copyNextSampleBuffer");
        if (buffer == nullptr) break;
        const bool more = scanSampleBuffer(d, buffer, first);
        // Released only after the scan of this buffer, because the packet descriptions point into
        // it.
        CFRelease(buffer);
        first = false;
        if (!more) break;
    }
    // An oversized track ends up with size 0, the same mark as a table that could not grow.
    if (d->size > INT32_MAX) d->size = 0;
    if (d->size > 0) {
        if (d->packets == d->tableCapacity && !addPacket(d)) d->size = 0;
        else d->table[d->packets] = int32_t(d->packets);  // one more entry: the packet count
    }
}

// The track's format (and codec configuration) decides how it is served.
bool describeFormat(Describing* d, id track, const AudioStreamBasicDescription** formatOut) {
    iPodTrackInfo* e = d->entry;
    e->formatHint = FormatHintNone;
    e->pcmType = PcmTypeNone;
    id formats = objc::send(track, "formatDescriptions");
    if (objc::send<unsigned long>(formats, "count") == 0) return false;
    auto description = reinterpret_cast<CMAudioFormatDescriptionRef>(objc::send(formats, "objectAtIndex:", 0ul));
    const AudioStreamBasicDescription* format = CMAudioFormatDescriptionGetStreamBasicDescription(description);
    size_t cookieBytes = 0;
    const void* cookie = CMAudioFormatDescriptionGetMagicCookie(description, &cookieBytes);
    if (cookie != nullptr && cookieBytes > 0 && cookieBytes <= size_t(INT32_MAX)) {
        // If this allocation fails the track is still described, without the configuration bytes
        // and with their size left unset.
        e->data = std::malloc(cookieBytes);
        if (e->data != nullptr) {
            std::memcpy(e->data, cookie, cookieBytes);
            e->dataSizeBytes = int32_t(cookieBytes);
        }
    }
    *formatOut = format;
    // Written as a negated comparison so that a rate that is not a number is refused too. The
    // upper limit keeps the conversion to int32_t below defined.
    if (format == nullptr || !(format->mSampleRate > 0) || format->mSampleRate > double(INT32_MAX)) return false;
    e->samplerate = int32_t(format->mSampleRate);
    e->channels = format->mChannelsPerFrame;
    switch (format->mFormatID) {
        case kAudioFormatLinearPCM: return describePcm(d, track, *format);
        case kAudioFormatMPEGLayer3: e->formatHint = FormatHintMP3; break;
        case kAudioFormatMPEG4AAC: e->formatHint = FormatHintAAC; break;
        case kAudioFormatAppleLossless: e->formatHint = FormatHintStop; break;
        default: return false;
    }
    // Packets are counted in frames of the track's time base.
    if (format->mFramesPerPacket == 0) return false;
    // From here the frames per packet are not zero, which loadWindow needs: it divides a buffer's
    // time by them to find its first packet, so time 4096 at 1024 frames per packet is packet 4.
    scanPackets(d);
    return true;
}

}  // namespace

// Runs with the cache mutex held by open, since it appends to the shared list. Everything is
// gathered in a Describing first, and the entry is listed only once complete, so a failed open
// leaves the cache, the reader and its internals as they were.
int describeTrack(iPodReader* reader, iPodReaderInternals* i, const char* url, audioFormatHelp* help) {
    Describing d;
    d.entry = new (std::nothrow) iPodTrackInfo{};
    if (d.entry == nullptr) return DecoderStatus::OutOfMemory;
    d.entry->url = strdup(url);
    if (d.entry->url == nullptr) return DecoderStatus::OutOfMemory;
    const int opened = openAsset(&d, url);
    if (opened != DecoderStatus::OK) return opened;
    id tracks = objc::send(d.asset, "tracks");
    const auto trackCount = tracks != nullptr ? objc::send<unsigned long>(tracks, "count") : 0ul;
    if (trackCount == 0) return DecoderStatus::AppleFileNoTracks;
    if (trackCount == stemTrackCount && objc::send<BOOL>(d.asset, "respondsToSelector:", sel_registerName("metadata")))
        readStems(&d, help);
    id track = objc::send(tracks, "objectAtIndex:", static_cast<unsigned long>(d.trackIndex));
    d.output = addTrackOutput(d.asset, d.reader, d.trackIndex);
    if (d.output == nullptr) return DecoderStatus::AppleFileParseError;
    (void)objc::send<BOOL>(d.reader, "startReading");
    const AudioStreamBasicDescription* format = nullptr;
    // For compressed tracks describeFormat returns true even when the scan failed, so the size has
    // to be checked as well. Past this line format is not null and the size is from 1 to
    // INT32_MAX.
    if (!describeFormat(&d, track, &format) || d.size <= 0) return DecoderStatus::AppleFileParseError;

    iPodTrackInfo* e = d.entry;
    // Only compressed tracks have a table; for PCM the count stays 0.
    if (d.table != nullptr) {
        e->frameTable = d.table;
        e->frameCount = int32_t(d.packets);
        d.table = nullptr;
    }
    e->skipTags = 1;
    // Copied because the format belongs to the track's format description, while the entry can
    // outlive this reader's asset.
    std::memcpy(e->platformDescription, format, sizeof e->platformDescription);
    e->framesPerPacket = format->mFramesPerPacket;
    e->bytesPerFrame = format->mBytesPerFrame;
    // Counts the reader being opened; its cleanup gives this reference back.
    e->references = 1;
    e->totalBytes = uint32_t(d.size);
    e->trackIndex = uint32_t(d.trackIndex);
    e->stemsIndex = e->trackIndex;
    appendTrackInfo(e);
    d.entry = nullptr;  // listed: the reader holds its reference from here
    duplicateFormatHelp(e, help);
    i->entry = e;
    i->asset = d.asset;
    // The reader now owns the asset and releases it in cleanup, so the destructor must not.
    d.asset = nullptr;
    i->trackIndex = d.trackIndex;
    // PCM reads find their end by this byte size, compressed reads by the packet count.
    reader->size = int32_t(d.size);
    return DecoderStatus::OK;
}

}  // namespace Fulgor
