// Stand-in platform layer, internal: the CoreMedia objects (audio format descriptions, block
// buffers, sample buffers) that the asset reader hands out. Each new* function returns an object
// the caller owns (+1).
#pragma once
#include <CoreMedia/CoreMedia.h>

#include <vector>

#include "StandinObject.h"

namespace standin {

struct FormatDescription : objc_object {
    using objc_object::objc_object;
    AudioStreamBasicDescription format{};
    std::vector<unsigned char> magicCookie;
};

struct BlockBuffer : objc_object {
    using objc_object::objc_object;
    std::vector<unsigned char> bytes;
};

// Holds a reference to its block buffer.
struct SampleBuffer : objc_object {
    using objc_object::objc_object;
    ~SampleBuffer() override;
    BlockBuffer* data = nullptr;
    std::vector<AudioStreamPacketDescription> descriptions;  // empty for PCM
    CMTime presentationTime{};
};

FormatDescription* newFormatDescription(const AudioStreamBasicDescription& format,
                                        const std::vector<unsigned char>& magicCookie);
SampleBuffer* newSampleBuffer(std::vector<unsigned char> bytes, std::vector<AudioStreamPacketDescription> descriptions,
                              CMTime presentationTime);

}  // namespace standin
