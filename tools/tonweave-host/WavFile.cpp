// see WavFile.h
#include "WavFile.h"

#include "WavReader.h"
#include "WavWriter.h"

namespace tonweavehost {

// Sizes the planar channels from the header before any sample is read, then lets the reader fill
// them through one moving write pointer per channel. open() refuses zero channels and limits the
// frame count to the bytes present, so the allocation follows the file's real length. On failure
// `audio` may be left partly filled.
bool readWav(const std::string& path, WavAudio& audio, std::string& error) {
    WavReader reader;
    if (!reader.open(path, error)) return false;
    const WavFormat& format = reader.format();
    audio.sampleRate = format.sampleRate;
    audio.format = format.format;
    audio.channels.assign(format.channels, std::vector<float>(format.frames));
    std::vector<float*> pointers;
    for (std::vector<float>& channel : audio.channels) pointers.push_back(channel.data());
    // In portions, so that frame counts beyond 32 bits read too.
    constexpr uint32_t kPortion = 1u << 20;
    for (uint64_t done = 0; done < format.frames;) {
        // For example, 2,500,000 frames go as 1,048,576, another 1,048,576 and then 402,848.
        const uint32_t portion = uint32_t(std::min<uint64_t>(kPortion, format.frames - done));
        if (!reader.read(pointers.data(), portion, error)) return false;
        for (float*& pointer : pointers) pointer += portion;
        done += portion;
    }
    return true;
}

// The frame count comes from the first channel, so every other channel must hold at least as many
// samples.
bool writeWav(const std::string& path, const WavAudio& audio, std::string& error) {
    WavWriter writer;
    if (!writer.open(path, WavFormat{audio.sampleRate, audio.numberOfChannels(), audio.format, audio.numberOfFrames()},
                     error))
        return false;
    std::vector<const float*> pointers;
    for (const std::vector<float>& channel : audio.channels) pointers.push_back(channel.data());
    constexpr uint32_t kPortion = 1u << 20;
    for (uint64_t done = 0; done < audio.numberOfFrames();) {
        const uint32_t portion = uint32_t(std::min<uint64_t>(kPortion, audio.numberOfFrames() - done));
        if (!writer.write(pointers.data(), portion, error)) return false;
        for (const float*& pointer : pointers) pointer += portion;
        done += portion;
    }
    // An error at the end still fails the whole write, even when every portion was accepted.
    return writer.finish(error);
}

}  // namespace tonweavehost
