#include "WavFile.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

namespace tonweavehost {

namespace {

// Limits of what the tool accepts from a header.
constexpr uint32_t kMaxChannels = 32;
constexpr uint32_t kMaxSampleRate = 768000;

uint16_t readU16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t readU32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void putU16(std::string& out, uint16_t v) {
    out.push_back(char(v & 0xff));
    out.push_back(char(v >> 8));
}
void putU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}

}  // namespace

bool readWav(const std::string& path, WavAudio& audio, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open '" + path + "'";
        return false;
    }
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t size = bytes.size();
    if (size < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        error = "'" + path + "' is not a RIFF WAVE file";
        return false;
    }
    bool haveFormat = false;
    uint16_t formatTag = 0, channels = 0, bits = 0, blockAlign = 0;
    uint32_t rate = 0;
    const unsigned char* data = nullptr;
    std::size_t dataBytes = 0;
    std::size_t position = 12;
    while (size - position >= 8) {
        const unsigned char* chunk = bytes.data() + position;
        const std::size_t chunkSize = readU32(chunk + 4);
        const std::size_t available = size - position - 8;
        const std::size_t body = chunkSize < available ? chunkSize : available;  // a truncated last chunk
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (body < 16) {
                error = "'" + path + "' has a short fmt chunk";
                return false;
            }
            formatTag = readU16(chunk + 8);
            channels = readU16(chunk + 10);
            rate = readU32(chunk + 12);
            blockAlign = readU16(chunk + 20);
            bits = readU16(chunk + 22);
            if (formatTag == 0xFFFE) {
                if (body < 40) {
                    error = "'" + path + "' has a short extensible fmt chunk";
                    return false;
                }
                formatTag = readU16(chunk + 8 + 24);  // first two bytes of the sub-format GUID
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0 && data == nullptr) {
            data = chunk + 8;
            dataBytes = body;
        }
        if (chunkSize > available) break;
        position += 8 + chunkSize + (chunkSize & 1);
    }
    if (!haveFormat || data == nullptr) {
        error = "'" + path + "' lacks a fmt or data chunk";
        return false;
    }
    const bool int16 = formatTag == 1 && bits == 16;
    const bool float32 = formatTag == 3 && bits == 32;
    if (!int16 && !float32) {
        error = "'" + path + "': only 16-bit PCM and 32-bit float WAV are supported (format " +
                std::to_string(formatTag) + ", " + std::to_string(bits) + " bits)";
        return false;
    }
    if (channels == 0 || channels > kMaxChannels || rate == 0 || rate > kMaxSampleRate ||
        blockAlign != channels * (bits / 8)) {
        error = "'" + path + "' has an unusable format (" + std::to_string(channels) + " channels, " +
                std::to_string(rate) + " Hz)";
        return false;
    }
    const std::size_t frames = dataBytes / blockAlign;
    audio.sampleRate = rate;
    audio.format = int16 ? SampleFormat::Int16 : SampleFormat::Float32;
    audio.channels.assign(channels, std::vector<float>(frames));
    for (std::size_t f = 0; f < frames; ++f) {
        for (uint16_t k = 0; k < channels; ++k) {
            const unsigned char* sample = data + f * blockAlign + k * (bits / 8);
            if (int16) {
                audio.channels[k][f] = float(int16_t(readU16(sample))) / 32768.0f;
            } else {
                const uint32_t raw = readU32(sample);
                float value;
                std::memcpy(&value, &raw, sizeof value);
                audio.channels[k][f] = value;
            }
        }
    }
    return true;
}

bool writeWav(const std::string& path, const WavAudio& audio, std::string& error) {
    const uint32_t channels = audio.numberOfChannels();
    const uint64_t frames = audio.numberOfFrames();
    const uint16_t bytesPerSample = audio.format == SampleFormat::Int16 ? 2 : 4;
    const uint64_t dataBytes = frames * channels * bytesPerSample;
    if (channels == 0 || channels > kMaxChannels || dataBytes > std::numeric_limits<uint32_t>::max() - 64) {
        error = "cannot write '" + path + "': unsupported channel count or too long";
        return false;
    }
    std::string out;
    out.reserve(std::size_t(44 + dataBytes));
    // Float files carry the extension size field and a fact chunk, as non-PCM WAV should.
    const bool isFloat = audio.format == SampleFormat::Float32;
    const uint32_t headerBytes = isFloat ? 4 + 26 + 12 + 8 : 4 + 24 + 8;
    out += "RIFF";
    putU32(out, uint32_t(headerBytes + dataBytes + (dataBytes & 1)));
    out += "WAVEfmt ";
    putU32(out, isFloat ? 18 : 16);
    putU16(out, isFloat ? 3 : 1);
    putU16(out, uint16_t(channels));
    putU32(out, audio.sampleRate);
    putU32(out, audio.sampleRate * channels * bytesPerSample);
    putU16(out, uint16_t(channels * bytesPerSample));
    putU16(out, uint16_t(bytesPerSample * 8));
    if (isFloat) {
        putU16(out, 0);
        out += "fact";
        putU32(out, 4);
        putU32(out, uint32_t(frames));
    }
    out += "data";
    putU32(out, uint32_t(dataBytes));
    for (uint64_t f = 0; f < frames; ++f) {
        for (uint32_t k = 0; k < channels; ++k) {
            const float value = audio.channels[k][f];
            if (audio.format == SampleFormat::Int16) {
                const float scaled = std::isnan(value) ? 0.0f : std::round(value * 32768.0f);
                const int clamped = scaled > 32767.0f ? 32767 : scaled < -32768.0f ? -32768 : int(scaled);
                putU16(out, uint16_t(int16_t(clamped)));
            } else {
                uint32_t raw;
                std::memcpy(&raw, &value, sizeof raw);
                putU32(out, raw);
            }
        }
    }
    if (dataBytes & 1) out.push_back('\0');
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file.write(out.data(), std::streamsize(out.size()))) {
        error = "cannot write '" + path + "'";
        return false;
    }
    return true;
}

}  // namespace tonweavehost
