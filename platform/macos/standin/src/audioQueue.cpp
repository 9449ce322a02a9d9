// Stand-in platform layer: output audio queues in offline-render mode. Input is linear PCM (1 or
// 2 channels, integer or float of any byte width, either byte order) or AAC packets (decoded
// with the engine's own AAC decoder from the magic cookie's decoder configuration); every render
// delivers 16-bit stereo.
//
// IMPLEMENTATION NOTES
// Enqueued buffers wait in order. A render decodes waiting buffers into the queue's PCM store
// until it holds the frames asked for or nothing waits; each buffer decoded is handed straight
// back through the output callback (inside the render call, as the offline mode does), so the
// caller can refill and enqueue it again. A render of 0 frames sets the time line: every later
// render must start where the previous one ended. Stopping drops what waits and what is stored.
#include <AudioToolbox/AudioToolbox.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "StandinControl.h"
#include "decoder/aac/aacDecoder.h"

namespace {

constexpr UInt32 MaxAacFramesPerPacket = 2048;
std::atomic<int64_t> failingRendersFrom{-1};

struct Waiting {
    AudioQueueBuffer* buffer;
    std::vector<AudioStreamPacketDescription> descriptions;
};

struct Queue {
    AudioStreamBasicDescription input{};
    AudioQueueOutputCallback callback = nullptr;
    void* user = nullptr;
    bool offline = false;
    bool running = false;
    bool timeSet = false;
    double nextSampleTime = 0;
    std::vector<AudioQueueBuffer*> buffers;
    std::deque<Waiting> waiting;
    std::vector<int16_t> stored;  // interleaved stereo not rendered yet
    size_t storedStart = 0;       // first sample of `stored` not rendered yet
    std::unique_ptr<Fulgor::aacDecoder> aac;
    std::vector<int16_t> aacOutput;
    UInt32 aacFrames = 1024;  // frames of the last decoded packet (silence for a broken one)

    ~Queue() {
        for (AudioQueueBuffer* buffer : buffers) {
            std::free(buffer->mAudioData);
            delete buffer;
        }
    }
    size_t storedFrames() const { return (stored.size() - storedStart) / 2; }
};

Queue* queueOf(AudioQueueRef queue) { return reinterpret_cast<Queue*>(queue); }

bool isPcm(const AudioStreamBasicDescription& f) { return f.mFormatID == kAudioFormatLinearPCM; }

bool acceptedInput(const AudioStreamBasicDescription& f) {
    if (!(f.mSampleRate > 0) || f.mChannelsPerFrame < 1 || f.mChannelsPerFrame > 2) return false;
    if (f.mFormatID == kAudioFormatMPEG4AAC) return true;
    if (!isPcm(f) || f.mFramesPerPacket != 1 || f.mBytesPerFrame == 0 || f.mBytesPerFrame % f.mChannelsPerFrame != 0)
        return false;
    const UInt32 width = f.mBytesPerFrame / f.mChannelsPerFrame;
    if ((f.mFormatFlags & kAudioFormatFlagIsFloat) != 0) return width == 4 || width == 8;
    return width >= 1 && width <= 4;
}

// Rounds half up, as sox does.
int16_t clampToShort(double value) {
    const double rounded = std::floor(value + 0.5);
    if (rounded >= 32767.0) return 32767;
    if (rounded <= -32768.0) return -32768;
    return int16_t(rounded);
}

// One sample of width `width` bytes to 16 bits: floats scaled and rounded, wider integers
// rounded to their top 16 bits, narrower ones moved up.
int16_t sampleToShort(const unsigned char* p, UInt32 width, AudioFormatFlags flags) {
    uint64_t raw = 0;
    const bool big = (flags & kAudioFormatFlagIsBigEndian) != 0;
    for (UInt32 i = 0; i < width; i++) raw = (raw << 8) | p[big ? i : width - 1 - i];
    if ((flags & kAudioFormatFlagIsFloat) != 0) {
        if (width == 4) {
            const auto bits = uint32_t(raw);
            float value;
            std::memcpy(&value, &bits, 4);
            return clampToShort(double(value) * 32768.0);
        }
        double value;
        std::memcpy(&value, &raw, 8);
        return clampToShort(value * 32768.0);
    }
    const int bits = int(width) * 8;
    int64_t value = (flags & kAudioFormatFlagIsSignedInteger) != 0 || width > 1
                        ? int64_t(raw << (64 - bits)) >> (64 - bits)
                        : int64_t(raw) - 128;
    if (bits <= 16) return int16_t(value << (16 - bits));
    const int shift = bits - 16;
    value = (value + (int64_t(1) << (shift - 1))) >> shift;
    return int16_t(std::clamp<int64_t>(value, -32768, 32767));
}

void storePcm(Queue* q, const AudioQueueBuffer& buffer) {
    const AudioStreamBasicDescription& f = q->input;
    const UInt32 width = f.mBytesPerFrame / f.mChannelsPerFrame;
    const auto* bytes = static_cast<const unsigned char*>(buffer.mAudioData);
    const UInt32 frames = buffer.mAudioDataByteSize / f.mBytesPerFrame;
    for (UInt32 i = 0; i < frames; i++) {
        const unsigned char* frame = bytes + size_t(i) * f.mBytesPerFrame;
        const int16_t left = sampleToShort(frame, width, f.mFormatFlags);
        const int16_t right = f.mChannelsPerFrame == 1 ? left : sampleToShort(frame + width, width, f.mFormatFlags);
        q->stored.push_back(left);
        q->stored.push_back(right);
    }
}

// Each described packet through the AAC decoder; a packet that does not decode (or lies outside
// the buffer) stands as silence of the last packet's length.
void storeAac(Queue* q, const Waiting& w) {
    const auto* bytes = static_cast<unsigned char*>(w.buffer->mAudioData);
    for (const AudioStreamPacketDescription& d : w.descriptions) {
        bool decoded = false;
        if (d.mStartOffset >= 0 && d.mDataByteSize > 0 && uint64_t(d.mStartOffset) <= w.buffer->mAudioDataByteSize &&
            d.mDataByteSize <= w.buffer->mAudioDataByteSize - uint64_t(d.mStartOffset)) {
            auto* cursor = const_cast<unsigned char*>(bytes + d.mStartOffset);
            if (q->aac->decodeFrame(nullptr, &cursor, int(d.mDataByteSize), q->aacOutput.data()) ==
                Fulgor::musicFlowDecoder::FrameDecoded) {
                q->aacFrames = UInt32(q->aac->lastFrameCount());
                decoded = true;
            }
        }
        if (!decoded) {
            q->aac->reset();
            std::fill(q->aacOutput.begin(), q->aacOutput.begin() + 2 * q->aacFrames, int16_t(0));
        }
        q->stored.insert(q->stored.end(), q->aacOutput.begin(), q->aacOutput.begin() + 2 * q->aacFrames);
    }
}

// The sampling-frequency index of the AAC configuration inside an MP4 elementary-stream
// descriptor (or of a bare two-byte configuration); -1 when there is none.
int aacRateIndex(const unsigned char* cookie, size_t size) {
    const unsigned char* config = nullptr;
    size_t at = 0;
    if (size == 2) config = cookie;
    while (config == nullptr && at < size) {
        const unsigned char tag = cookie[at++];
        size_t length = 0;
        for (int i = 0; i < 4 && at < size; i++) {
            length = (length << 7) | (cookie[at] & 0x7F);
            if ((cookie[at++] & 0x80) == 0) break;
        }
        if (tag == 0x03) {
            at += 3;  // elementary stream id and flags (no optional fields in practice)
        } else if (tag == 0x04) {
            at += 13;  // object type, stream type, buffer size, bit rates
        } else if (tag == 0x05) {
            if (length >= 2 && at + 2 <= size) config = cookie + at;
            break;
        } else {
            at += length;
        }
    }
    if (config == nullptr) return -1;
    const int objectType = config[0] >> 3;
    const int index = ((config[0] & 7) << 1) | (config[1] >> 7);
    return objectType == 31 || index > 11 ? -1 : index;
}

bool ownsBuffer(const Queue* q, const AudioQueueBuffer* buffer) {
    for (const AudioQueueBuffer* b : q->buffers) {
        if (b == buffer) return true;
    }
    return false;
}

}  // namespace

extern "C" {

OSStatus AudioQueueNewOutput(const AudioStreamBasicDescription* format, AudioQueueOutputCallback callback,
                             void* userData, CFRunLoopRef, CFStringRef, UInt32, AudioQueueRef* outQueue) {
    if (format == nullptr || callback == nullptr || outQueue == nullptr) return kAudioQueueErr_InvalidParameter;
    if (!acceptedInput(*format)) return kAudioFormatUnsupportedDataFormatError;
    auto* q = new Queue();
    q->input = *format;
    q->callback = callback;
    q->user = userData;
    *outQueue = reinterpret_cast<AudioQueueRef>(q);
    return noErr;
}

OSStatus AudioQueueSetProperty(AudioQueueRef queue, AudioQueuePropertyID propertyID, const void* data, UInt32 dataSize) {
    Queue* q = queueOf(queue);
    if (data == nullptr) return kAudioQueueErr_InvalidParameter;
    switch (propertyID) {
        case kAudioQueueProperty_MagicCookie: {
            if (q->input.mFormatID != kAudioFormatMPEG4AAC) return noErr;
            const int index = aacRateIndex(static_cast<const unsigned char*>(data), dataSize);
            if (index < 0) return kAudioFormatUnsupportedDataFormatError;
            q->aac = std::make_unique<Fulgor::aacDecoder>(false);
            if (q->aac->failed()) return kAudioQueueErr_InvalidParameter;
            q->aac->context.sampleRateIndex = index;
            q->aacOutput.assign(2 * MaxAacFramesPerPacket, 0);
            return noErr;
        }
        case kAudioQueueProperty_ChannelLayout: return dataSize >= 12 ? OSStatus(noErr) : OSStatus(kAudioQueueErr_InvalidPropertySize);
        case kAudioQueueProperty_DecodeBufferSizeFrames: return dataSize == 4 ? OSStatus(noErr) : OSStatus(kAudioQueueErr_InvalidPropertySize);
        default: return kAudioQueueErr_InvalidProperty;
    }
}

OSStatus AudioQueueSetOfflineRenderFormat(AudioQueueRef queue, const AudioStreamBasicDescription* format,
                                          const AudioChannelLayout*) {
    Queue* q = queueOf(queue);
    if (format == nullptr) {
        q->offline = false;
        return noErr;
    }
    const bool stereo16 = isPcm(*format) && format->mChannelsPerFrame == 2 && format->mBitsPerChannel == 16 &&
                          format->mBytesPerFrame == 4 && format->mBytesPerPacket == 4 && format->mFramesPerPacket == 1 &&
                          (format->mFormatFlags & (kAudioFormatFlagIsFloat | kAudioFormatFlagIsBigEndian)) == 0 &&
                          (format->mFormatFlags & kAudioFormatFlagIsSignedInteger) != 0 &&
                          format->mSampleRate == q->input.mSampleRate;
    if (!stereo16) return kAudioFormatUnsupportedDataFormatError;
    if (q->input.mFormatID == kAudioFormatMPEG4AAC && q->aac == nullptr) return kAudioFormatUnsupportedDataFormatError;
    q->offline = true;
    return noErr;
}

OSStatus AudioQueueAllocateBuffer(AudioQueueRef queue, UInt32 bufferByteSize, AudioQueueBufferRef* outBuffer) {
    if (outBuffer == nullptr || bufferByteSize == 0) return kAudioQueueErr_InvalidParameter;
    void* memory = std::calloc(1, bufferByteSize);
    if (memory == nullptr) return kAudioQueueErr_InvalidParameter;
    auto* buffer = new AudioQueueBuffer{bufferByteSize, memory, 0, nullptr, 0, nullptr, 0};
    queueOf(queue)->buffers.push_back(buffer);
    *outBuffer = buffer;
    return noErr;
}

OSStatus AudioQueueEnqueueBuffer(AudioQueueRef queue, AudioQueueBufferRef buffer, UInt32 numPacketDescriptions,
                                 const AudioStreamPacketDescription* packetDescriptions) {
    Queue* q = queueOf(queue);
    if (!ownsBuffer(q, buffer) || buffer->mAudioDataByteSize > buffer->mAudioDataBytesCapacity)
        return kAudioQueueErr_InvalidBuffer;
    for (const Waiting& w : q->waiting) {
        if (w.buffer == buffer) return kAudioQueueErr_BufferEnqueuedTwice;
    }
    if (buffer->mAudioDataByteSize == 0) return kAudioQueueErr_BufferEmpty;
    if (!isPcm(q->input) && (numPacketDescriptions == 0 || packetDescriptions == nullptr))
        return kAudioQueueErr_InvalidParameter;
    Waiting w{buffer, {}};
    if (!isPcm(q->input)) w.descriptions.assign(packetDescriptions, packetDescriptions + numPacketDescriptions);
    q->waiting.push_back(std::move(w));
    return noErr;
}

OSStatus AudioQueueStart(AudioQueueRef queue, const AudioTimeStamp*) {
    queueOf(queue)->running = true;
    return noErr;
}

OSStatus AudioQueueStop(AudioQueueRef queue, Boolean) {
    Queue* q = queueOf(queue);
    q->running = false;
    q->timeSet = false;
    q->waiting.clear();
    q->stored.clear();
    q->storedStart = 0;
    if (q->aac != nullptr) q->aac->reset();
    return noErr;
}

OSStatus AudioQueueFlush(AudioQueueRef) { return noErr; }

OSStatus AudioQueueDispose(AudioQueueRef queue, Boolean) {
    delete queueOf(queue);
    return noErr;
}

OSStatus AudioQueueOfflineRender(AudioQueueRef queue, const AudioTimeStamp* timeStamp, AudioQueueBufferRef buffer,
                                 UInt32 numberFrames) {
    Queue* q = queueOf(queue);
    if (!q->offline) return kAudioQueueErr_InvalidOfflineMode;
    if (!q->running) return kAudioQueueErr_InvalidRunState;
    if (timeStamp == nullptr || (timeStamp->mFlags & kAudioTimeStampSampleTimeValid) == 0 || !ownsBuffer(q, buffer))
        return kAudioQueueErr_InvalidParameter;
    if (uint64_t(numberFrames) * 4 > buffer->mAudioDataBytesCapacity) return kAudioQueueErr_InvalidBuffer;
    buffer->mAudioDataByteSize = 0;
    if (numberFrames == 0) {
        q->timeSet = true;
        q->nextSampleTime = timeStamp->mSampleTime;
        return noErr;
    }
    if (!q->timeSet || timeStamp->mSampleTime != q->nextSampleTime) return kAudioQueueErr_InvalidParameter;
    if (q->storedStart > 0) {  // keep the store from growing across renders
        q->stored.erase(q->stored.begin(), q->stored.begin() + std::ptrdiff_t(q->storedStart));
        q->storedStart = 0;
    }
    const int64_t failFrom = failingRendersFrom.load(std::memory_order_relaxed);
    if (failFrom >= 0 && timeStamp->mSampleTime >= double(failFrom)) return kAudioQueueErr_InvalidRunState;
    while (q->storedFrames() < numberFrames && !q->waiting.empty()) {
        Waiting w = std::move(q->waiting.front());
        q->waiting.pop_front();
        if (isPcm(q->input)) storePcm(q, *w.buffer);
        else storeAac(q, w);
        q->callback(q->user, queue, w.buffer);  // the buffer is free again: the caller may refill it
    }
    const size_t frames = std::min<size_t>(numberFrames, q->storedFrames());
    std::memcpy(buffer->mAudioData, q->stored.data() + q->storedStart, frames * 4);
    q->storedStart += frames * 2;
    if (q->storedStart == q->stored.size()) {
        q->stored.clear();
        q->storedStart = 0;
    }
    buffer->mAudioDataByteSize = UInt32(frames * 4);
    q->nextSampleTime += double(frames);
    return noErr;
}

}  // extern "C"

namespace standin::control {

void failRendersFrom(int64_t sampleTime) { failingRendersFrom.store(sampleTime, std::memory_order_relaxed); }

}  // namespace standin::control
