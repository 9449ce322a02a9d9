// The fast polyphase synthesis against the standard's filter bank computed directly in double
// precision: V = matrixing of the 32 subband samples into a shifting 1024-value vector, then
// the windowed sums over D of the standard's table (read from the shared JSON).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "decoder/mp3/mp3DecodeContext.h"
#include "support/TestData.h"

namespace {

constexpr int GranuleFrames = 576;

std::vector<double> synthesisWindow() {
    const std::string json = fulgortest::readFile(fulgortest::sharedDir() + "/tables/mp3/synthesis_window.json");
    std::vector<double> d;
    size_t at = json.find("\"D_int\"");
    if (at == std::string::npos) return d;
    at = json.find('[', at) + 1;
    while (d.size() < 512) {
        size_t used = 0;
        d.push_back(std::stod(json.substr(at, 32), &used) / 65536.0);
        at = json.find_first_of(",]", at + used) + 1;
    }
    return d;
}

// The standard's synthesis of one channel, state kept across granules.
struct ReferenceSynthesis {
    std::vector<double> v = std::vector<double>(1024, 0.0);
    const std::vector<double>& d;
    explicit ReferenceSynthesis(const std::vector<double>& window) : d(window) {}

    void slot(const double* s, double* out) {
        std::copy_backward(v.begin(), v.end() - 64, v.end());
        for (int i = 0; i < 64; ++i) {
            double sum = 0;
            for (int k = 0; k < 32; ++k) sum += std::cos((16 + i) * (2 * k + 1) * M_PI / 64) * s[k];
            v[i] = sum;
        }
        for (int j = 0; j < 32; ++j) {
            double sum = 0;
            for (int i = 0; i < 8; ++i) {
                sum += v[128 * i + j] * d[64 * i + j];
                sum += v[128 * i + 96 + j] * d[64 * i + 32 + j];
            }
            out[j] = sum;
        }
    }
};

struct SynthesisFixture {
    std::vector<int32_t> imdct = std::vector<int32_t>(2 * MP3ImdctStride, 0);
    std::vector<int32_t> history = std::vector<int32_t>(MP3SynthesisValues, MP3HistoryOffset);  // silence
    mp3DecodeContext context{};
    SynthesisFixture() {
        context.imdctOutput = imdct.data();
        context.synthesisBuffer = history.data();
    }
    // Fills one channel's 18 slots with uniform noise of the given peak (Q25) and sets its guard bits.
    void fill(int channel, std::mt19937& rng, int32_t peak) {
        std::uniform_int_distribution<int32_t> pick(-peak, peak);
        uint32_t orOfMagnitudes = 0;
        for (int i = 0; i < GranuleFrames; ++i) {
            const int32_t x = pick(rng);
            imdct[channel * MP3ImdctStride + i] = x;
            orOfMagnitudes |= static_cast<uint32_t>(std::abs(x));
        }
        context.imdctGuardBits[channel] = mp3GuardBits(orOfMagnitudes);
    }
};

struct Difference {
    double rms;
    double max;
};

// Runs granules of random samples at the given peaks through MP3Subband and the reference;
// `channelMode` is 1 or 2, or 0 to alternate between them every two granules.
Difference compareGranules(const std::vector<int32_t>& peaks, int channelMode, uint32_t seed) {
    static const std::vector<double> d = synthesisWindow();
    EXPECT_EQ(d.size(), 512u);
    SynthesisFixture fixture;
    std::vector<ReferenceSynthesis> reference(2, ReferenceSynthesis(d));
    std::mt19937 rng(seed);
    std::vector<short> out(2 * GranuleFrames);
    double sumSquares = 0, maxDifference = 0;
    long count = 0;
    for (size_t granule = 0; granule < peaks.size(); ++granule) {
        const int channels = channelMode != 0 ? channelMode : 1 + static_cast<int>((granule / 2) % 2);
        fixture.context.channels = channels;
        for (int ch = 0; ch < channels; ++ch) fixture.fill(ch, rng, peaks[granule]);
        // A single channel carries its own synthesis, history included, on both sides.
        if (channels == 1) reference[1].v = reference[0].v;
        MP3Subband(&fixture.context, out.data());
        for (int ch = 0; ch < 2; ++ch) {
            const int source = channels == 2 ? ch : 0;
            for (int t = 0; t < 18; ++t) {
                double s[32], expected[32];
                for (int k = 0; k < 32; ++k) s[k] = fixture.imdct[source * MP3ImdctStride + t * 32 + k] / 33554432.0;
                reference[ch].slot(s, expected);
                for (int j = 0; j < 32; ++j) {
                    const double want = std::clamp(std::round(expected[j] * 32768.0), -32768.0, 32767.0);
                    const double diff = std::fabs(out[t * 64 + 2 * j + ch] - want);
                    sumSquares += diff * diff;
                    maxDifference = std::max(maxDifference, diff);
                    ++count;
                }
            }
        }
    }
    return {std::sqrt(sumSquares / static_cast<double>(count)), maxDifference};
}

}  // namespace

// Peaks from near silence to past full scale (2^25 is 1.0), so the DCT's working scale moves
// both ways between granules; a single channel must match the reference on both sides, and
// stereo granules after single-channel ones go on from the history both sides then share.
TEST(Mp3Synthesis, MatchesTheStandardFilterBank) {
    const std::vector<int32_t> peaks = {1 << 25, 1 << 22, 3 << 23, 1 << 14, 1 << 26,
                                        1 << 24, 1 << 19, 1 << 25, 1000,    1 << 23};
    for (const int channels : {1, 2, 0}) {
        const Difference difference = compareGranules(peaks, channels, 7u + static_cast<uint32_t>(channels));
        EXPECT_LT(difference.rms, 0.6) << channels;
        EXPECT_LE(difference.max, 1.0) << channels;
    }
}

// Subband samples far past full scale saturate at the 16-bit limits instead of wrapping.
TEST(Mp3Synthesis, LoudInputSaturates) {
    const Difference difference = compareGranules({1 << 27, 1 << 28, 1 << 27}, 2, 3u);
    EXPECT_LE(difference.max, 1.0);
}

// The largest subband samples the earlier stages can produce (guard bits 0): the working scale
// keeps every intermediate in range (the sanitizers check) and the output sits at the rails.
TEST(Mp3Synthesis, FullRangeInputClipsToTheRails) {
    SynthesisFixture fixture;
    fixture.context.channels = 2;
    std::mt19937 rng(11);
    std::vector<short> out(2 * GranuleFrames);
    int atRails = 0;
    for (int granule = 0; granule < 4; ++granule) {
        fixture.fill(0, rng, INT32_MAX);
        fixture.fill(1, rng, INT32_MAX);
        for (int i = 0; i < GranuleFrames; i += 7) fixture.imdct[i] = (i & 8) ? INT32_MAX : -INT32_MAX;
        MP3Subband(&fixture.context, out.data());
        for (const short s : out) atRails += (s == 32767 || s == -32768) ? 1 : 0;
    }
    EXPECT_GT(atRails, 4 * GranuleFrames);
}
