// see iPodReaderInternals.h: assets, asset readers and track outputs of the media framework, and
// copying a sample buffer's bytes.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "iPodReaderInternals.h"

// The asset option that asks for precise durations and timing (an NSString constant of the
// media framework).
extern "C" id const AVURLAssetPreferPreciseDurationAndTimingKey;

namespace Fulgor {

namespace {

constexpr int readerAttempts = 4;
constexpr auto readerRetryPause = std::chrono::milliseconds(200);
constexpr long readerStatusUnknown = 0;
constexpr long readerStatusCancelled = 4;
constexpr int32_t smallestDataBytes = 65536;
constexpr int32_t dataSlackBytes = 8192;

}  // namespace

// The caller owns the returned asset and must release it. The number and the dictionary are
// autoreleased, so this has to run inside a pool; open keeps one around both of its paths to here.
id makeAsset(const char* url, bool preciseTiming) {
    id text = objc::create("NSString", "initWithUTF8String:", url);
    if (text == nullptr) return nullptr;
    id address = objc::create("NSURL", "initWithString:", text);
    if (address == nullptr) {
        objc::release(text);
        return nullptr;
    }
    id options = nullptr;
    if (preciseTiming) {
        id value = objc::send(objc::classNamed("NSNumber"), "numberWithBool:", BOOL(YES));
        id key = AVURLAssetPreferPreciseDurationAndTimingKey;
        options = objc::send(objc::classNamed("NSDictionary"), "dictionaryWithObjects:forKeys:count:",
                             static_cast<const id*>(&value), static_cast<const id*>(&key), 1ul);
    }
    id asset = objc::create("AVURLAsset", "initWithURL:options:", address, options);
    objc::release(address);
    objc::release(text);
    return asset;
}

// A failure on the first attempt returns null at once; a reader in an unusable state, or a failure
// on a later attempt, is followed by a pause and another try. Four attempts can block for about
// 800 ms, and describeTrack gets here with the cache mutex held, so other opens and closes wait
// too.
id makeReader(id asset) {
    for (int attempt = 0; attempt < readerAttempts; attempt++) {
        id error = nullptr;
        id reader = objc::create("AVAssetReader", "initWithAsset:error:", asset, &error);
        if (reader != nullptr && error == nullptr) {
            const long status = objc::send<long>(reader, "status");
            if (status == readerStatusUnknown || status == readerStatusCancelled) return reader;
            objc::release(reader);
        } else {
            objc::release(reader);  // a reader that came with an error is not used either
            if (attempt == 0) return nullptr;
        }
        std::this_thread::sleep_for(readerRetryPause);
    }
    return nullptr;
}

id addTrackOutput(id asset, id reader, int32_t trackIndex) {
    id tracks = objc::send(asset, "tracks");
    // objectAtIndex: raises an exception past the end, so the index is checked against the count
    // first.
    if (tracks == nullptr || trackIndex < 0 || objc::send<unsigned long>(tracks, "count") <= static_cast<unsigned long>(trackIndex))
        return nullptr;
    id track = objc::send(tracks, "objectAtIndex:", static_cast<unsigned long>(trackIndex));
    // Null output settings deliver the samples as they are stored, so a compressed track arrives
    // as packets rather than PCM.
    id output = objc::create("AVAssetReaderTrackOutput", "initWithTrack:outputSettings:", track, static_cast<id>(nullptr));
    if (output == nullptr) return nullptr;
    // The sample data may now be shared with the framework and must only be read; fillBuffer takes
    // the reader's own copy.
    objc::send<void>(output, "setAlwaysCopiesSampleData:", BOOL(NO));
    // An output can only be added before the reader starts, so callers send startReading after
    // this returns.
    objc::send<void>(reader, "addOutput:", output);
    return output;
}

// Returns the number of bytes now in i->data, or 0 when nothing could be copied. takePcmWindow
// turns 0 into a window without frames.
int fillBuffer(iPodReaderInternals* i, CMSampleBufferRef buffer) {
    CMBlockBufferRef block = CMSampleBufferGetDataBuffer(buffer);
    if (block == nullptr) return 0;
    const size_t length = CMBlockBufferGetDataLength(block);
    // The length is the platform's: keep it within what the reader's 32-bit counts can hold.
    if (length == 0 || length > size_t(INT32_MAX - dataSlackBytes)) return 0;
    if (size_t(i->dataCapacity) < length) {
        std::free(i->data);
        // A length of 50000 gives the minimum of 65536, and 100000 gives 108192. The limit on the
        // length above keeps this sum within 32 bits.
        i->dataCapacity = std::max(smallestDataBytes, int32_t(length) + dataSlackBytes);
        i->data = static_cast<unsigned char*>(std::malloc(size_t(i->dataCapacity)));
        if (i->data == nullptr) {
            // With the capacity at 0 the next call allocates again instead of writing through the
            // null pointer.
            i->dataCapacity = 0;
            return 0;
        }
    }
    if (CMBlockBufferCopyDataBytes(block, 0, length, i->data) != noErr) return 0;
    return int(length);
}

}  // namespace Fulgor
