// see FloatWav.h
#include "FloatWav.h"

#include <cstdint>
#include <cstdio>

namespace fulgortest {

bool writeFloatWav(const std::string& path, const std::vector<float>& stereo, int rate) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const uint32_t bytes = uint32_t(stereo.size() * sizeof(float));
    // Fields go out in the host's byte order, which must be little-endian for a RIFF file.
    auto u32 = [f](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [f](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    // The size counts everything after this field: 4 for WAVE, 24 for the format chunk, 8 for the
    // data header, then the samples.
    u32(36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(3);  // IEEE float
    u16(2);
    u32(uint32_t(rate));
    // Bytes per second: two channels of 4 bytes, so 44100 gives 352800.
    u32(uint32_t(rate) * 8);
    u16(8);
    u16(32);
    std::fwrite("data", 1, 4, f);
    u32(bytes);
    const bool ok = std::fwrite(stereo.data(), sizeof(float), stereo.size(), f) == stereo.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace fulgortest
