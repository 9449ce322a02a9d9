/*
 * Reads and writes 16-bit PCM and measures how closely one decode matches another. Samples travel
 * as interleaved int16_t vectors: loaded from a raw file or an ffmpeg decode, lined up by a lag
 * search, then reduced to difference figures in 16-bit steps and dB. The block functions do the
 * same per stretch of a single channel at lag 0, so a caller first pulls one channel out and,
 * where needed, aligns the signals itself. The functions share no state, and the channel count
 * passed in must be nonzero since frame counts are divided by it.
 */
#include "support/PcmCompare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "support/TestData.h"
#include "support/TestDataCache.h"

namespace fulgortest {

std::vector<int16_t> readPcm16(const std::string& path) {
    std::string bytes = readFile(path);
    // An odd last byte is dropped by the division.
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); i++) {
        // Through uint8_t first, because a plain char may be signed and its sign bits would spill
        // into the other byte at the OR. Bytes FF FE give 0xFEFF, which is -257.
        auto lo = static_cast<uint8_t>(bytes[2 * i]), hi = static_cast<uint8_t>(bytes[2 * i + 1]);
        samples[i] = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
    }
    return samples;
}

bool writePcm16(const std::string& path, const std::vector<int16_t>& samples) {
    std::ofstream out(path, std::ios::binary);
    for (int16_t s : samples) {
        auto u = static_cast<uint16_t>(s);
        char b[2] = {static_cast<char>(u & 0xff), static_cast<char>(u >> 8)};
        out.write(b, 2);
    }
    // A failed open or write leaves the stream in a failed state, so one check after the loop is
    // enough.
    return static_cast<bool>(out);
}

bool writeWav16(const std::string& path, const std::vector<int16_t>& interleaved, unsigned channels,
                unsigned samplerate) {
    std::ofstream out(path, std::ios::binary);
    // Writes the low `bytes` bytes of the value, lowest first, whatever the byte order of the
    // machine.
    const auto put = [&out](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; i++) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    const auto bytes = static_cast<uint32_t>(interleaved.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size counts what follows it: 4 for "WAVE", 24 for the fmt chunk with its header, 8
    // for the data header, then the samples.
    put(36 + bytes, 4);
    out.write("WAVEfmt ", 8);
    put(16, 4);
    put(1, 2);  // PCM
    put(channels, 2);
    put(samplerate, 4);
    // Bytes per second, then bytes per frame: 48000 Hz stereo gives 192000 and 4.
    put(samplerate * channels * 2, 4);
    put(channels * 2, 2);
    put(16, 2);
    out.write("data", 4);
    put(bytes, 4);
    for (int16_t sample : interleaved) put(static_cast<uint16_t>(sample), 2);
    return static_cast<bool>(out);
}

PcmComparison comparePcm16AtLag(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference,
                                int channels, long lagFrames) {
    PcmComparison result;
    result.lagFrames = lagFrames;
    const long oursFrames = static_cast<long>(ours.size()) / channels;
    const long refFrames = static_cast<long>(reference.size()) / channels;
    // The bounds keep both f and f + lagFrames inside their signals. With 100 frames of ours, 90
    // of reference and lag 20, frames 0 to 79 are compared; with lag -5, frames 5 to 89.
    const long start = std::max(0L, -lagFrames);
    const long end = std::min(refFrames, oursFrames - lagFrames);
    double diffEnergy = 0, refEnergy = 0, maxAbs = 0;
    for (long f = start; f < end; f++) {
        for (int c = 0; c < channels; c++) {
            double r = reference[static_cast<size_t>(f * channels + c)];
            double o = ours[static_cast<size_t>((f + lagFrames) * channels + c)];
            double d = o - r;
            diffEnergy += d * d;
            refEnergy += r * r;
            maxAbs = std::max(maxAbs, std::fabs(d));
        }
    }
    // Without overlap, end falls below start: no frames are counted, the RMS is 0 and the SNR
    // reads 200 as for a perfect match, so comparedFrames tells the two apart.
    const long frames = std::max(0L, end - start);
    result.comparedFrames = static_cast<size_t>(frames);
    result.maxAbsLsb = maxAbs;
    result.rmsLsb = frames ? std::sqrt(diffEnergy / static_cast<double>(frames * channels)) : 0;
    // 200 dB stands for "no difference", where the ratio would divide by zero.
    result.snrDb = diffEnergy > 0 ? 10 * std::log10(refEnergy / diffEnergy) : 200.0;
    return result;
}

namespace {

// Prefix sums of the squared samples, so that the energy of any run of frames costs two reads.
std::vector<int64_t> squaredPrefix(const std::vector<int16_t>& pcm, int channels) {
    const size_t frames = pcm.size() / static_cast<size_t>(channels);
    // One entry more than frames: prefix[f] is the energy before frame f, so frames a up to b
    // (excluded) hold prefix[b] - prefix[a]. Mono 3, 4, 1 gives 0, 9, 25, 26, and the last two
    // frames 26 - 9 = 17.
    std::vector<int64_t> prefix(frames + 1, 0);
    for (size_t f = 0; f < frames; f++) {
        int64_t sum = 0;
        for (int c = 0; c < channels; c++) {
            const int64_t v = pcm[f * static_cast<size_t>(channels) + static_cast<size_t>(c)];
            sum += v * v;
        }
        prefix[f + 1] = prefix[f] + sum;
    }
    return prefix;
}

}  // namespace

PcmComparison comparePcm16(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference,
                           int channels, long maxLagFrames) {
    // Score each lag by the difference energy over a window, which is sharper than correlation
    // for near-identical signals and still finds the lag of different decoders. The sums are of
    // integers and exact: sum (o - r)^2 = sum o^2 + sum r^2 - 2 sum o r, the squares from prefix
    // sums, so each lag costs one product per sample.
    const long window = std::min<long>(static_cast<long>(reference.size()) / channels, 5L * 48000);
    const long oursFrames = static_cast<long>(ours.size()) / channels;
    const std::vector<int64_t> oursSquares = squaredPrefix(ours, channels);
    const std::vector<int64_t> referenceSquares = squaredPrefix(reference, channels);
    long bestLag = 0;
    double bestScore = -1;
    for (long lag = -maxLagFrames; lag <= maxLagFrames; lag++) {
        const long first = std::max(0L, -lag);
        const long last = std::min(window, oursFrames - lag);  // one past
        const long counted = std::max(0L, last - first);
        // A lag that leaves under half the window to compare could win by chance on a few quiet
        // frames. If every lag is skipped, bestLag stays 0.
        if (counted < window / 2) continue;
        const int16_t* r = reference.data() + first * channels;
        const int16_t* o = ours.data() + (first + lag) * channels;
        int64_t cross = 0;
        // A product of two 16-bit samples is at most 2^30 and fits 32 bits; the sum needs 64.
        for (long i = 0; i < counted * channels; i++) cross += int32_t(o[i]) * int32_t(r[i]);
        const int64_t energy = (oursSquares[static_cast<size_t>(last + lag)] - oursSquares[static_cast<size_t>(first + lag)]) +
                               (referenceSquares[static_cast<size_t>(last)] - referenceSquares[static_cast<size_t>(first)]);
        const int64_t diff = energy - 2 * cross;
        // Divided by the energy so that lags with overlaps of different length compare fairly: 0
        // is identical, about 1 unrelated, 2 inverted. Ours 3, 4 against 3, 2 has energy 38 and
        // cross 17, so a difference of 4 and a score near 0.105.
        const double score = energy > 0 ? double(diff) / double(energy) : double(diff);
        // Real scores are never negative, so -1 means none yet. On a tie the lowest lag stays.
        if (bestScore < 0 || score < bestScore) {
            bestScore = score;
            bestLag = lag;
        }
    }
    // The window served only to find the lag; the figures cover the whole overlap.
    return comparePcm16AtLag(ours, reference, channels, bestLag);
}

std::vector<int16_t> extractChannel(const std::vector<int16_t>& pcm, int channels, int index) {
    std::vector<int16_t> out;
    out.reserve(pcm.size() / static_cast<size_t>(channels));
    for (size_t i = static_cast<size_t>(index); i < pcm.size(); i += static_cast<size_t>(channels)) out.push_back(pcm[i]);
    return out;
}

std::vector<BlockComparison> compareBlocks(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference,
                                           size_t blockFrames, size_t firstBlock, double minReferenceRms) {
    std::vector<BlockComparison> blocks;
    // Samples after the last whole block of the shorter signal are left out.
    const size_t count = std::min(ours.size(), reference.size()) / blockFrames;
    for (size_t b = firstBlock; b < count; b++) {
        double refEnergy = 0, diffEnergy = 0, maxAbs = 0;
        for (size_t i = b * blockFrames; i < (b + 1) * blockFrames; i++) {
            const double r = reference[i], d = double(ours[i]) - r;
            refEnergy += r * r;
            diffEnergy += d * d;
            maxAbs = std::max(maxAbs, std::fabs(d));
        }
        BlockComparison c;
        c.block = b;
        c.referenceRms = std::sqrt(refEnergy / static_cast<double>(blockFrames));
        // Skipped blocks leave gaps, which is why each result carries its own index. At a minimum
        // of 0 this drops silent blocks, whose SNR would be minus infinity if ours differed.
        if (c.referenceRms <= minReferenceRms) continue;
        c.snrDb = diffEnergy > 0 ? 10 * std::log10(refEnergy / diffEnergy) : 200.0;
        c.maxAbsLsb = maxAbs;
        blocks.push_back(c);
    }
    return blocks;
}

double medianSnrDb(std::vector<BlockComparison> blocks) {
    if (blocks.empty()) return 0;
    // For an even count this is the upper of the two middle values: the third smallest of four.
    // The vector is taken by value because nth_element reorders it.
    const auto middle = blocks.begin() + static_cast<long>(blocks.size() / 2);
    std::nth_element(blocks.begin(), middle, blocks.end(),
                     [](const BlockComparison& a, const BlockComparison& b) { return a.snrDb < b.snrDb; });
    return middle->snrDb;
}

std::vector<int16_t> ffmpegDecode(const std::string& path, int channels) {
    // Keyed by the file's bytes: every stage of a run that decodes the same file reuses one decode.
    const std::string bytes = readFile(path);
    if (bytes.empty()) return {};
    const std::string layout = channels > 0 ? " -ac " + std::to_string(channels) : "";
    // The layout is part of the key since a mono and a stereo decode of the same bytes differ.
    const std::string decoded = cachedTestFile(
        "ffmpeg-decode.raw", "ffmpeg decode of " + textDigest(bytes) + layout, [&](const std::string& out) {
            return runCommand("ffmpeg -nostdin -v error -y -i '" + path + "'" + layout + " -f s16le '" + out + "'") == 0;
        });
    return decoded.empty() ? std::vector<int16_t>{} : readPcm16(decoded);
}

}  // namespace fulgortest
