// The inverse MDCT stage (anti-aliasing, 36- and 12-point transforms, windows, overlap-add,
// frequency inversion) against a double-precision evaluation of the standard's formulas, over
// line magnitudes from quiet to saturating.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "decoder/mp3/mp3DecodeContext.h"

namespace {

constexpr int Subbands = 32;
constexpr int Slots = 18;

double longWindow(int blockType, int i) {
    const double pi = M_PI;
    switch (blockType) {
    case 1:
        if (i < 18) return std::sin(pi / 36 * (i + 0.5));
        if (i < 24) return 1.0;
        if (i < 30) return std::sin(pi / 12 * (i - 18 + 0.5));
        return 0.0;
    case 3:
        if (i < 6) return 0.0;
        if (i < 12) return std::sin(pi / 12 * (i - 6 + 0.5));
        if (i < 18) return 1.0;
        return std::sin(pi / 36 * (i + 0.5));
    default:
        return std::sin(pi / 36 * (i + 0.5));
    }
}

// The standard's synthesis of one granule and channel from its lines, in double precision.
class ReferenceImdct {
public:
    // Returns the 18 x 32 subband samples (slot-major, as the core writes them).
    std::vector<double> granule(std::vector<double> lines, int blockType) {
        if (blockType != 2) antialias(lines);
        std::vector<double> out(Slots * Subbands);
        for (int sb = 0; sb < Subbands; ++sb) {
            double z[36] = {};
            const double* x = &lines[18 * sb];
            if (blockType != 2) {
                for (int i = 0; i < 36; ++i) {
                    double sum = 0;
                    for (int k = 0; k < 18; ++k) sum += x[k] * std::cos(M_PI / 72 * (2 * i + 1 + 18) * (2 * k + 1));
                    z[i] = sum * longWindow(blockType, i);
                }
            } else {
                for (int w = 0; w < 3; ++w)
                    for (int i = 0; i < 12; ++i) {
                        double sum = 0;
                        for (int k = 0; k < 6; ++k)
                            sum += x[3 * k + w] * std::cos(M_PI / 24 * (2 * i + 1 + 6) * (2 * k + 1));
                        z[6 + 6 * w + i] += sum * std::sin(M_PI / 12 * (i + 0.5));
                    }
            }
            for (int t = 0; t < Slots; ++t) {
                double v = z[t] + overlap_[sb][t];
                overlap_[sb][t] = z[18 + t];
                if ((sb & 1) && (t & 1)) v = -v;
                out[t * Subbands + sb] = v;
            }
        }
        return out;
    }

private:
    static void antialias(std::vector<double>& lines) {
        static const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
        for (int sb = 1; sb < Subbands; ++sb)
            for (int i = 0; i < 8; ++i) {
                const double cs = 1 / std::sqrt(1 + c[i] * c[i]);
                const double ca = c[i] * cs;
                const double below = lines[18 * sb - 1 - i];
                const double above = lines[18 * sb + i];
                lines[18 * sb - 1 - i] = below * cs - above * ca;
                lines[18 * sb + i] = above * cs + below * ca;
            }
    }
    double overlap_[Subbands][Slots] = {};
};

class Mp3Imdct : public testing::Test {
protected:
    void SetUp() override {
        spectrum.assign(2 * MP3SpectrumStride, 0);
        overlap.assign(2 * Subbands * MP3OverlapValues, 0);
        output.assign(2 * MP3ImdctStride, 0);
        c.spectrum = spectrum.data();
        c.overlap = overlap.data();
        c.imdctOutput = output.data();
        c.channels = 1;
    }

    // Runs one granule of random lines of magnitude below 2^bits; returns the largest error
    // against the reference, in units of the lines.
    double granule(int blockType, int bits, std::mt19937& random, double* largest) {
        std::uniform_int_distribution<int> draw(1 - (1 << bits), (1 << bits) - 1);
        std::vector<double> lines(576);
        for (int i = 0; i < 576; ++i) lines[i] = spectrum[i] = draw(random);
        mp3GranuleInfo& gi = c.granuleInfo[0][0];
        gi = {};
        gi.block_type = blockType;
        gi.window_switching_flag = blockType != 0;
        c.nonZeroBound[0] = 576;
        (void)MP3IMDCT(&c, 0, 0);
        const std::vector<double> expected = reference.granule(lines, blockType);
        double worst = 0;
        *largest = 0;
        for (int i = 0; i < Slots * Subbands; ++i) {
            const int slot = i / Subbands;
            const int sb = i % Subbands;
            const double want = std::clamp<double>(expected[i], -INT32_MAX, INT32_MAX);
            worst = std::max(worst, std::fabs(output[slot * Subbands + sb] - want));
            *largest = std::max(*largest, std::fabs(expected[i]));
        }
        return worst;
    }

    std::vector<int> spectrum, overlap, output;
    mp3DecodeContext c{};
    ReferenceImdct reference;
};

// Block sequences through the overlap: long, start, short, stop and back, at each magnitude.
TEST_F(Mp3Imdct, MatchesTheStandardTransformFromQuietToLoud) {
    const int sequence[] = {0, 1, 2, 2, 3, 0, 0};
    for (const int bits : {6, 16, 24, 26}) {
        std::mt19937 random(static_cast<unsigned>(bits));
        for (const int blockType : sequence) {
            double largest = 0;
            const double error = granule(blockType, bits, random, &largest);
            // About 2^-24 of the largest output (the old direct sums' precision) plus roundings.
            EXPECT_LE(error, 4 + largest * std::ldexp(1.0, -24)) << "bits " << bits << " block type " << blockType;
        }
    }
}

// Saturating lines must neither overflow inside the transforms nor wrap: the output clips.
TEST_F(Mp3Imdct, SaturatedLinesClipWithoutOverflow) {
    for (const int blockType : {0, 2}) {
        SetUp();
        reference = ReferenceImdct();
        // Long blocks stay below what anti-aliasing would clip (|cs| + |ca| < 1.2).
        const int peak = blockType == 2 ? INT32_MAX : 1 << 30;
        for (int i = 0; i < 576; ++i) spectrum[i] = (i % 3 == 0) ? -peak : peak;
        std::vector<double> lines(spectrum.begin(), spectrum.begin() + 576);
        c.granuleInfo[0][0] = {};
        c.granuleInfo[0][0].block_type = blockType;
        c.granuleInfo[0][0].window_switching_flag = blockType != 0;
        c.nonZeroBound[0] = 576;
        (void)MP3IMDCT(&c, 0, 0);
        const std::vector<double> expected = reference.granule(lines, blockType);
        for (int i = 0; i < Slots * Subbands; ++i) {
            const double want = std::clamp<double>(expected[i], -INT32_MAX, INT32_MAX);
            ASSERT_LE(std::fabs(output[i] - want), 4 + peak * std::ldexp(1.0, -22)) << "sample " << i;
        }
    }
}

}  // namespace
