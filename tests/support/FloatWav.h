#pragma once
// 32-bit float WAV files of interleaved stereo, as hosts and editors write them.
#include <string>
#include <vector>

namespace fulgortest {

// False when the file cannot be written whole.
bool writeFloatWav(const std::string& path, const std::vector<float>& stereo, int rate);

}  // namespace fulgortest
