#pragma once

// WAV files for the host tool: 16-bit PCM and 32-bit float, plain or WAVE_FORMAT_EXTENSIBLE.
// Samples are planar floats; 16-bit values map to s / 32768 and back by rounding, so a 16-bit
// file passes through unchanged. WavReader and WavWriter stream a file a block at a time; the
// whole-file helpers here are built on them.

#include <cstdint>
#include <string>
#include <vector>

namespace tonweavehost {

enum class SampleFormat { Int16, Float32 };

// Limits of what the tool reads and writes.
constexpr uint32_t kMaxWavChannels = 32;
constexpr uint32_t kMaxWavSampleRate = 768000;

struct WavFormat {
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    SampleFormat format = SampleFormat::Int16;
    uint64_t frames = 0;
};

// A whole file in memory.
struct WavAudio {
    uint32_t sampleRate = 0;
    SampleFormat format = SampleFormat::Int16;
    std::vector<std::vector<float>> channels;  // planar

    uint32_t numberOfChannels() const { return uint32_t(channels.size()); }
    uint64_t numberOfFrames() const { return channels.empty() ? 0 : channels[0].size(); }
};

// Reads a WAV file; on failure returns false with a message that names the problem.
[[nodiscard]] bool readWav(const std::string& path, WavAudio& audio, std::string& error);
// Writes the audio in its format; on failure returns false with a message.
[[nodiscard]] bool writeWav(const std::string& path, const WavAudio& audio, std::string& error);

}  // namespace tonweavehost
