#pragma once
// Helpers shared by the MP3 tests: whole-stream decoding through the frame driver and the codec,
// and the comparison limits.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "decoder/mp3/mp3Decoder.h"
#include "decoder/mp3/mp3File.h"
#include "decoder/mp3/mp3FrameHeader.h"
#include "MemoryReader.h"
#include "support/PcmCompare.h"

namespace mp3test {

// ISO/IEC 11172-4 limited accuracy: RMS error below 2^-11 / sqrt(12) of full scale, in LSB.
inline const double IsoLimitedAccuracyRmsLsb = 32768.0 / 2048.0 / std::sqrt(12.0);

// Every frame the driver finds, in order (bad frames give no output), as interleaved stereo.
inline std::vector<int16_t> decodeWithDriver(const std::string& stream, int* badFrames = nullptr) {
    std::vector<int16_t> out;
    Fulgor::mp3Decoder decoder;
    std::string bytes = stream;
    auto* cursor = reinterpret_cast<unsigned char*>(bytes.data());
    auto* end = cursor + bytes.size();
    short frame[2 * 1152];
    int bad = 0;
    while (end - cursor >= 6) {
        int skipped = 0;
        unsigned char* before = cursor;
        const int result = decoder.decodeFrame(&skipped, &cursor, static_cast<int>(end - cursor), frame);
        if (result == Fulgor::musicFlowDecoder::FrameNeedMore) break;
        if (result == Fulgor::musicFlowDecoder::FrameInvalid) {
            ++bad;
            if (cursor == before) ++cursor;
            continue;
        }
        out.insert(out.end(), frame, frame + 2 * 1152);
    }
    if (badFrames) *badFrames = bad;
    return out;
}

// Opens the codec fully over `stream` and decodes to the end, a few frames per call.
inline std::vector<int16_t> decodeWithCodec(const std::string& stream, bool* opened = nullptr,
                                            unsigned* samplerate = nullptr) {
    MemoryReader reader(stream);
    Fulgor::mp3File codec;
    int duration = 0;
    unsigned rate = 0, perChunk = 0, endOffset = 0;
    bool buffering = false;
    const bool ok = codec.open(&reader, 0, nullptr, &duration, &rate, &perChunk, &endOffset, false, &buffering);
    if (opened) *opened = ok;
    if (samplerate) *samplerate = rate;
    std::vector<int16_t> out;
    if (!ok) return out;
    int position = 0;
    if (codec.seek(0, false, &position) != Fulgor::Decoder_Success) return out;
    std::vector<int16_t> chunk(2 * 1152 * 5);
    for (int calls = 0; calls < 100000; ++calls) {
        unsigned frames = 1152 * 4;
        const Fulgor::Decoder_Return result = codec.decode(chunk.data(), &frames);
        out.insert(out.end(), chunk.begin(), chunk.begin() + 2 * frames);
        if (result != Fulgor::Decoder_Success) break;
    }
    return out;
}

// Mono reference samples as stereo pairs.
inline std::vector<int16_t> monoToStereo(const std::vector<int16_t>& mono) {
    std::vector<int16_t> stereo;
    stereo.reserve(mono.size() * 2);
    for (int16_t s : mono) {
        stereo.push_back(s);
        stereo.push_back(s);
    }
    return stereo;
}

// The codec decodes a leading Xing/Info frame as silence where other decoders drop it, and
// gapless decoders (ffmpeg) also drop lame's 1105-frame encoder delay: compares at those lags and
// keeps the best.
inline fulgortest::PcmComparison compareAllowingInfoFrame(const std::vector<int16_t>& ours,
                                                          const std::vector<int16_t>& reference) {
    fulgortest::PcmComparison best = fulgortest::comparePcm16AtLag(ours, reference, 2, 0);
    for (long lag : {1152L, 1152L + 1105L}) {
        const fulgortest::PcmComparison shifted = fulgortest::comparePcm16AtLag(ours, reference, 2, lag);
        if (shifted.comparedFrames > 0 && shifted.rmsLsb < best.rmsLsb) best = shifted;
    }
    return best;
}

}  // namespace mp3test
