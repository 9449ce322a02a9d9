// see StandinMedia.h: CoreMedia times, sample buffers, block buffers and audio format
// descriptions.
#include <cstring>

#include "StandinMedia.h"

namespace {

using namespace standin;

SampleBuffer* sampleOf(CMSampleBufferRef buffer) { return &checked<SampleBuffer>(buffer, "CMSampleBuffer"); }
BlockBuffer* blockOf(CMBlockBufferRef buffer) { return &checked<BlockBuffer>(buffer, "CMBlockBuffer"); }
FormatDescription* formatOf(CMAudioFormatDescriptionRef description) {
    return &checked<FormatDescription>(description, "CMAudioFormatDescription");
}

// Status codes that callers see; noErr is the only success value here.
constexpr OSStatus BlockBufferBadLengthParameter = -12703;
constexpr OSStatus SampleBufferRequiredParameterMissing = -12731;

}  // namespace

extern "C" {

const CMTime kCMTimeZero = {0, 1, kCMTimeFlags_Valid, 0};
const CMTime kCMTimeInvalid = {0, 0, 0, 0};
// Flagged valid although its timescale is 0, so code that divides by the timescale has to test it
// apart from validity, as readerStartReading does.
const CMTime kCMTimePositiveInfinity = {0, 0, kCMTimeFlags_Valid | kCMTimeFlags_PositiveInfinity, 0};

// A timescale of 0 or less leaves the valid flag unset; the value and timescale are stored as
// given.
CMTime CMTimeMake(SInt64 value, SInt32 timescale) {
    CMTime time{value, timescale, timescale > 0 ? CMTimeFlags(kCMTimeFlags_Valid) : 0u, 0};
    return time;
}

CMTimeRange CMTimeRangeMake(CMTime start, CMTime duration) {
    CMTimeRange range{start, duration};
    return range;
}

// The size of all packets or frames in the buffer together, as they lie in one block.
size_t CMSampleBufferGetTotalSampleSize(CMSampleBufferRef buffer) { return sampleOf(buffer)->data->bytes.size(); }

CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef buffer) { return sampleOf(buffer)->presentationTime; }

OSStatus CMSampleBufferGetAudioStreamPacketDescriptionsPtr(CMSampleBufferRef buffer,
                                                           const AudioStreamPacketDescription** descriptionsOut,
                                                           size_t* descriptionsSizeOut) {
    // Tested before sampleOf, which needs an object to look at.
    if (buffer == nullptr) return SampleBufferRequiredParameterMissing;
    SampleBuffer* sample = sampleOf(buffer);
    // The pointer leads into the sample buffer and is valid only while that lives. PCM buffers
    // have no descriptions and give null with size 0.
    if (descriptionsOut != nullptr) *descriptionsOut = sample->descriptions.empty() ? nullptr : sample->descriptions.data();
    // The size is in bytes, not entries: 8 packets at 16 bytes each give 128.
    if (descriptionsSizeOut != nullptr) *descriptionsSizeOut = sample->descriptions.size() * sizeof(AudioStreamPacketDescription);
    return noErr;
}

// Borrowed: the sample buffer keeps the only reference made here, so a caller that needs the block
// for longer must retain it.
CMBlockBufferRef CMSampleBufferGetDataBuffer(CMSampleBufferRef buffer) {
    return reinterpret_cast<CMBlockBufferRef>(static_cast<objc_object*>(sampleOf(buffer)->data));
}

size_t CMBlockBufferGetDataLength(CMBlockBufferRef buffer) { return blockOf(buffer)->bytes.size(); }

OSStatus CMBlockBufferCopyDataBytes(CMBlockBufferRef buffer, size_t offset, size_t length, void* destination) {
    const std::vector<unsigned char>& bytes = blockOf(buffer)->bytes;
    // Comparing length with what is left after offset avoids the sum offset + length, which could
    // wrap. With 100 bytes and offset 90, a length of 20 exceeds the 10 left and is refused. An
    // offset equal to the size passes with length 0.
    if (offset > bytes.size() || length > bytes.size() - offset || destination == nullptr) return BlockBufferBadLengthParameter;
    // An empty vector may have a null data pointer, which memcpy must not be given even for length
    // 0.
    if (length > 0) std::memcpy(destination, bytes.data() + offset, length);
    return noErr;
}

const AudioStreamBasicDescription* CMAudioFormatDescriptionGetStreamBasicDescription(
    CMAudioFormatDescriptionRef description) {
    // Points into the description, so it is valid only while the description is retained.
    return &formatOf(description)->format;
}

const void* CMAudioFormatDescriptionGetMagicCookie(CMAudioFormatDescriptionRef description, size_t* sizeOut) {
    FormatDescription* format = formatOf(description);
    // Without a cookie the size is 0 and the result null, so callers can test either.
    if (sizeOut != nullptr) *sizeOut = format->magicCookie.size();
    return format->magicCookie.empty() ? nullptr : format->magicCookie.data();
}

}  // extern "C"

namespace standin {

// Gives up the block reference taken over in newSampleBuffer.
SampleBuffer::~SampleBuffer() { release(data); }

// Format and cookie are copied, so the description does not depend on the parsed file. The caller
// owns the new object.
FormatDescription* newFormatDescription(const AudioStreamBasicDescription& format,
                                        const std::vector<unsigned char>& magicCookie) {
    registerClasses();
    auto* description = new FormatDescription(classNamed("CMAudioFormatDescription"));
    description->format = format;
    description->magicCookie = magicCookie;
    return description;
}

// The vectors come by value and are moved on, so a caller that passes them with std::move, as the
// track output does, copies no audio data. The result carries one reference for the caller.
SampleBuffer* newSampleBuffer(std::vector<unsigned char> bytes, std::vector<AudioStreamPacketDescription> descriptions,
                              CMTime presentationTime) {
    registerClasses();
    auto* block = new BlockBuffer(classNamed("CMBlockBuffer"));
    block->bytes = std::move(bytes);
    auto* sample = new SampleBuffer(classNamed("CMSampleBuffer"));
    // The block's initial reference passes to the sample without a retain; its destructor releases
    // it.
    sample->data = block;
    sample->descriptions = std::move(descriptions);
    sample->presentationTime = presentationTime;
    return sample;
}

// None of these has an allocator: the objects come from the two functions above. The type IDs only
// have to be non-zero and distinct from the others in use.
void registerCoreMediaClasses() {
    Class root = classNamed("NSObject");
    defineClass("CMAudioFormatDescription", root, nullptr)->typeID = 270;
    defineClass("CMBlockBuffer", root, nullptr)->typeID = 271;
    defineClass("CMSampleBuffer", root, nullptr)->typeID = 272;
}

}  // namespace standin
