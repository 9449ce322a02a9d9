#pragma once
// An MP4 file through aacFile, as the decoder front end reads it: two silent frames, then the
// stream, as interleaved stereo. Empty when it does not open. And an ADTS stream through the
// frame decoder alone, which searches each header itself (as the HLS reader drives it).
#include <string>
#include <vector>

#include "decoder/aac/aacDecoder.h"
#include "decoder/aacFile.h"
#include "decoder/audioFormatHelp.h"
#include "support/InMemoryDataProvider.h"
#include "support/TestData.h"

namespace fulgortest {

// At most `maxFrames` frames (0: all).
inline std::vector<int16_t> decodeMp4(const std::string& path, unsigned* rate, size_t maxFrames = 0) {
    InMemoryDataProvider reader(readFile(path));
    Fulgor::aacFile file(0);
    Fulgor::audioFormatHelp help{};
    int duration = 0, position = 0;
    unsigned framesPerChunk = 0, endOffset = 0;
    bool buffering = false;
    if (!file.open(&reader, 0, &help, &duration, rate, &framesPerChunk, &endOffset, false, &buffering)) return {};
    if (file.seek(0, false, &position) != Fulgor::Decoder_Success) return {};
    std::vector<int16_t> pcm;
    std::vector<short> out(2 * 4096);
    for (int guard = 0; guard < 100000; ++guard) {
        unsigned frames = 4096;
        const auto r = file.decode(out.data(), &frames);
        pcm.insert(pcm.end(), out.begin(), out.begin() + 2 * frames);
        if (r != Fulgor::Decoder_Success || (maxFrames > 0 && pcm.size() >= 2 * maxFrames)) break;
    }
    return pcm;
}

// Every frame the decoder delivers, from the first.
inline std::vector<int16_t> decodeAdts(const std::string& path) {
    std::string bytes = readFile(path);
    Fulgor::aacDecoder decoder(false);
    std::vector<int16_t> pcm;
    std::vector<short> out(2 * 2048);
    auto* cursor = reinterpret_cast<unsigned char*>(bytes.data());
    auto* end = cursor + bytes.size();
    for (int guard = 0; guard < 100000 && cursor < end; ++guard) {
        int skipped = 0;
        const int r = decoder.decodeFrame(&skipped, &cursor, static_cast<int>(end - cursor), out.data());
        if (r == Fulgor::musicFlowDecoder::FrameNeedMore) break;
        if (r != Fulgor::musicFlowDecoder::FrameDecoded) continue;
        pcm.insert(pcm.end(), out.begin(), out.begin() + 2 * decoder.lastFrameCount());
    }
    return pcm;
}

}  // namespace fulgortest
