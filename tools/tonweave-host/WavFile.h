#pragma once

// Small WAV reading and writing for the host tool: 16-bit PCM and 32-bit float, plain or
// WAVE_FORMAT_EXTENSIBLE. Samples are held planar as floats; 16-bit values map to s / 32768
// and back by rounding, so a 16-bit file passes through unchanged.

#include <cstdint>
#include <string>
#include <vector>

namespace tonweavehost {

enum class SampleFormat { Int16, Float32 };

struct WavAudio {
    uint32_t sampleRate = 0;
    SampleFormat format = SampleFormat::Int16;
    std::vector<std::vector<float>> channels;  // planar

    uint32_t numberOfChannels() const { return uint32_t(channels.size()); }
    uint64_t numberOfFrames() const { return channels.empty() ? 0 : channels[0].size(); }
};

// Reads a WAV file; on failure returns false with a message that names the problem.
bool readWav(const std::string& path, WavAudio& audio, std::string& error);
// Writes the audio in its format; on failure returns false with a message.
bool writeWav(const std::string& path, const WavAudio& audio, std::string& error);

}  // namespace tonweavehost
