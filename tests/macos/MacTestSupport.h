#pragma once
// Helpers of the macOS-variant tests: PCM test signals, CAF files written here, and reference
// decodes by sox and by the Linux build's fulgor-decode.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mactest {

using TextItems = std::vector<std::pair<std::string, std::string>>;

// A deterministic test signal: two tones and noise, `channels` interleaved, in [-0.9, 0.9].
std::vector<double> testSignal(unsigned frames, unsigned channels, unsigned samplerate);

// The signal as PCM bytes: integers of `bits` (8 unsigned, 16, 24, 32) or floats (32, 64).
std::string encodePcm(const std::vector<double>& signal, unsigned bits, bool isFloat, bool littleEndian);

// A CAF file of linear PCM with an info chunk holding `info`.
std::string makeCaf(const std::string& pcm, double samplerate, unsigned channels, unsigned bits, bool isFloat,
                    bool littleEndian, const TextItems& info);

// sox's decode of a file to 16-bit stereo (no dither); empty on failure.
std::vector<int16_t> soxDecode(const std::string& path);

// The Linux build's fulgor-decode of a file: 16-bit stereo; empty on failure.
std::vector<int16_t> fulgorDecode(const std::string& path);

// Index of the first sample where the two differ within the common length, or -1.
long firstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b);

}  // namespace mactest
