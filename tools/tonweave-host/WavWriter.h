#pragma once

// Writes a WAV file a block at a time. The frame count is known at open, so the header is
// final from the start and the output may be a pipe; samples go out through a staging buffer
// sized at open. 16-bit samples are rounded to the nearest step (halves away from zero) and
// clipped, NaN becomes 0; float samples are written as they are. Float files carry the
// extension size field and a "fact" chunk, as non-PCM WAV should.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FileDescriptor.h"
#include "FrameStream.h"
#include "WavFile.h"

namespace tonweavehost {

class WavWriter : public FrameSink {
public:
    // Creates or truncates `path` and writes the header for `format` (frames included). On
    // failure returns false with a message.
    [[nodiscard]] bool open(const std::string& path, const WavFormat& format, std::string& error);

    // One array per channel of the format. Frames beyond the declared count are an error.
    [[nodiscard]] bool write(const float* const* channels, uint32_t frames, std::string& error) override;

    // Writes what is staged and the pad byte, and closes the file. False, with a message, when
    // fewer frames than declared were written or the system reports a failure.
    [[nodiscard]] bool finish(std::string& error);

private:
    void encode(const float* const* channels, uint32_t first, uint32_t frames);
    [[nodiscard]] bool flush();

    std::string path;
    FileDescriptor file;
    WavFormat wavFormat;
    uint32_t bytesPerFrame = 0;
    uint64_t framesWritten = 0;
    std::vector<unsigned char> staging;
    std::size_t staged = 0;  // bytes of staging in use
};

// The 16-bit value written for a float sample: std::round(value x 32768) clipped to
// [-32768, 32767], NaN as 0. Computed without a library call so that it vectorises: after the
// clip, truncation toward zero is exact and so is the remainder scaled - whole, which decides
// the halves away from zero. The same value as the std::round form for every float.
inline int16_t floatToInt16Sample(float value) {
    float scaled = value * 32768.0f;
    scaled = scaled != scaled ? 0.0f : scaled;
    scaled = std::min(std::max(scaled, -32768.0f), 32767.0f);
    const int whole = int(scaled);
    const float rest = scaled - float(whole);
    return int16_t(whole + (rest >= 0.5f) - (rest <= -0.5f));
}

// floatToInt16Sample over `count` values.
void convertToInt16(const float* in, int16_t* out, uint32_t count);

}  // namespace tonweavehost
