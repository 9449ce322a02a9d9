// Fuzz target: arbitrary bytes as an HLS segment: packet by packet through the transport-stream
// demultiplexer (only when they start like one), then the audio it gives (or the bytes
// themselves) through the frame index. Checks that the index lies inside the audio and grows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/hls/hlsFrameIndex.h"
#include "net/hls/tsDemuxer.h"

using namespace Fulgor;

namespace {

bool collect(void* context, const unsigned char* bytes, size_t count) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    out->insert(out->end(), bytes, bytes + count);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> audio;
    if (size >= tsDemuxer::kPacketBytes && data[0] == tsDemuxer::kSyncByte) {
        tsDemuxer demuxer(collect, &audio);
        unsigned char packet[tsDemuxer::kPacketBytes];
        for (size_t at = 0; at + tsDemuxer::kPacketBytes <= size; at += tsDemuxer::kPacketBytes) {
            std::memcpy(packet, data + at, sizeof packet);
            if (!demuxer.pushPacket(packet)) std::abort();
        }
        if (demuxer.bytesWritten() != int64_t(audio.size())) std::abort();
        if (audio.size() > size) std::abort();
    } else {
        audio.assign(data, data + size);
    }
    hlsFrameIndex index;
    if (!hlsIndexFrames(audio.data(), static_cast<int32_t>(audio.size()), &index)) return 0;
    if (index.frameCount() < 1 || index.offsets.back() != int32_t(audio.size()) || index.sampleRate <= 0) std::abort();
    for (size_t i = 1; i < index.offsets.size(); i++) {
        if (index.offsets[i] <= index.offsets[i - 1]) std::abort();
    }
    return 0;
}
