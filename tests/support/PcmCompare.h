#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fulgortest {

// Raw interleaved signed 16-bit little-endian samples (what ffmpeg -f s16le and mpg123 -s write).
std::vector<int16_t> readPcm16(const std::string& path);
bool writePcm16(const std::string& path, const std::vector<int16_t>& samples);
// The same samples as a 16-bit PCM WAV file of `channels` interleaved channels.
bool writeWav16(const std::string& path, const std::vector<int16_t>& interleaved, unsigned channels,
                unsigned samplerate);

struct PcmComparison {
    long lagFrames = 0;       // ours[i + lag] lines up with reference[i]
    size_t comparedFrames = 0;
    double maxAbsLsb = 0;     // largest |difference| in 16-bit steps
    double rmsLsb = 0;        // RMS difference in 16-bit steps
    double snrDb = 0;         // reference energy over difference energy
};

// Finds the lag in [-maxLagFrames, maxLagFrames] that best aligns `ours` with `reference`
// (cross-correlation over the first few seconds), then compares sample by sample over the
// overlap. Both are interleaved with the same channel count.
PcmComparison comparePcm16(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference,
                           int channels, long maxLagFrames);

// Compares at a fixed lag (no search).
PcmComparison comparePcm16AtLag(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference,
                                int channels, long lagFrames);

// One channel of interleaved samples.
std::vector<int16_t> extractChannel(const std::vector<int16_t>& pcm, int channels, int index);

struct BlockComparison {
    size_t block = 0;         // index of the block from the start
    double referenceRms = 0;  // in 16-bit steps
    double snrDb = 0;
    double maxAbsLsb = 0;
};

// Compares two single-channel signals block by block at lag 0, from block `firstBlock` on,
// keeping the blocks whose reference RMS exceeds `minReferenceRms`.
std::vector<BlockComparison> compareBlocks(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference,
                                           size_t blockFrames, size_t firstBlock, double minReferenceRms);
// Median SNR of the blocks (0 for none).
double medianSnrDb(std::vector<BlockComparison> blocks);

// Decodes any file ffmpeg reads to interleaved s16le at its own rate with `channels` channels
// (0 keeps the file's layout). Empty on failure. Decodes are cached with the generated test data.
std::vector<int16_t> ffmpegDecode(const std::string& path, int channels = 2);

}  // namespace fulgortest
