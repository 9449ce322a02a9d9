// Stand-in platform layer: the AVFoundation classes the media-library reader messages
// (AVURLAsset, AVAssetTrack, AVMetadataItem, AVAssetReader, AVAssetReaderTrackOutput), over
// local files that the control interface registers under library URLs.
//
// IMPLEMENTATION NOTES
// An asset parses its file when it is made and shares the parse (MediaFile) and an open file
// with its tracks. A reader reads one output's track from the start of its time range in sample
// buffers: compressed tracks in runs of 8, 17 or 26 packets in turn (so windows of different
// sizes follow each other), PCM in 4096 frames; presentation times count frames at the track's
// sample rate. Reader states follow the platform: 0 unknown, 1 reading, 2 completed, 3 failed,
// 4 cancelled.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "StandinControl.h"
#include "StandinFiles.h"
#include "StandinFoundation.h"
#include "StandinMedia.h"

namespace standin {

namespace {

// Only startReading moves a reader from Unknown to Reading, and nothing after init leads back to
// Unknown, so a reader serves one pass and reading again takes a new one. The base type is long
// because the status message returns a long.
enum ReaderStatus : long { Unknown = 0, Reading = 1, Completed = 2, Failed = 3, Cancelled = 4 };

// One parsed file with its descriptor, shared by the asset and each of its tracks. A track can
// therefore outlive its asset and still be read; the last holder to go closes the file.
struct OpenMedia {
    MediaFile file;
    int fd = -1;
    ~OpenMedia() {
        if (fd >= 0) ::close(fd);
    }
};

// The lock guards all the other fields. It is held for lookups and counter updates only, not while
// a file is parsed or read.
struct LibraryState {
    std::mutex lock;
    std::map<std::string, std::string> items;
    // Counts down: how many of the coming reader inits are to fail.
    int readerFailures = 0;
    // Chooses how they fail: a nil reader with an error, or a reader that is already in the Failed
    // state.
    bool readerFailuresAsNil = false;
    long readersMade = 0;
    long buffersDelivered = 0;
};

// Built on the first call, so it does not depend on the order in which source files initialize
// their statics.
LibraryState& library() {
    static LibraryState state;
    return state;
}

struct Asset : objc_object {
    using objc_object::objc_object;
    ~Asset() override {
        release(tracks);
        release(metadata);
    }
    std::shared_ptr<OpenMedia> media;
    // Built once at init and owned by the asset; the array in turn owns its tracks, and the
    // metadata array its items.
    Array* tracks = nullptr;
    Array* metadata = nullptr;
};

struct Track : objc_object {
    using objc_object::objc_object;
    ~Track() override { release(formats); }
    std::shared_ptr<OpenMedia> media;
    // Position in media->file.tracks. That vector is not changed once the tracks have been made,
    // so the index stays valid.
    size_t index = 0;
    Array* formats = nullptr;
};

struct MetadataItem : objc_object {
    using objc_object::objc_object;
    ~MetadataItem() override {
        release(key);
        release(value);
    }
    objc_object* key = nullptr;
    objc_object* value = nullptr;
};

struct Reader;

struct TrackOutput : objc_object {
    using objc_object::objc_object;
    ~TrackOutput() override { release(track); }
    Track* track = nullptr;
    Reader* reader = nullptr;  // not retained: the reader retains its outputs
    int64_t next = 0;          // next packet (compressed) or frame (PCM)
    // Also selects the length of the next compressed run, modulo 3.
    long buffersMade = 0;
};

struct Reader : objc_object {
    using objc_object::objc_object;
    ~Reader() override {
        release(asset);
        for (TrackOutput* output : outputs) {
            // The caller may still hold an output after the reader is gone. With the back pointer
            // cleared, copyNextSampleBuffer returns null instead of following a dangling pointer.
            output->reader = nullptr;
            release(output);
        }
    }
    Asset* asset = nullptr;
    std::vector<TrackOutput*> outputs;
    long status = Unknown;
    // The default start of zero leaves each output at packet or frame 0.
    CMTimeRange range{kCMTimeZero, kCMTimePositiveInfinity};
};

// Unchecked downcast. The class a function is registered under decides which type is right, so a
// function must go only into the method table of a class whose objects have that type.
template <typename T>
T* self(id object) {
    return static_cast<T*>(static_cast<objc_object*>(object));
}

// ---- AVURLAsset ------------------------------------------------------------------------------
id assetInitWithURL(id object, SEL, id url, id /*options*/) {
    Asset* asset = self<Asset>(object);
    auto media = std::make_shared<OpenMedia>();
    auto* address = as<URL>(url, "NSURL");
    std::string path;
    if (address != nullptr) {
        // The lock covers just the lookup. The path is copied out so that parsing and opening the
        // file run without it.
        std::lock_guard<std::mutex> hold(library().lock);
        auto found = library().items.find(address->text);
        if (found != library().items.end()) path = found->second;
    }
    if (!path.empty() && loadMediaFile(path, &media->file)) media->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (media->fd < 0) media->file.tracks.clear();  // an unknown or unreadable item has no tracks
    asset->media = media;
    std::vector<objc_object*> tracks;
    for (size_t i = 0; i < media->file.tracks.size(); i++) {
        auto* track = new Track(classNamed("AVAssetTrack"));
        track->media = media;
        track->index = i;
        const MediaTrack& t = media->file.tracks[i];
        // newArray takes over the reference that newFormatDescription returns, so nothing is
        // released here. The same holds for the tracks and metadata items collected below.
        track->formats = newArray({newFormatDescription(t.format, t.magicCookie)});
        tracks.push_back(track);
    }
    asset->tracks = newArray(std::move(tracks));
    std::vector<objc_object*> items;
    for (const auto& entry : media->file.metadata) {
        auto* item = new MetadataItem(classNamed("AVMetadataItem"));
        item->key = newNumber(entry.first);
        item->value = newData(entry.second.data(), entry.second.size());
        items.push_back(item);
    }
    asset->metadata = newArray(std::move(items));
    return object;
}

// The retain and autorelease pair keeps the array alive until the caller's pool drains, even if
// the asset is released before that.
id assetTracks(id object, SEL) { return autorelease(retain(self<Asset>(object)->tracks)); }
id assetMetadata(id object, SEL) { return autorelease(retain(self<Asset>(object)->metadata)); }

// ---- AVAssetTrack and AVMetadataItem ----------------------------------------------------------
id trackFormatDescriptions(id object, SEL) { return autorelease(retain(self<Track>(object)->formats)); }

// Returned through the structure-return convention (objc_msgSend_stret).
CMTimeRange trackTimeRange(id object, SEL) {
    // Start and duration both use the track's own timescale, so nothing is rounded: a
    // durationValue of 441000 at timescale 44100 is exactly ten seconds.
    const MediaTrack& t = self<Track>(object)->media->file.tracks[self<Track>(object)->index];
    return CMTimeRangeMake(CMTimeMake(0, t.timescale), CMTimeMake(t.durationValue, t.timescale));
}

// The key and value are borrowed: they stay valid only as long as something retains the item,
// unlike the autoreleased arrays above.
id itemKey(id object, SEL) { return self<MetadataItem>(object)->key; }
id itemValue(id object, SEL) { return self<MetadataItem>(object)->value; }

// ---- AVAssetReader ---------------------------------------------------------------------------
id readerInitWithAsset(id object, SEL, id assetObject, id* error) {
    bool fail = false, asNil = false;
    {
        std::lock_guard<std::mutex> hold(library().lock);
        // Failed attempts count as well, since this comes before the failure check.
        library().readersMade++;
        // After failAssetReaders(2, ...) the next two inits fail and the third goes through.
        if (library().readerFailures > 0) {
            library().readerFailures--;
            fail = true;
            asNil = library().readerFailuresAsNil;
        }
    }
    if (fail && asNil) {
        // A failed init uses up the reference that alloc gave out, so the caller must go on with
        // the returned nil and drop its old pointer.
        release(object);
        if (error != nullptr) *error = autorelease(newError(-11800));
        return nullptr;
    }
    Reader* reader = self<Reader>(object);
    reader->asset = static_cast<Asset*>(static_cast<objc_object*>(retain(assetObject)));
    // This kind of failure shows only in the status: init still returns the reader with a null
    // error, and startReading then answers NO because it demands Unknown.
    reader->status = fail ? Failed : Unknown;
    if (error != nullptr) *error = nullptr;
    return object;
}

long readerStatus(id object, SEL) { return self<Reader>(object)->status; }

// Ownership runs one way: the reader retains the output, and the output only points back. Add
// outputs before startReading, which sets the start position of those present at that moment.
void readerAddOutput(id object, SEL, id outputObject) {
    Reader* reader = self<Reader>(object);
    auto* output = static_cast<TrackOutput*>(static_cast<objc_object*>(retain(outputObject)));
    output->reader = reader;
    reader->outputs.push_back(output);
}

// Has an effect only before startReading, the one place where the range is read.
void readerSetTimeRange(id object, SEL, CMTimeRange range) { self<Reader>(object)->range = range; }

// Each output starts at the packet (compressed) or frame (PCM) of the range's start.
BOOL readerStartReading(id object, SEL) {
    Reader* reader = self<Reader>(object);
    if (reader->status != Unknown) return NO;
    for (TrackOutput* output : reader->outputs) {
        const MediaTrack& t = output->track->media->file.tracks[output->track->index];
        const CMTime start = reader->range.start;
        int64_t frame = 0;
        // An infinite or invalid start has timescale 0, which would be the divisor below, so such
        // a start falls back to frame 0.
        if (CMTIME_IS_VALID(start) && start.timescale > 0 && start.value > 0)
            frame = int64_t(double(start.value) * t.format.mSampleRate / start.timescale);
        // A compressed track can start only at a packet boundary, so the division rounds down to
        // the packet that holds the frame. At 44100 Hz with 1024 frames per packet, a start of one
        // second is frame 44100 and packet 43, which begins at frame 44032.
        output->next = t.packets.empty() ? frame : frame / int64_t(t.format.mFramesPerPacket);
    }
    reader->status = Reading;
    return YES;
}

// Outputs deliver only while the status is Reading, so each later copyNextSampleBuffer returns
// null and the status stays Cancelled.
void readerCancelReading(id object, SEL) { self<Reader>(object)->status = Cancelled; }

// ---- AVAssetReaderTrackOutput ----------------------------------------------------------------
id outputInitWithTrack(id object, SEL, id track, id /*settings*/) {
    self<TrackOutput>(object)->track = static_cast<Track*>(static_cast<objc_object*>(retain(track)));
    return object;
}

// Accepted without effect: each sample buffer holds its own copy of the bytes anyway.
void outputSetAlwaysCopiesSampleData(id, SEL, BOOL) {}

// pread takes an explicit offset and leaves the descriptor's position alone, so outputs that share
// one file do not disturb each other. A short read loops for the rest; end of file or an error
// gives false.
bool readAt(const OpenMedia& media, int64_t offset, unsigned char* destination, size_t length) {
    while (length > 0) {
        const ssize_t got = pread(media.fd, destination, length, offset);
        if (got <= 0) return false;
        destination += got;
        length -= size_t(got);
        offset += got;
    }
    return true;
}

SampleBuffer* nextCompressed(TrackOutput* output, const MediaTrack& t) {
    static constexpr int64_t runs[3] = {8, 17, 26};
    const int64_t first = output->next;
    // The last run is cut to what remains: 30 packets come as 8, 17 and 5, and the fourth call
    // finds none left.
    const int64_t count = std::min<int64_t>(runs[output->buffersMade % 3], int64_t(t.packets.size()) - first);
    if (count <= 0) return nullptr;
    std::vector<AudioStreamPacketDescription> descriptions;
    std::vector<unsigned char> bytes;
    for (int64_t p = first; p < first + count; p++) {
        const auto& packet = t.packets[size_t(p)];
        // The start offset is the size before this packet is added, so this must come before the
        // resize. Packets of 300 and 200 bytes get offsets 0 and 300.
        descriptions.push_back(AudioStreamPacketDescription{int64_t(bytes.size()), 0, packet.second});
        bytes.resize(bytes.size() + packet.second);
        // The destination is worked out after the resize, which may have moved the storage.
        if (!readAt(*output->track->media, packet.first, bytes.data() + bytes.size() - packet.second, packet.second))
            return nullptr;
    }
    // Moved on only once all packets of the run have been read.
    output->next = first + count;
    // With 1024 frames per packet the second buffer starts at packet 8, so it is stamped with
    // frame 8192.
    const int64_t frame = first * int64_t(t.format.mFramesPerPacket);
    return newSampleBuffer(std::move(bytes), std::move(descriptions), CMTimeMake(frame, int32_t(t.format.mSampleRate)));
}

SampleBuffer* nextPcm(TrackOutput* output, const MediaTrack& t) {
    constexpr int64_t framesPerBuffer = 4096;
    const int64_t first = output->next;
    // 10000 frames come as 4096, 4096 and 1808.
    const int64_t count = std::min(framesPerBuffer, t.pcmFrames - first);
    if (count <= 0) return nullptr;
    std::vector<unsigned char> bytes(size_t(count) * t.format.mBytesPerFrame);
    if (!readAt(*output->track->media, t.pcmOffset + first * t.format.mBytesPerFrame, bytes.data(), bytes.size()))
        return nullptr;
    output->next = first + count;
    return newSampleBuffer(std::move(bytes), {}, CMTimeMake(first, int32_t(t.format.mSampleRate)));
}

// A new sample buffer the caller releases, or null at the end (the reader then completes).
CMSampleBufferRef outputCopyNextSampleBuffer(id object, SEL) {
    TrackOutput* output = self<TrackOutput>(object);
    if (output->reader == nullptr || output->reader->status != Reading) return nullptr;
    const MediaTrack& t = output->track->media->file.tracks[output->track->index];
    // An empty packet table means PCM. startReading makes the same test when it sets `next`, and
    // the two must agree because `next` counts packets in one case and frames in the other.
    SampleBuffer* buffer = t.packets.empty() ? nextPcm(output, t) : nextCompressed(output, t);
    if (buffer == nullptr) {
        output->reader->status = Completed;
        return nullptr;
    }
    // Raised only after a buffer was made, so the 8, 17, 26 pattern follows delivered buffers.
    output->buffersMade++;
    {
        std::lock_guard<std::mutex> hold(library().lock);
        library().buffersDelivered++;
    }
    return reinterpret_cast<CMSampleBufferRef>(static_cast<objc_object*>(buffer));
}

}  // namespace

// Looks up NSObject by name, so the Foundation classes have to be defined first.
void registerAVFoundationClasses() {
    Class root = classNamed("NSObject");
    // AVAsset has no allocator, so alloc on it aborts; AVURLAsset supplies one and inherits the
    // tracks and metadata methods.
    Class asset = defineClass("AVAsset", root, nullptr);
    Class urlAsset = defineClass("AVURLAsset", asset, allocateAs<Asset>);
    urlAsset->instanceMethods[sel_registerName("initWithURL:options:")] = method(assetInitWithURL);
    asset->instanceMethods[sel_registerName("tracks")] = method(assetTracks);
    asset->instanceMethods[sel_registerName("metadata")] = method(assetMetadata);

    // No allocator here or for AVMetadataItem: assetInitWithURL constructs both kinds of object
    // directly.
    Class track = defineClass("AVAssetTrack", root, nullptr);
    track->instanceMethods[sel_registerName("formatDescriptions")] = method(trackFormatDescriptions);
    track->instanceMethods[sel_registerName("timeRange")] = method(trackTimeRange);

    Class item = defineClass("AVMetadataItem", root, nullptr);
    item->instanceMethods[sel_registerName("key")] = method(itemKey);
    item->instanceMethods[sel_registerName("value")] = method(itemValue);

    Class reader = defineClass("AVAssetReader", root, allocateAs<Reader>);
    reader->instanceMethods[sel_registerName("initWithAsset:error:")] = method(readerInitWithAsset);
    reader->instanceMethods[sel_registerName("status")] = method(readerStatus);
    reader->instanceMethods[sel_registerName("addOutput:")] = method(readerAddOutput);
    reader->instanceMethods[sel_registerName("setTimeRange:")] = method(readerSetTimeRange);
    reader->instanceMethods[sel_registerName("startReading")] = method(readerStartReading);
    reader->instanceMethods[sel_registerName("cancelReading")] = method(readerCancelReading);

    Class output = defineClass("AVAssetReaderTrackOutput", root, allocateAs<TrackOutput>);
    output->instanceMethods[sel_registerName("initWithTrack:outputSettings:")] = method(outputInitWithTrack);
    output->instanceMethods[sel_registerName("setAlwaysCopiesSampleData:")] = method(outputSetAlwaysCopiesSampleData);
    output->instanceMethods[sel_registerName("copyNextSampleBuffer")] = method(outputCopyNextSampleBuffer);
}

}  // namespace standin

// The asset option that asks for precise durations and timing (the stand-in is always precise).
extern "C" id const AVURLAssetPreferPreciseDurationAndTimingKey;
// A namespace-scope const is internal to its file by default in C++; the extern declaration above
// gives this one external linkage. It is set during static initialization, and newString registers
// the classes itself, so they exist that early.
id const AVURLAssetPreferPreciseDurationAndTimingKey = [] {
    objc_object* key = standin::newString("AVURLAssetPreferPreciseDurationAndTimingKey");
    standin::markImmortal(key);
    return reinterpret_cast<id>(key);
}();

namespace standin::control {

// Registering a URL again replaces its path. Assets already made keep the file they opened, as the
// path is read only at init.
void addLibraryItem(const std::string& url, const std::string& path) {
    std::lock_guard<std::mutex> hold(library().lock);
    library().items[url] = path;
}

// Drops the registered items only; the counters and any pending reader failures stay.
void clearLibrary() {
    std::lock_guard<std::mutex> hold(library().lock);
    library().items.clear();
}

// Replaces the pending count instead of adding to it, so a count of 0 calls off failures not yet
// used.
void failAssetReaders(int count, bool asNil) {
    std::lock_guard<std::mutex> hold(library().lock);
    library().readerFailures = count;
    library().readerFailuresAsNil = asNil;
}

long assetReadersMade() {
    std::lock_guard<std::mutex> hold(library().lock);
    return library().readersMade;
}

// A total over all outputs and readers of the process; no function here resets it.
long sampleBuffersDelivered() {
    std::lock_guard<std::mutex> hold(library().lock);
    return library().buffersDelivered;
}

// The qualified name is needed: a plain liveObjects() would find this function and recurse.
long liveObjects() { return standin::liveObjects(); }

}  // namespace standin::control
